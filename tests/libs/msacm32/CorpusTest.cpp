// The shared corpus of real recordings through the stream calls: the
// analytic sines of the WAV_48000 files, the sample counts of the codec
// files, and every compressed or deep file converting as the access layer
// will ask for it.

#include "AcmSupport.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

namespace {

class CorpusTest : public AcmTest {
protected:
    // An ASSERT cannot be used here, since it returns from the function without a value. A file
    // that cannot be read therefore records a failure and gives an empty WavFile, and the caller's
    // own ASSERT on the record has to stop the test.
    static WavFile Read(const std::string& name) {
        auto w = ReadWav(CorpusPath("wav/" + name));
        EXPECT_TRUE(w) << name;
        return w ? *w : WavFile{};
    }
};

// What the access layer asks for: 16-bit PCM with at most two channels.
Record Suggest16(const AcmApi& acm, const Record& source, MMRESULT* result) {
    // Mono stays mono, stereo stays stereo, and 5.1 is asked for as two channels.
    const int channels = std::min<int>(source.fields().nChannels, 2);
    // The rate stays zero and is not among the flags below, so the call fills it in from the
    // source. The tests rely on this when they compare frame counts without any change of rate.
    TWaveFormatEx want{};
    want.wFormatTag = WAVE_FORMAT_PCM;
    want.nChannels = static_cast<uint16_t>(channels);
    want.wBitsPerSample = 16;
    // The record with its cbSize field and no extra bytes takes 18 bytes, which is also the size
    // the call is told.
    Record r{std::vector<uint8_t>(18)};
    std::memcpy(r.bytes.data(), &want, sizeof want);
    *result = acm.acmFormatSuggest(nullptr, source.get(), r.get(), 18,
                                   ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                       ACM_FORMATSUGGESTF_NBITSPERSAMPLE);
    return r;
}

TEST_F(CorpusTest, Wav48000FilesGiveTheirAnalyticSines) {
    // The files carry their own dither: a few steps of their sample size.
    constexpr double step16 = 1.0 / 32768;
    // Tolerances are fractions of full scale. For 8-bit files 1.5 / 128 allows one and a half
    // 8-bit steps, the 5 * step16 rows allow five 16-bit steps, and the A-law and mu-law rows
    // allow 0.0135, which is 4.5 % of the 0.3 amplitude.
    struct Case {
        const char* file;
        double tolerance; // of full scale
    } const cases[] = {
        {"WAV_48000_stereo_pcm8.wav", 1.5 / 128},
        {"WAV_48000_stereo_pcm16.wav", 5 * step16},
        {"WAV_48000_stereo_pcm16_long_filelength.wav", 5 * step16},
        {"WAV_48000_stereo_pcm16_long_datalength.wav", 5 * step16},
        {"WAV_48000_stereo_pcm20.wav", 5 * step16},
        {"WAV_48000_stereo_pcm24.wav", 5 * step16},
        {"WAV_48000_stereo_pcm32.wav", 1.5 * step16},
        {"WAV_48000_stereo_float32.wav", 1.5 * step16},
        {"WAV_48000_stereo_float64.wav", 1.5 * step16},
        {"WAV_48000_stereo_alaw.wav", 0.045 * 0.3}, // within 4.5 % of the amplitude
        {"WAV_48000_stereo_ulaw.wav", 0.045 * 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const WavFile w = Read(c.file);
        const auto source = w.record();
        ASSERT_TRUE(source);
        MMRESULT r;
        const Record dst = Suggest16(acm, *source, &r);
        ASSERT_EQ(r, MMSYSERR_NOERROR);
        EXPECT_EQ(dst.fields().nChannels, 2);
        EXPECT_EQ(dst.fields().nSamplesPerSec, 48000u);
        const Converted out = ConvertAll(*source, dst, w.data);
        ASSERT_EQ(out.result, MMSYSERR_NOERROR);
        const auto s = Samples16(out.out);
        ASSERT_EQ(s.size(), 200u) << "100 frames";
        double worst = 0;
        // The left channel should hold 0.3 of full scale at 480 Hz and the right the same at 960
        // Hz. At frame 25 the left angle is 2 pi * 480 * 25 / 48000 = pi / 2, so the left sample
        // is near 0.3 while the right one, at pi, is near 0. Swapped channels or a shift by one
        // frame would show as a large error.
        for (size_t n = 0; n < 100; ++n) {
            const double t = 2 * std::numbers::pi * static_cast<double>(n) / 48000;
            worst = std::max(worst, std::abs(s[2 * n] / 32768.0 - 0.3 * std::sin(480 * t)));
            worst = std::max(worst, std::abs(s[2 * n + 1] / 32768.0 - 0.3 * std::sin(960 * t)));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(CorpusTest, CodecFilesGiveTheSampleCountsOfTheirFactChunks) {
    struct Case {
        const char* file;
        // For IMA ADPCM a block starts with one sample per channel in a 4-byte header and packs
        // two samples into each later byte. A mono block of 512 bytes gives (512 - 4) * 2 + 1 =
        // 1017 samples, and a stereo block of 1024 bytes gives the same number per channel.
        int samplesPerBlock; // 0: the fact count exactly
    } const cases[] = {
        {"mm_gsm610.wav", 0},
        {"mm_issue-92.wav", 0},
        {"mm_dvi_adpcm.wav", 1017}, // its last block is padded past the fact count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const WavFile w = Read(c.file);
        const auto source = w.record();
        ASSERT_TRUE(source && w.fact);
        MMRESULT r;
        const Record dst = Suggest16(acm, *source, &r);
        ASSERT_EQ(r, MMSYSERR_NOERROR);
        ConvertOptions o;
        o.checkRoom = true;
        const Converted out = ConvertAll(*source, dst, w.data, o);
        ASSERT_EQ(out.result, MMSYSERR_NOERROR);
        const size_t frames = out.out.size() / dst.fields().nBlockAlign;
        if (c.samplesPerBlock == 0) {
            EXPECT_EQ(frames, *w.fact);
        } else {
            // The fact count must end inside the last block. With three blocks the output is 3051
            // frames, and a fact count from 2035 to 3051 passes, while 2034 would mean that the
            // third block is not needed.
            const size_t blocks = w.data.size() / source->fields().nBlockAlign;
            EXPECT_EQ(frames, blocks * c.samplesPerBlock);
            EXPECT_GT(*w.fact, (blocks - 1) * c.samplesPerBlock);
            EXPECT_LE(*w.fact, frames);
        }
    }
}

TEST_F(CorpusTest, EveryCompressedOrDeepFileConvertsInPiecesAsWhole) {
    int converted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusPath("wav"))) {
        const std::string name = entry.path().filename().string();
        const auto w = ReadWav(entry.path().string());
        const auto source = w ? w->record() : std::nullopt;
        if (!source || w->data.empty())
            continue;
        const TWaveFormatEx f = source->fields();
        // An extensible record has another tag and so is not skipped here, even when it holds
        // 16-bit stereo.
        if (f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample <= 16 && f.nChannels <= 2)
            continue; // played as it is
        SCOPED_TRACE(name);
        MMRESULT r;
        const Record dst = Suggest16(acm, *source, &r);
        ASSERT_EQ(r, MMSYSERR_NOERROR);
        // The first 64 KiB, whole and in small pieces, carried or kept.
        const std::vector<uint8_t> data(w->data.begin(),
                                        w->data.begin() + std::min<size_t>(w->data.size(), 65536));
        // This single pass is the reference that the runs in pieces below are compared with.
        const Converted whole = ConvertAll(*source, dst, data);
        ASSERT_EQ(whole.result, MMSYSERR_NOERROR);
        EXPECT_GT(whole.out.size(), 0u);
        if (f.wFormatTag == WAVE_FORMAT_PCM) {
            // The rate was not asked to change, so PCM must give one output frame for each whole
            // input frame. With 18-byte frames (six channels of 24 bits) 65536 bytes hold 3640
            // frames, and the 16 bytes left over give nothing.
            EXPECT_EQ(whole.out.size() / dst.fields().nBlockAlign, data.size() / f.nBlockAlign);
        }
        for (uint32_t flags : {uint32_t{ACM_STREAMCONVERTF_BLOCKALIGN}, 0u}) {
            ConvertOptions o;
            // An odd piece size ends inside a frame of any even size. With BLOCKALIGN the stream
            // leaves the partial block to the caller, and without it the stream carries the bytes
            // itself; the output must be the same either way.
            o.chunk = 333;
            o.flags = flags;
            EXPECT_EQ(ConvertAll(*source, dst, data, o).out, whole.out) << "flags " << flags;
        }
        ++converted;
    }
    // Files that are skipped or unreadable raise no failure in the loop, so without this floor an
    // empty folder would pass.
    EXPECT_GE(converted, 15);
}

TEST_F(CorpusTest, MpegInWaveGivesItsLastFrameAtTheEnd) {
    const WavFile w = Read("mm_mpeglayer3.wav");
    const auto source = w.record();
    ASSERT_TRUE(source && w.fact);
    MMRESULT r;
    const Record dst = Suggest16(acm, *source, &r);
    ASSERT_EQ(r, MMSYSERR_NOERROR);
    uint32_t room = 0;
    // acmStreamSize needs an open stream, but the destination size is not known until it has
    // answered. This first stream therefore gets one byte of room and serves for the question
    // alone; the second does the converting.
    PreparedStream s(*source, dst, w.data.size(), 1);
    ASSERT_EQ(acm.acmStreamSize(s.stream, static_cast<uint32_t>(w.data.size()), &room, 0),
              MMSYSERR_NOERROR);
    PreparedStream t(*source, dst, w.data.size(), room);
    // Without BLOCKALIGN the stream takes the partial block at the end of the data too, and the
    // empty conversion with the END flag then brings out what is still held.
    ASSERT_EQ(t.convert(w.data, 0), MMSYSERR_NOERROR);
    const size_t before = t.h.cbDstLengthUsed;
    ASSERT_EQ(t.convert({}, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    const size_t last = t.h.cbDstLengthUsed;
    // The partial block and the frame the parser holds come at the end.
    EXPECT_GE(last, 1152u * 4);
    // One frame of 16-bit stereo takes 4 bytes, and an MPEG Layer III frame of 1152 samples thus
    // decodes to 4608 bytes. The total must cover the fact count and also be a whole number of
    // such frames, so a tail cut short fails.
    EXPECT_GE((before + last) / 4, *w.fact);
    EXPECT_EQ((before + last) / 4 % 1152, 0u);
}

} // namespace
