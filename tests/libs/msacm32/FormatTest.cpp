// Format records: what acmFormatSuggest proposes, and which records
// acmStreamOpen takes or refuses.

#include "AcmSupport.h"

#include <cstring>

namespace {

using FormatTest = AcmTest;

// An IMA ADPCM record as wave files carry it: 2 extra bytes, samples a block.
Record Ima(int channels, uint32_t rate) {
    // A block opens with 4 bytes per channel that hold one sample, and each byte after them holds
    // two. Stereo gives a block of 512 bytes and (512 - 8) * 2 / 2 + 1 = 505 samples per channel;
    // mono gives 256 bytes and also 505.
    const int block = 256 * channels;
    const int perBlock = (block - 4 * channels) * 2 / channels + 1;
    // The samples per block go into the two extra bytes low byte first, so 505 (0x01F9) is stored
    // as F9 01.
    return Record::Of(WAVE_FORMAT_DVI_ADPCM, channels, rate, block, 4,
                      {static_cast<uint8_t>(perBlock), static_cast<uint8_t>(perBlock >> 8)});
}

// A WAVE_FORMAT_EXTENSIBLE record with a sub-format tag.
Record Extensible(uint16_t subTag, int channels, uint32_t rate, int bits, uint32_t mask,
                  uint16_t cbSize = 22) {
    // The extension is 22 bytes long: two for the valid bits, four for the speaker mask and
    // sixteen for the sub-format GUID. The GUID begins with the ordinary format tag, low byte
    // first, and the rest is the fixed tail shared by GUIDs made from wave format tags.
    std::vector<uint8_t> ext = {static_cast<uint8_t>(bits),
                                0,
                                static_cast<uint8_t>(mask),
                                static_cast<uint8_t>(mask >> 8),
                                static_cast<uint8_t>(mask >> 16),
                                static_cast<uint8_t>(mask >> 24),
                                static_cast<uint8_t>(subTag),
                                static_cast<uint8_t>(subTag >> 8),
                                0,
                                0,
                                0x00,
                                0x00,
                                0x10,
                                0x00,
                                0x80,
                                0x00,
                                0x00,
                                0xAA,
                                0x00,
                                0x38,
                                0x9B,
                                0x71};
    // A cbSize of 21 cuts off the last byte of the GUID, which makes the record too short to name
    // its sub-format.
    ext.resize(cbSize);
    return Record::Of(WAVE_FORMAT_EXTENSIBLE, channels, rate, channels * bits / 8, bits, ext);
}

struct SuggestCase {
    const char* name;
    Record source;
    uint32_t flags;
    // These values are written into the destination record before the call. A field counts as a
    // wish just when its flag is set; otherwise it is to be filled in.
    TWaveFormatEx wanted; // tag, channels, rate, avg, align, bits, cbSize
    MMRESULT result;
    // For rows that expect an error these stay zero and are not compared.
    int channels, rate, bits; // of the suggestion
};

TEST_F(FormatTest, SuggestKeepsTheFlaggedFieldsAndFillsTheRest) {
    // Short names for the flags keep the table readable. The tag flag matters for compressed
    // sources, where keeping the source's own tag is refused because the suggestion has to be PCM.
    constexpr uint32_t tag = ACM_FORMATSUGGESTF_WFORMATTAG, ch = ACM_FORMATSUGGESTF_NCHANNELS,
                       rate = ACM_FORMATSUGGESTF_NSAMPLESPERSEC,
                       bits = ACM_FORMATSUGGESTF_NBITSPERSAMPLE;
    // The rows show which value wins. A 24-bit source with no flags keeps 24 bits, but with the
    // bits flag and 16 it becomes 16. A source of six float channels with tag, channels and bits
    // flagged becomes 16-bit stereo and takes just its 48000 Hz from the source. In the refused
    // rows a flagged value such as 12 bits or zero channels is one that no suggestion can keep.
    const SuggestCase cases[] = {
        {"compressed: 16-bit PCM at its rate",
         Ima(2, 44100),
         tag,
         {1, 0, 0, 0, 0, 0, 0},
         MMSYSERR_NOERROR,
         2,
         44100,
         16},
        {"compressed with channels and rate",
         Ima(2, 44100),
         tag | ch | rate,
         {1, 1, 11025, 0, 0, 0, 0},
         MMSYSERR_NOERROR,
         1,
         11025,
         16},
        {"deep PCM keeps its depth",
         Pcm(48000_hz, 2_ch, 24_bit),
         0,
         {},
         MMSYSERR_NOERROR,
         2,
         48000,
         24},
        {"deep PCM asked for 16 bits",
         Pcm(48000_hz, 2_ch, 24_bit),
         bits,
         {0, 0, 0, 0, 0, 16, 0},
         MMSYSERR_NOERROR,
         2,
         48000,
         16},
        {"six float channels to 16-bit stereo",
         Extensible(3, 6, 48000, 32, 0x3F),
         tag | ch | bits,
         {1, 2, 0, 0, 0, 16, 0},
         MMSYSERR_NOERROR,
         2,
         48000,
         16},
        {"PCM to other channels and rate",
         Pcm(44100_hz, 2_ch, 16_bit),
         ch | rate,
         {0, 1, 11025, 0, 0, 0, 0},
         MMSYSERR_NOERROR,
         1,
         11025,
         16},
        {"8-bit asked",
         Pcm(44100_hz, 2_ch, 16_bit),
         ch | rate | bits,
         {0, 1, 11025, 0, 0, 8, 0},
         MMSYSERR_NOERROR,
         1,
         11025,
         8},
        {"kept tag other than PCM",
         Ima(1, 8000),
         tag,
         {WAVE_FORMAT_DVI_ADPCM, 0, 0, 0, 0, 0, 0},
         ACMERR_NOTPOSSIBLE,
         0,
         0,
         0},
        {"bits no PCM has",
         Pcm(8000_hz, 1_ch, 16_bit),
         bits,
         {1, 0, 0, 0, 0, 12, 0},
         ACMERR_NOTPOSSIBLE,
         0,
         0,
         0},
        {"no channels",
         Pcm(8000_hz, 1_ch, 16_bit),
         ch,
         {1, 0, 0, 0, 0, 0, 0},
         ACMERR_NOTPOSSIBLE,
         0,
         0,
         0},
        {"unknown tag",
         Record::Of(0x1234, 1, 8000, 1, 8),
         tag,
         {1, 0, 0, 0, 0, 0, 0},
         ACMERR_NOTPOSSIBLE,
         0,
         0,
         0},
        {"unknown flag", Pcm(8000_hz, 1_ch, 16_bit), 0x100000, {}, MMSYSERR_INVALFLAG, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dst(18);
        // The record is both input and output: the call reads the flagged fields from it and
        // writes the suggestion over it.
        std::memcpy(dst.data(), &c.wanted, 18);
        ASSERT_EQ(acm.acmFormatSuggest(nullptr, c.source.get(),
                                       reinterpret_cast<TWaveFormatEx*>(dst.data()), 18, c.flags),
                  c.result);
        // After a refusal the contents of the destination are not looked at.
        if (c.result != MMSYSERR_NOERROR)
            continue;
        TWaveFormatEx s;
        std::memcpy(&s, dst.data(), 18);
        EXPECT_EQ(s.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(s.nChannels, c.channels);
        EXPECT_EQ(s.nSamplesPerSec, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(s.wBitsPerSample, c.bits);
        // The derived fields must agree with the three main ones. Stereo at 44100 Hz and 16 bits
        // gives an alignment of 4 and 176400 bytes a second, and mono at 11025 Hz and 8 bits gives
        // 1 and 11025.
        EXPECT_EQ(s.nBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(s.nAvgBytesPerSec, s.nBlockAlign * s.nSamplesPerSec);
        EXPECT_EQ(s.cbSize, 0);
        // What is suggested opens.
        Record r{dst};
        EXPECT_EQ(acm.acmStreamOpen(nullptr, nullptr, c.source.get(), r.get(), nullptr, 0, 0,
                                    ACM_STREAMOPENF_QUERY),
                  MMSYSERR_NOERROR);
    }
}

TEST_F(FormatTest, SuggestChecksItsArguments) {
    const Record src = Pcm(44100_hz, 2_ch, 16_bit);
    // The destination may be larger than the record needs. 18 bytes is the smallest size accepted,
    // and 17 falls one short of the cbSize field's end.
    std::vector<uint8_t> dst(1025);
    auto* d = reinterpret_cast<TWaveFormatEx*>(dst.data());
    EXPECT_EQ(acm.acmFormatSuggest(nullptr, src.get(), d, 1025, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acm.acmFormatSuggest(nullptr, src.get(), d, 17, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acm.acmFormatSuggest(nullptr, nullptr, d, 18, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acm.acmFormatSuggest(nullptr, src.get(), nullptr, 18, 0), MMSYSERR_INVALPARAM);
    // There are no drivers to open here, so null is the driver handle the tests pass elsewhere,
    // and a non-null one is refused as a bad handle.
    EXPECT_EQ(acm.acmFormatSuggest(reinterpret_cast<HACMDRIVER>(1), src.get(), d, 18, 0),
              MMSYSERR_INVALHANDLE);
}

struct OpenCase {
    const char* name;
    Record source;
    Record destination;
    MMRESULT result;
};

TEST_F(FormatTest, OpenTakesWellFormedRecordsAndRefusesTheRest) {
    const Record pcm16 = Pcm(44100_hz, 2_ch, 16_bit);
    Record bogusExtra = Pcm(11025_hz, 1_ch, 8_bit);
    // The record holds no such bytes, so a reader that followed this count would run past its
    // buffer.
    bogusExtra.get()->cbSize = 21834; // a PCM record is 18 bytes whatever it says
    Record shortExtra = Ima(1, 8000);
    // One extra byte cannot hold the two-byte count of samples per block, and the record must open
    // all the same.
    shortExtra.get()->cbSize = 1;
    // Each refused row spoils one side and leaves the other as plain 16-bit stereo. The container
    // size is the alignment divided by the channels: 8 / 2 gives 4 bytes, enough for 24 bits; 8 /
    // 1 gives 8, which is too wide; 5 / 2 is not whole; and 2 / 1 is too small for 24 bits.
    // Destinations are held tighter than sources: an alignment of 6 for 16-bit stereo would mean
    // 3-byte containers and is refused, while a source may carry 24 bits in 4 bytes.
    const OpenCase cases[] = {
        {"PCM with a bogus cbSize", bogusExtra, pcm16, MMSYSERR_NOERROR},
        {"24 bits in 4-byte containers", Record::Of(1, 2, 48000, 8, 24), pcm16, MMSYSERR_NOERROR},
        {"IMA with fewer extra bytes", shortExtra, pcm16, MMSYSERR_NOERROR},
        {"extensible PCM", Extensible(1, 2, 48000, 24, 3), pcm16, MMSYSERR_NOERROR},
        {"extensible mu-law", Extensible(7, 1, 8000, 8, 4), pcm16, MMSYSERR_NOERROR},
        {"extensible too short", Extensible(1, 2, 48000, 24, 3, 21), pcm16, ACMERR_NOTPOSSIBLE},
        {"extensible of extensible", Extensible(0xFFFE, 2, 48000, 16, 3), pcm16,
         ACMERR_NOTPOSSIBLE},
        {"unknown tag", Record::Of(0x1234, 1, 8000, 1, 8), pcm16, ACMERR_NOTPOSSIBLE},
        {"tag 0", Record::Of(0, 1, 8000, 1, 8), pcm16, ACMERR_NOTPOSSIBLE},
        {"MPEG-4 without a known framing", Record::Of(0x00FF, 2, 44100, 1, 0), pcm16,
         ACMERR_NOTPOSSIBLE},
        {"no channels", Record::Of(1, 0, 44100, 4, 16), pcm16, ACMERR_NOTPOSSIBLE},
        {"no rate", Pcm(0_hz, 2_ch, 16_bit), pcm16, ACMERR_NOTPOSSIBLE},
        {"rate beyond 768 kHz", Pcm(768001_hz, 2_ch, 16_bit), pcm16, ACMERR_NOTPOSSIBLE},
        {"65 channels", Pcm(44100_hz, 65_ch, 16_bit), pcm16, ACMERR_NOTPOSSIBLE},
        {"no block alignment", Record::Of(1, 2, 44100, 0, 16), pcm16, ACMERR_NOTPOSSIBLE},
        {"alignment not whole samples", Record::Of(1, 2, 44100, 5, 16), pcm16, ACMERR_NOTPOSSIBLE},
        {"containers beyond 4 bytes", Record::Of(1, 1, 44100, 8, 16), pcm16, ACMERR_NOTPOSSIBLE},
        {"0 bits", Record::Of(1, 1, 44100, 2, 0), pcm16, ACMERR_NOTPOSSIBLE},
        {"bits beyond the container", Record::Of(1, 1, 44100, 2, 24), pcm16, ACMERR_NOTPOSSIBLE},
        {"16-bit float", Record::Of(3, 1, 44100, 2, 16), pcm16, ACMERR_NOTPOSSIBLE},
        {"codec without block alignment", Record::Of(WAVE_FORMAT_ADPCM, 1, 8000, 0, 4), pcm16,
         ACMERR_NOTPOSSIBLE},
        {"destination not PCM", pcm16, Ima(2, 44100), ACMERR_NOTPOSSIBLE},
        {"destination of 12 bits", pcm16, Pcm(44100_hz, 2_ch, 12_bit), ACMERR_NOTPOSSIBLE},
        {"destination misaligned", pcm16, Record::Of(1, 2, 44100, 6, 16), ACMERR_NOTPOSSIBLE},
        {"destination rate 0", pcm16, Pcm(0_hz, 2_ch, 16_bit), ACMERR_NOTPOSSIBLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handle starts as a value that is not null, so the check below proves that a refused
        // open writes null and does not just leave the variable alone.
        HACMSTREAM s = reinterpret_cast<HACMSTREAM>(1);
        // A query needs no place for a handle, and it must give the same verdict as the real open
        // that follows.
        EXPECT_EQ(acm.acmStreamOpen(nullptr, nullptr, c.source.get(), c.destination.get(), nullptr,
                                    0, 0, ACM_STREAMOPENF_QUERY),
                  c.result);
        EXPECT_EQ(
            acm.acmStreamOpen(&s, nullptr, c.source.get(), c.destination.get(), nullptr, 0, 0, 0),
            c.result);
        if (c.result == MMSYSERR_NOERROR) {
            // A successful open has to replace the starting value with a real handle, which is
            // then closed so that no stream outlives its row.
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(acm.acmStreamClose(s, 0), MMSYSERR_NOERROR);
        } else {
            EXPECT_EQ(s, nullptr);
        }
    }
}

TEST_F(FormatTest, QueryAnswersWithoutOpening) {
    const Record src = Ima(2, 44100);
    const Record dst = Pcm(44100_hz, 2_ch, 16_bit);
    // A recognisable value, not null, shows whether a query writes through a handle pointer it was
    // given.
    HACMSTREAM untouched = reinterpret_cast<HACMSTREAM>(0x5EED);
    EXPECT_EQ(acm.acmStreamOpen(&untouched, nullptr, src.get(), dst.get(), nullptr, 0, 0,
                                ACM_STREAMOPENF_QUERY),
              MMSYSERR_NOERROR);
    EXPECT_EQ(untouched, reinterpret_cast<HACMSTREAM>(0x5EED));
    // The query flag may be combined with the quality flag.
    EXPECT_EQ(acm.acmStreamOpen(nullptr, nullptr, src.get(), dst.get(), nullptr, 0, 0,
                                ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    // A handle that no open gave is refused everywhere.
    uint32_t size = 0;
    // The value is no address of a stream, so the calls have to recognise it as foreign before
    // they read through it.
    EXPECT_EQ(acm.acmStreamSize(untouched, 100, &size, ACM_STREAMSIZEF_SOURCE),
              MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acm.acmStreamClose(untouched, 0), MMSYSERR_INVALHANDLE);
}

TEST_F(FormatTest, OpenChecksItsArguments) {
    const Record src = Pcm(44100_hz, 2_ch, 16_bit);
    const Record dst = Pcm(11025_hz, 1_ch, 8_bit);
    HACMSTREAM s = nullptr;
    // Without the query flag there must be a place to put the handle.
    EXPECT_EQ(acm.acmStreamOpen(nullptr, nullptr, src.get(), dst.get(), nullptr, 0, 0, 0),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(acm.acmStreamOpen(&s, nullptr, nullptr, dst.get(), nullptr, 0, 0, 0),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(acm.acmStreamOpen(&s, nullptr, src.get(), dst.get(), nullptr, 0, 0, 0x2),
              MMSYSERR_INVALFLAG);
    // What the filter contains plays no part: a filter pointer that is not null is answered with
    // "not supported", while null means no filter.
    const uint8_t filter[16] = {};
    EXPECT_EQ(acm.acmStreamOpen(&s, nullptr, src.get(), dst.get(), filter, 0, 0, 0),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(acm.acmStreamOpen(&s, reinterpret_cast<HACMDRIVER>(1), src.get(), dst.get(), nullptr,
                                0, 0, 0),
              MMSYSERR_INVALHANDLE);
    // None of the refused opens above may leave a handle behind.
    EXPECT_EQ(s, nullptr);
}

} // namespace
