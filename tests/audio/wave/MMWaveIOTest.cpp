/*
 * Tests the record-level wave file functions against files written to temporary directories.
 * OpenWaveInfo walks the chunks, fills a record with format, sizes and texts, and closes the file
 * again. ReopenWaveFile must follow before ReadWaveData delivers anything; SeekWaveSample moves
 * the position, CloseWaveFile rewinds it and FreeWaveInfo empties the pointer. The record carries
 * the state between these calls: the file, the position in samples and the bytes left. Most
 * functions return a code with 0 for success, while reads return a byte count or -1.
 */
#include "audio/wave/MMWaveIO.h"
#include "support/Riff.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace riff;

namespace {

// Hands back the record, empty when the file was refused. The result code is passed on only if
// asked for, since tests that expect success just check the record.
TMMWaveIOPtr Open(const std::string& path, int* code = nullptr) {
    TMMWaveIOPtr record;
    const int r = OpenWaveInfo(path, FOURCC_WAVE, WIO_MODE_FILE, record);
    if (code)
        *code = r;
    return record;
}

const std::string kFmtStereo16 = PcmFmt(44100_hz, 2_ch, 16_bit); // block 4
const std::string kFmtMono8 = PcmFmt(8000_hz, 1_ch, 8_bit);      // block 1
const std::string kData400 = Chunk("data", Ramp(400));

TEST(OpenWaveInfo, WalksTheChunks) {
    struct Case {
        const char* what;
        std::string bytes;
        // A walk that reaches its end without a format chunk gives 101; one that finds a format
        // but no data gives 106, as do header fields that cannot be used for arithmetic.
        int code;
        // Both sizes default to 0, so the rows for refused files can end after the code.
        int64_t dataSize = 0;
        // Follows from the byte rate, not from the stated block: in the row with a wrong PCM
        // alignment, 402 bytes at the recomputed 176400 bytes a second are 100.5 samples, rounded
        // to 101.
        int64_t samples = 0;
    };
    // A compressed format keeps a partial last block where PCM drops it: 10 blocks and 30 bytes
    // are 680 bytes, and 680 * 8000 / 1625 = 3347.7 gives 3348 samples.
    const std::string fmtGsm = Chunk("fmt ", FmtEx(0x31, 1, 8000, 1625, 65, 0, 2, U16(320)));
    // Data runs from behind its header to the next usable chunk header or the end, cut to whole
    // blocks for PCM: 401 declared bytes and the pad are 402, of which 400 fill 4-byte blocks. A
    // declared size of 0, 0xFFFFFFFF or past the end still yields the 400 bytes present. A LIST
    // claiming 1000 bytes does not fit, so its 8 header bytes and 4 content bytes count as data,
    // which makes 412 bytes or 103 samples.
    const Case cases[] = {
        {"PCM with a 16-byte format chunk", Riff(kFmtStereo16 + kData400), 0, 400, 100},
        {"data declared odd, padded, followed by LIST: the distance to the LIST header in "
         "whole blocks",
         Riff(kFmtStereo16 + RawChunk("data", 401, Ramp(401) + '\0') + Chunk("LIST", "INFO")), 0,
         400, 100},
        {"odd data ending the file with its pad byte: the pad counts",
         Riff(kFmtMono8 + RawChunk("data", 9, Ramp(9) + '\0')), 0, 10, 10},
        {"odd data ending the file without its pad byte",
         Riff(kFmtMono8 + RawChunk("data", 9, Ramp(9))), 0, 9, 9},
        {"RIFF size beyond the file is clamped", Riff(kFmtStereo16 + kData400, "WAVE", 100000), 0,
         400, 100},
        // Recordings cut short or never finished: the data reaches to the
        // end of the file, in whole blocks.
        {"file cut short inside the data chunk",
         Riff(kFmtStereo16 + RawChunk("data", 800, Ramp(403))), 0, 400, 100},
        {"cut short, the RIFF size right for the whole file",
         Riff(kFmtStereo16 + RawChunk("data", 800, Ramp(403)), "WAVE", 4 + 24 + 8 + 800), 0, 400,
         100},
        {"RIFF size 0", Riff(kFmtStereo16 + kData400, "WAVE", 0), 0, 400, 100},
        {"RIFF and data sizes 0xFFFFFFFF, as written to a pipe",
         Riff(kFmtStereo16 + RawChunk("data", 0xFFFFFFFFu, Ramp(401)), "WAVE", 0xFFFFFFFFu), 0, 400,
         100},
        {"RIFF size 0 and data size 0, as never finished",
         Riff(kFmtStereo16 + RawChunk("data", 0, Ramp(400)), "WAVE", 0), 0, 400, 100},
        {"a data chunk cut short before the format chunk is refused",
         Riff(RawChunk("data", 800, Ramp(400)) + kFmtStereo16), 106},
        {"a cut data chunk with less than a block is no data",
         Riff(kFmtStereo16 + RawChunk("data", 800, Ramp(3))), 0, 0, 0},
        {"compressed data cut short keeps its last block's part",
         Riff(fmtGsm + RawChunk("data", 6500, Ramp(650 + 30))), 0, 680, 3348},
        // The 64-bit forms keep the sizes in their ds64 chunk.
        {"RF64", Riff64("RF64", kFmtStereo16 + RawChunk("data", 0xFFFFFFFFu, Ramp(400)), 400), 0,
         400, 100},
        {"BW64, the data chunk followed by a LIST",
         Riff64("BW64",
                kFmtStereo16 + RawChunk("data", 0xFFFFFFFFu, Ramp(400)) + Chunk("LIST", "INFO"),
                400),
         0, 400, 100},
        {"RF64 cut short",
         Riff64("RF64", kFmtStereo16 + RawChunk("data", 0xFFFFFFFFu, Ramp(400)), 8000), 0, 400,
         100},
        {"RF64 with a small data size in the data chunk",
         Riff64("RF64", kFmtStereo16 + kData400 + Chunk("LIST", "INFO"), 0), 0, 400, 100},
        {"RF64 without a ds64 chunk", "RF64" + U32(0xFFFFFFFFu) + "WAVE" + kFmtStereo16 + kData400,
         106},
        {"second format chunk before the data", Riff(kFmtStereo16 + kFmtMono8 + kData400), 106},
        {"second format chunk after the data ends the walk and the data",
         Riff(kFmtStereo16 + kData400 + kFmtMono8), 0, 400, 100},
        {"no format chunk", Riff(kData400), 101},
        {"no data chunk", Riff(kFmtStereo16), 106},
        {"nothing after the form type", Riff(""), 101},
        {"not RIFF", "RIFY" + U32(4) + "WAVE", 106},
        {"big-endian RIFX", "RIFX" + U32(4) + "WAVE", WIOERR_BIGENDIAN},
        {"RIFF of another form", Riff(kFmtStereo16 + kData400, "AVI "), 106},
        {"empty file", "", 106},
        {"block alignment 0", Riff(Chunk("fmt ", Fmt16(2, 1, 8000, 4000, 0, 4)) + kData400), 106},
        {"PCM without channels", Riff(Chunk("fmt ", Fmt16(1, 0, 8000, 8000, 1, 8)) + kData400),
         106},
        {"rate 0", Riff(Chunk("fmt ", Fmt16(1, 1, 0, 0, 1, 8)) + kData400), 106},
        {"compressed without a data rate",
         Riff(Chunk("fmt ", Fmt16(0x55, 2, 44100, 0, 1, 0)) + kData400), 106},
        // Counts in 64 bits.
        {"a sample count beyond 32 bits",
         Riff(Chunk("fmt ", Fmt16(0x120, 1, 0x30000000, 96, 1, 8)) + kData400), 0, 400, 3355443200},
        {"a length beyond 32 bits of milliseconds",
         Riff(Chunk("fmt ", Fmt16(2, 1, 1, 1, 1, 4)) + Chunk("data", std::string(2200000, 'x'))), 0,
         2200000, 2200000},
        {"PCM with wrong block alignment: the data in the blocks the file states",
         Riff(Chunk("fmt ", Fmt16(1, 2, 44100, 1, 1, 16)) + Chunk("data", Ramp(402))), 0, 402, 101},
        {"junk and an appended tag after the RIFF chunk are no data",
         Riff(kFmtMono8 + Chunk("data", Ramp(10))) + "TAG" + std::string(125, 'x'), 0, 10, 10},
        {"a chunk reaching beyond the RIFF chunk after format and data is no chunk: the data "
         "runs to the end",
         Riff(kFmtStereo16 + kData400 + RawChunk("LIST", 1000, "INFO")), 0, 412, 103},
        {"a data chunk declaring 0 bytes still reaches to the end",
         Riff(kFmtStereo16 + RawChunk("data", 0, Ramp(400))), 0, 400, 100},
        {"an empty data chunk gives way to the next one",
         Riff(kFmtMono8 + Chunk("data", "") + Chunk("data", Ramp(10))), 0, 10, 10},
        {"the fact chunk's count is not used",
         Riff(kFmtStereo16 + Chunk("fact", U32(999)) + kData400), 0, 400, 100},
        {"JUNK and a LIST of another type are skipped",
         Riff(Chunk("JUNK", std::string(28, '\0')) + Chunk("LIST", "adtlxxxx") + kFmtStereo16 +
              kData400),
         0, 400, 100},
    };
    for (const Case& c : cases) {
        TempDir t;
        // Starts at -1 so that a code left unset cannot pass for success.
        int code = -1;
        TMMWaveIOPtr record = Open(t.file("a.wav", c.bytes), &code);
        EXPECT_EQ(code, c.code) << c.what;
        // A refused file must leave the record empty, and the checks further down would
        // dereference it.
        if (c.code != 0) {
            EXPECT_FALSE(record) << c.what;
            continue;
        }
        ASSERT_TRUE(record) << c.what;
        EXPECT_EQ(record->DataSize, c.dataSize) << c.what;
        EXPECT_EQ(record->SampleCount, c.samples) << c.what;
        // A fresh record covers the whole data. The end equals the count, so it is one past the
        // last sample.
        EXPECT_EQ(record->EndSample, c.samples) << c.what;
        EXPECT_EQ(record->StartSample, 0) << c.what;
        // Counts the whole file, including a tag behind the RIFF chunk that the data size leaves
        // out.
        EXPECT_EQ(record->FileSize, int64_t(c.bytes.size())) << c.what;
        EXPECT_FALSE(record->File) << c.what << ": the file is closed again";
    }
}

TEST(OpenWaveInfo, KeepsTheFormatAsItCanBeCopied) {
    TempDir t;
    // 16-byte PCM chunk: extra size 0.
    TMMWaveIOPtr r = Open(t.file("a.wav", Riff(kFmtStereo16 + kData400)));
    ASSERT_TRUE(r);
    // A 16-byte chunk ends before this field, so the value has to be supplied for the record to be
    // complete.
    EXPECT_EQ(r->Format()->cbSize, 0);
    EXPECT_EQ(r->Format()->nChannels, 2);

    // Wrong PCM block alignment and rate: recomputed.
    r = Open(t.file("b.wav", Riff(Chunk("fmt ", Fmt16(1, 2, 44100, 7, 3, 16)) + kData400)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Format()->nBlockAlign, 4);
    // 44100 blocks of 4 bytes a second. Keeping the stated 7 would spoil each conversion between
    // bytes and samples or time.
    EXPECT_EQ(r->Format()->nAvgBytesPerSec, 176400u);

    // A compressed format whose extra size claims 100 bytes in a 20-byte
    // chunk: cut to the 2 bytes there, so a copy reads only stored bytes.
    r = Open(t.file("c.wav", Riff(Chunk("fmt ", FmtEx(2, 1, 8000, 4096, 256, 4, 100,
                                                      std::string("\x07\x00", 2))) +
                                  Chunk("data", Ramp(512)))));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Format()->cbSize, 2);
    EXPECT_EQ(WaveFormatSize(r->Format()), 20);
    // The size that a copy reads must stay within the bytes stored for the format; with the
    // claimed 100 it would be 118.
    EXPECT_LE(WaveFormatSize(r->Format()), r->FormatAreaSize);
    TWaveFormatPtr copy = CopyWaveFormat(r->Format());
    // Byte 18 is the first one behind the 18-byte header, so this shows that the extra bytes came
    // along.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(copy.get())[18], 7);
    EXPECT_EQ(r->DataSize, 512);
}

TEST(OpenWaveInfo, ReadsInfoAndDisplayChunks) {
    TempDir t;
    // The explicit lengths keep the terminating zero in the text, which a plain literal would
    // lose. ICOP has no terminator and an odd length, and XXXX is not a known identifier.
    const std::string info = "INFO" + Chunk("INAM", std::string("Title\0", 6)) +
                             Chunk("XXXX", "zz") + Chunk("ICMT", std::string("Odd\0", 4)) +
                             Chunk("ICOP", "(c)");
    // The four DISP chunks hold 8, 4, 2 and 11 bytes. Each should start with a 4-byte format
    // number, so the second has nothing behind it and the third not even a whole number.
    const std::string bytes = Riff(
        kFmtStereo16 + Chunk("LIST", info) + Chunk("DISP", U32(1) + "text") +
        Chunk("DISP", U32(8)) + Chunk("DISP", "ab") + Chunk("DISP", U32(2) + "bitmap!") + kData400);
    TMMWaveIOPtr r = Open(t.file("a.wav", bytes));
    ASSERT_TRUE(r);
    const TMMInfoList& list = r->InfoList;
    // Raw starts behind the 4-byte list type, so offsets count from the header of the first entry.
    EXPECT_EQ(list.Raw.size(), info.size() - 4);
    EXPECT_EQ(list.Text(platform::StringToFOURCC("INAM")), "Title");
    EXPECT_EQ(list.Text(platform::StringToFOURCC("ICMT")), "Odd");
    EXPECT_EQ(list.Text(platform::StringToFOURCC("ICOP")), "(c)"); // unterminated: cut at its size
    EXPECT_EQ(list.Text(platform::StringToFOURCC("IART")), "");
    // INAM comes first, and its text follows 4 bytes of identifier and 4 bytes of size.
    EXPECT_EQ(list.Find(platform::StringToFOURCC("INAM"))->TextOffset, 8);
    // The unknown entry is stepped over and does not end the walk, as ICMT and ICOP behind it are
    // found.
    EXPECT_EQ(list.Find(platform::StringToFOURCC("XXXX")), nullptr);
    // Entries runs parallel to InfoIdentifiers: the place of an entry and its Index both lead to
    // its identifier. Reordering one without the other would attach texts to the wrong names.
    EXPECT_EQ(list.Entries[14].Index, 14); // INAM is the 15th identifier
    EXPECT_STREQ(InfoIdentifiers[14], "INAM");

    // Chunks of 4 bytes or less hold no display data and are dropped.
    ASSERT_EQ(r->DispList.size(), 2u);
    EXPECT_EQ(r->DispList[0].ClipboardFormat, 1u);
    EXPECT_EQ(std::string(r->DispList[0].Data.begin(), r->DispList[0].Data.end()), "text");
    EXPECT_EQ(r->DispList[1].ClipboardFormat, 2u);
    EXPECT_EQ(std::string(r->DispList[1].Data.begin(), r->DispList[1].Data.end()), "bitmap!");
}

TEST(InfoList, NeverReadsOutsideTheBytesRead) {
    // raw holds the list without its INFO type, the way OpenWaveInfo leaves it in Raw. An empty
    // expected text stands for an entry that must not be found.
    struct Case {
        const char* what;
        std::string raw;
        std::string inam;
        std::string icmt;
    };
    // In the wrapping row the second text starts at offset 20, and 20 + 0xFFFFFFFF is 19 in 32
    // bits, which would slip through a check against the end. In the row with size 2 the walk goes
    // on at offset 10, takes "cdef" for an identifier and "ICMT" for a size far past the end, and
    // so finds no ICMT entry.
    const Case cases[] = {
        {"well formed", Chunk("INAM", "abc") + Chunk("ICMT", "de"), "abc", "de"},
        {"a header cut by the end", Chunk("INAM", "abc") + "ICMT\x02", "abc", ""},
        {"a text passing the end", Chunk("INAM", "abc") + RawChunk("ICMT", 50, "de"), "abc", ""},
        {"a size that wraps around", Chunk("INAM", "abc") + RawChunk("ICMT", 0xFFFFFFFF, "de"),
         "abc", ""},
        {"the last of two entries wins", Chunk("INAM", "one") + Chunk("INAM", "two"), "two", ""},
        {"a text without its terminator stops at its size",
         RawChunk("INAM", 2, "abcdef") + Chunk("ICMT", "x"), "ab", ""},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        TMMInfoList list;
        // Filled by hand to test the parser without a file: RIFFParseInfoList takes its input from
        // Raw and puts offsets into it in Entries.
        list.Raw.assign(c.raw.begin(), c.raw.end());
        RIFFParseInfoList(list);
        EXPECT_EQ(list.Text(platform::StringToFOURCC("INAM")), c.inam) << c.what;
        EXPECT_EQ(list.Text(platform::StringToFOURCC("ICMT")), c.icmt) << c.what;
        // Entries that were not found are checked as well. Widening to size_t before adding keeps
        // the sum itself from overflowing.
        for (const TMMInfoEntry& e : list.Entries)
            EXPECT_LE(size_t(e.TextOffset) + size_t(e.TextSize), list.Raw.size()) << c.what;
    }
}

TEST(WaveFileReading, ReadsAndPositionsInsideTheData) {
    TempDir t;
    const std::string data = Ramp(4000);
    TMMWaveIOPtr r = Open(t.file("a.wav", PcmWave(44100_hz, 2_ch, 16_bit, data)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->SampleCount, 1000);
    // OpenWaveInfo leaves the file closed, so a read has to fail until ReopenWaveFile was called,
    // and it must do so without using the null buffer.
    EXPECT_EQ(ReadWaveData(r.get(), nullptr, 10), -1) << "closed";

    ASSERT_EQ(ReopenWaveFile(r.get()), 0);
    ASSERT_TRUE(r->File);
    EXPECT_EQ(SetWaveIOBuffer(r.get(), 32768), 0);
    std::string got(4000, '\0');
    EXPECT_EQ(ReadWaveData(r.get(), got.data(), 1500), 1500);
    EXPECT_EQ(r->BytesLeft, 2500);
    // 1500 bytes are 375 samples of 4 bytes; the position counts samples while BytesLeft counts
    // bytes.
    EXPECT_EQ(r->Position, 375);
    EXPECT_EQ(ReadWaveData(r.get(), got.data() + 1500, 3000), 2500) << "only what is left";
    EXPECT_EQ(r->BytesLeft, 0);
    EXPECT_EQ(r->Position, 1000);
    // Exhausted data answers -1 and not 0, so a reading loop has to stop on a negative result.
    EXPECT_EQ(ReadWaveData(r.get(), got.data(), 10), -1);
    EXPECT_EQ(got, data);

    // Beyond the end: at the last sample.
    EXPECT_EQ(SeekWaveSample(r.get(), 5000), 0);
    // Clamped to 1000 - 1, which leaves one sample of 4 bytes. Reading to the end differs: it
    // leaves the position at 1000.
    EXPECT_EQ(r->Position, 999);
    EXPECT_EQ(r->BytesLeft, 4);
    char last[8];
    EXPECT_EQ(ReadWaveData(r.get(), last, 8), 4);
    EXPECT_EQ(std::string(last, 4), data.substr(3996));
    // Too large a sample is clamped, but a negative one is refused.
    EXPECT_EQ(SeekWaveSample(r.get(), -1), 106);

    // Sample 250 is byte 1000. Seeking back makes the data readable again after the end was
    // reached.
    EXPECT_EQ(SeekWaveSample(r.get(), 250), 0);
    EXPECT_EQ(ReadWaveData(r.get(), last, 4), 4);
    EXPECT_EQ(std::string(last, 4), data.substr(1000, 4));

    // Closed: the record stays, the position goes back to 0.
    EXPECT_EQ(CloseWaveFile(r.get()), 0);
    EXPECT_FALSE(r->File);
    EXPECT_EQ(r->Position, 0);
    EXPECT_EQ(SetWaveIOBuffer(r.get(), 32768), 101);
    EXPECT_EQ(SeekWaveSample(r.get(), 10), 0) << "only computed without a file";
    EXPECT_EQ(r->Position, 10);
    // The seek above left 10 in the record; it is put back so that the read after reopening can be
    // compared with the first bytes.
    r->Position = 0;
    ASSERT_EQ(ReopenWaveFile(r.get()), 0);
    EXPECT_EQ(ReadWaveData(r.get(), last, 4), 4);
    EXPECT_EQ(std::string(last, 4), data.substr(0, 4));
    // Called while the file is still open. The pointer is taken by reference and comes back empty.
    EXPECT_EQ(FreeWaveInfo(r), 0);
    EXPECT_FALSE(r);
}

TEST(WaveFileReading, ResultCodesWithoutARecord) {
    // The functions do not agree on a missing record: free, reopen and buffer size give 104, seek
    // gives 106, read gives -1. Closing nothing succeeds, so cleanup code can call it without a
    // test.
    TMMWaveIOPtr none;
    EXPECT_EQ(FreeWaveInfo(none), 104);
    EXPECT_EQ(ReopenWaveFile(nullptr), 104);
    EXPECT_EQ(SetWaveIOBuffer(nullptr, 8192), 104);
    EXPECT_EQ(SeekWaveSample(nullptr, 0), 106);
    EXPECT_EQ(ReadWaveData(nullptr, nullptr, 1), -1);
    EXPECT_EQ(CloseWaveFile(nullptr), 0);
    EXPECT_FALSE(IsValidWaveFile("", WIO_MODE_FILE));
}

TEST(WaveFileReading, StopsAtTheEndOfTheDataWhereTheLastSampleRoundsUp) {
    // Three bytes a sample in blocks of 4: 8 data bytes make 2.67 samples,
    // rounded to 3, whose bytes round up to 12. Reading must still end with
    // the data, not run into the LIST chunk behind it.
    TempDir t;
    const std::string data = "ABCDEFGH";
    TMMWaveIOPtr r = Open(t.file("a.wav", Riff(Chunk("fmt ", Fmt16(2, 1, 1000, 3000, 4, 4)) +
                                               Chunk("data", data) + Chunk("LIST", "INFO"))));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->SampleCount, 3);
    // 3 samples of 3 bytes are 9, rounded up to 12 by the 4-byte block. The asserts make sure the
    // format still produces the mismatch this test is about.
    ASSERT_EQ(WaveSamplesToBytes(r->Format(), 3), 12);
    ASSERT_EQ(ReopenWaveFile(r.get()), 0);
    // Taken from the size of the data; the sample count converted back would give 12 and let the
    // read run on.
    EXPECT_EQ(r->BytesLeft, 8);
    char got[16];
    EXPECT_EQ(ReadWaveData(r.get(), got, 16), 8);
    EXPECT_EQ(std::string(got, 8), data);
    EXPECT_EQ(ReadWaveData(r.get(), got, 16), -1);
}

// Opening a FIFO without a writer can block, and /dev/zero has no end, so a test that treated them
// as files might hang. Both names exist, which is why WaveFileExists accepts them while opening
// and validation refuse.
TEST(WaveFileReading, RefusesFifosAndDevicesAtOnce) {
    TempDir t;
    ::mkfifo((t / "fifo.wav").c_str(), 0644);
    ::symlink("/dev/zero", (t / "zero.wav").c_str());
    for (const char* name : {"fifo.wav", "zero.wav"}) {
        const std::string path = t / name;
        EXPECT_TRUE(WaveFileExists(path)) << name;
        int code = 0;
        EXPECT_FALSE(Open(path, &code)) << name;
        EXPECT_EQ(code, 106) << name;
        EXPECT_FALSE(IsValidWaveFile(path, WIO_MODE_FILE)) << name;
    }
    EXPECT_FALSE(WaveFileExists(t / "none.wav"));
}

TEST(WaveFileReading, ReopenFailsWhenTheFileIsGone) {
    TempDir t;
    const std::string path = t.file("a.wav", PcmWave(8000_hz, 1_ch, 8_bit, Ramp(100)));
    TMMWaveIOPtr r = Open(path);
    ASSERT_TRUE(r);
    ::unlink(path.c_str());
    // The record outlives its file: a failed reopen leaves it in place with no file attached, and
    // it can be tried again.
    EXPECT_EQ(ReopenWaveFile(r.get()), 106);
    EXPECT_FALSE(r->File);
    // Now the name exists again, but that alone is not enough for a reopen to succeed.
    t.file("a.wav", "not a wave file at all");
    EXPECT_EQ(ReopenWaveFile(r.get()), 106);
    EXPECT_FALSE(r->File);
}

} // namespace
