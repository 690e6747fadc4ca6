// What a file may hold around its stream, and files that hold none: tags,
// junk, RIFF/WAVE wrappings, headers that lie, special files, garbage.

#include "support/MpegCorpus.h"
#include "support/RandomBytes.h"
#include "support/Reference.h"
#include "support/Riff.h"
#include "support/TempDir.h"
#include "support/Tools.h"
#include "support/ZoriveApi.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

std::string LE32(uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

std::string Syncsafe(uint32_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// A RIFF/WAVE file of one format tag with `data` as its data chunk.
std::string Wave(uint16_t tag, const std::string& data, bool withData = true) {
    std::string fmt = {char(tag & 0xFF), char(tag >> 8), 2, 0};
    fmt += LE32(44100) + LE32(16000) + std::string("\x01\x00\x00\x00", 4);
    std::string body = "WAVEfmt " + LE32(uint32_t(fmt.size())) + fmt;
    if (withData)
        body += "data" + LE32(uint32_t(data.size())) + data;
    return "RIFF" + LE32(uint32_t(body.size())) + body;
}

// The RF64 (or BW64) form of Wave(): the sizes in a ds64 chunk, 0xFFFFFFFF
// in the RIFF and data headers.
std::string Wave64(const char* id, uint16_t tag, const std::string& data) {
    std::string fmt = {char(tag & 0xFF), char(tag >> 8), 2, 0};
    fmt += LE32(44100) + LE32(16000) + std::string("\x01\x00\x00\x00", 4);
    return riff::Riff64(id, riff::Chunk("fmt ", fmt) + riff::RawChunk("data", 0xFFFFFFFFu, data),
                        data.size());
}

// `wave` with its data chunk's size field set to `size`.
std::string WithDataSize(std::string wave, uint32_t size) {
    wave.replace(wave.find("data") + 4, 4, LE32(size));
    return wave;
}

// Layer I frames of digital silence, 32 bytes each: 32 kbit/s, 44.1 kHz.
std::string LayerOneFrames(int n) {
    std::string frame = std::string("\xFF\xFF\x10\x00", 4) + std::string(28, '\0');
    std::string s;
    for (int i = 0; i < n; ++i)
        s += frame;
    return s;
}

// Where the frames of a 128 kbit/s, 44.1 kHz layer III stream start.
std::vector<size_t> FrameStarts128k(const std::string& stream) {
    std::vector<size_t> starts;
    for (size_t at = 0; at + 4 <= stream.size();) {
        starts.push_back(at);
        at += 144 * 128000 / 44100 + ((uint8_t(stream[at + 2]) >> 1) & 1);
    }
    return starts;
}

// Checks that a file attached or refused leaves the instance usable.
void ExpectRefusedOrEmpty(const std::string& path) {
    Decoder d;
    const int32_t r = Api().SetFileName(d.h(), path.c_str());
    if (r == ZORIVE_OK) {
        EXPECT_EQ(Api().GetEmpty(d.h()), 1) << path;
        return;
    }
    EXPECT_LT(r, 0);
    EXPECT_EQ(Api().GetEmpty(d.h()), 1);
    EXPECT_EQ(Api().OpenFile(d.h()), ZORIVE_ERR_NO_STREAM);
    char buffer[64];
    EXPECT_EQ(Api().ReadDataBytes(d.h(), buffer, sizeof buffer), ZORIVE_ERR_FILE_NOT_OPEN);
}

TEST(Input, FilesWithoutMpegAudioAreRefused) {
    TempDir t;
    const std::string mp3 = std::string("\xFF\xFB\x90\x64", 4);
    const struct {
        const char* name;
        std::string bytes;
        int32_t error; // 0: any error
    } cases[] = {
        {"empty", "", ZORIVE_ERR_NO_MPEG_AUDIO},
        {"text", "These are notes, not a recording.\n", ZORIVE_ERR_NO_MPEG_AUDIO},
        {"zeros", std::string(70000, '\0'), ZORIVE_ERR_NO_MPEG_AUDIO},
        {"ones", std::string(70000, '\xFF'), ZORIVE_ERR_NO_MPEG_AUDIO},
        {"random", RandomBytes(200000, 7), ZORIVE_ERR_NO_MPEG_AUDIO},
        // Frame headers with nothing of their frames between them.
        {"headers",
         [&] {
             std::string s;
             for (int i = 0; i < 1000; ++i)
                 s += mp3;
             return s;
         }(),
         ZORIVE_ERR_NO_MPEG_AUDIO},
        {"pcm wave", Wave(1, RandomBytes(4000, 3)), ZORIVE_ERR_WAVE_NOT_MPEG},
        {"mpeg wave without data", Wave(0x55, "", false), ZORIVE_ERR_NO_MPEG_AUDIO},
        {"mpeg wave of junk", Wave(0x55, RandomBytes(4000, 5)), ZORIVE_ERR_NO_MPEG_AUDIO},
        {"wave header only", std::string("RIFF\x04\x00\x00\x00WAVE", 12), ZORIVE_ERR_WAVE_NOT_MPEG},
        // PCM whose every fourth byte starts a layer I header: the frames
        // chain up, yet a 64-bit wave file says what it holds.
        {"pcm rf64 wave", Wave64("RF64", 1, LayerOneFrames(2000)), ZORIVE_ERR_WAVE_NOT_MPEG},
        {"pcm bw64 wave", Wave64("BW64", 1, LayerOneFrames(2000)), ZORIVE_ERR_WAVE_NOT_MPEG},
        // The big-endian RIFF, whatever its tag says.
        {"rifx wave", "RIFX" + Wave(0x5500, LayerOneFrames(100)).substr(4),
         ZORIVE_ERR_WAVE_NOT_MPEG},
        // A few headers in a row after other bytes are no stream yet.
        {"three frames after text", "These are notes, not a recording.\n" + LayerOneFrames(3),
         ZORIVE_ERR_NO_MPEG_AUDIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t.file(std::string(c.name) + ".mp3", c.bytes);
        Decoder d;
        EXPECT_EQ(Api().SetFileName(d.h(), path.c_str()), c.error);
        ExpectRefusedOrEmpty(path);
    }
}

TEST(Input, SpecialFilesAreRefusedAtOnce) {
    TempDir t;
    const std::string fifo = t / "pipe.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = t.folder("folder.mp3");
    const std::string link = t / "link.mp3";
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        int32_t error;
    } cases[] = {
        {fifo, ZORIVE_ERR_NOT_REGULAR_FILE}, // nobody writes to it: opening must not wait
        {link, ZORIVE_ERR_NOT_REGULAR_FILE},
        {folder, ZORIVE_ERR_NOT_REGULAR_FILE},
        {t / "missing.mp3", ZORIVE_ERR_FILE_NOT_FOUND},
        {t / "missing/x.mp3", ZORIVE_ERR_FILE_NOT_FOUND},
    };
    Decoder d;
    for (const auto& c : cases) {
        EXPECT_EQ(Api().SetFileName(d.h(), c.path.c_str()), c.error) << c.path;
        EXPECT_EQ(Api().GetEmpty(d.h()), 1);
    }
    if (::geteuid() != 0) {
        const std::string locked = t.file("locked.mp3", "x");
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(Api().SetFileName(d.h(), locked.c_str()), ZORIVE_ERR_ACCESS_DENIED);
    }
}

TEST(Input, WaveFilesOfTheCorpusThatHoldNoMpegAudioAreRefused) {
    for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + "/wav")) {
        if (e.path().filename() == "mm_mpeglayer3.wav")
            continue;
        SCOPED_TRACE(e.path().string());
        ExpectRefusedOrEmpty(e.path());
    }
}

class AroundTheStream : public ::testing::Test {
protected:
    void SetUp() override {
        // A stereo stream without tags or info frame: the first frame of this
        // file is at 215, after zeros.
        stream_ = ReadFileBytes(CorpusDir() + "/mp3/mm_sin1k0db.mp3").substr(215);
        ref_ = DecodeWithLibmpg123(stream_);
        ASSERT_GT(ref_.frames, 100);
    }

    // Attaches `bytes` as a file and expects exactly the stream's frames and PCM.
    void ExpectTheStream(const std::string& bytes,
                         const std::function<void(TMpegHandle)>& setup = {}) {
        const std::string path = t_.file("wrapped.mp3", bytes);
        Decoder d;
        if (setup)
            setup(d.h());
        ASSERT_EQ(Api().SetFileName(d.h(), path.c_str()), ZORIVE_OK);
        EXPECT_EQ(+d.info().frames, ref_.frames);
        ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
        EXPECT_TRUE(Samples16(d.readAll()) == ref_.pcm);
    }

    // Junk that is full of frame sync words.
    static std::string FalseSyncs(size_t n, unsigned seed) {
        std::string junk = RandomBytes(n, seed);
        for (size_t i = 0; i + 4 < junk.size(); i += 97)
            junk.replace(i, 4, "\xFF\xFB\x90\x64", 4);
        return junk;
    }

    TempDir t_;
    std::string stream_;
    ReferenceDecode ref_;
};

TEST_F(AroundTheStream, TagsAndJunkOnEitherSideAreNotAudio) {
    const std::string id3Body = FalseSyncs(600, 1);
    const std::string id3v2 = "ID3\x03\x00\x00"s + Syncsafe(uint32_t(id3Body.size())) + id3Body;
    const std::string apeItems = "\x05\x00\x00\x00\x00\x00\x00\x00Title\0Hello"s;
    auto ape = [&](bool header) {
        const uint32_t size = uint32_t(apeItems.size() + 32);
        const std::string flags = LE32(header ? 0xA0000000u : 0x80000000u);
        return "APETAGEX" + LE32(2000) + LE32(size) + LE32(1) + flags + std::string(8, '\0');
    };
    const std::string apeTag = ape(true) + apeItems + ape(false);
    const std::string lyrics = "LYRICSBEGININD00002"
                               "10"
                               "LYR00005words";
    const std::string lyrics3 =
        lyrics + std::to_string(1000000 + lyrics.size()).substr(1) + "LYRICS200";
    const std::string id3v1 = "TAG" + std::string(125, 'x');
    const std::string footerBody(40, 'f');
    const std::string id3Footer =
        "ID3\x04\x00\x10"s + Syncsafe(40) + footerBody + "3DI\x04\x00\x10"s + Syncsafe(40);

    ExpectTheStream(id3v2 + FalseSyncs(3000, 2) + stream_);
    ExpectTheStream(apeTag + stream_ + apeTag + lyrics3 + id3v1);
    ExpectTheStream(id3v2 + id3v2 + stream_ + id3Footer + id3v1);
    ExpectTheStream(Wave(0x55, id3v2 + stream_ + id3v1));
    ExpectTheStream(Wave(0x50, stream_) + "LIST" + LE32(4) + "INFO");
}

TEST_F(AroundTheStream, TrailingBytesAndAStartOffsetBoundTheStream) {
    // Bytes at the end that look like frames of another stream.
    const std::string other = ReadFileBytes(CorpusDir() + "/mp3/mm_fl10.mp2");
    ExpectTheStream(stream_ + other.substr(0, 7777),
                    [](TMpegHandle h) { ASSERT_EQ(Api().SetTrailingHeader(h, 7777), ZORIVE_OK); });
    ExpectTheStream(other.substr(0, 5000) + stream_,
                    [](TMpegHandle h) { ASSERT_EQ(Api().SetFileOffset(h, 5000), ZORIVE_OK); });
}

TEST_F(AroundTheStream, WaveFilesGiveTheirDataChunkHoweverItsSizeWasLeft) {
    const std::string wave = Wave(0x55, stream_);
    ExpectTheStream(Wave64("RF64", 0x55, stream_));
    ExpectTheStream(Wave64("BW64", 0x50, stream_));
    // Written to a pipe and never finished, or cut short: to the end of the file.
    ExpectTheStream(WithDataSize(wave, 0xFFFFFFFFu));
    ExpectTheStream(WithDataSize(wave, 0));
    ExpectTheStream(WithDataSize(wave, uint32_t(stream_.size() * 3)));
}

TEST_F(AroundTheStream, FramesMarkedWithTheReservedEmphasisAreDecodedToo) {
    // A layer III compliance stream marks a frame so, and a decoder that
    // takes such a header for none loses that frame.
    std::string stream = stream_;
    const std::vector<size_t> starts = FrameStarts128k(stream);
    for (const size_t frame : {size_t(0), size_t(10), size_t(11), starts.size() - 1})
        stream[starts[frame] + 3] = char((uint8_t(stream[starts[frame] + 3]) & 0xFC) | 2);
    ASSERT_TRUE(DecodeWithLibmpg123(stream).pcm == ref_.pcm);
    ExpectTheStream(stream);
}

TEST_F(AroundTheStream, AFewFramesAtTheStartOfAFileAreAStream) {
    const std::vector<size_t> starts = FrameStarts128k(stream_);
    const std::string three = stream_.substr(0, starts[3]);
    ref_ = DecodeWithLibmpg123(three);
    ASSERT_EQ(ref_.frames, 3);
    ExpectTheStream(three);
}

TEST_F(AroundTheStream, AHeaderWhoseCountsTheFileCannotHoldIsNotBelieved) {
    const std::string xing =
        ReadFileBytes(CorpusDir() + "/mp3/mp3header_mp3-vbr-stereo-44100khz-128kbps.mp3");
    const size_t at = xing.find("Xing");
    ASSERT_NE(at, std::string::npos);
    const ReferenceDecode ref = DecodeWithLibmpg123(xing);
    auto patched = [&](size_t field, uint32_t value) {
        std::string s = xing;
        const std::string be = {char(value >> 24), char((value >> 16) & 0xFF),
                                char((value >> 8) & 0xFF), char(value & 0xFF)};
        s.replace(at + field, 4, be);
        return s;
    };
    const struct {
        const char* what;
        std::string bytes;
        bool believed;
    } cases[] = {
        {"as made", xing, true},
        {"twice the bytes", patched(12, uint32_t(xing.size() * 2)), false},
        {"a frame's bytes more than the file", patched(12, uint32_t(xing.size() + 100)), false},
        {"frames shorter than any frame", patched(8, 100000), false},
        {"frames longer than any frame", patched(8, 10), false},
        // The bytes agree, the frames do not.
        {"half the frames", patched(8, uint32_t(ref.frames / 2)), false},
        {"three times the frames", patched(8, uint32_t(ref.frames * 3)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = t_.file("xing.mp3", c.bytes);
        Decoder d;
        ASSERT_EQ(Api().SetFileName(d.h(), path.c_str()), ZORIVE_OK);
        EXPECT_EQ((d.info().flags & ZORIVE_INFO_FROM_HEADER) != 0, c.believed);
        EXPECT_EQ(+d.info().frames, ref.frames);
    }
}

TEST_F(AroundTheStream, AFrameUnlikeTheNextIsStillOneFrameAfterASeek) {
    // Every eighth frame, where a seek starts decoding, marked single channel:
    // libmpg123 passes over a first frame that differs so from the next one.
    std::string stream = stream_;
    const std::vector<size_t> starts = FrameStarts128k(stream);
    for (size_t frame = 8; frame < starts.size(); frame += 8)
        stream[starts[frame] + 3] = char(uint8_t(stream[starts[frame] + 3]) | 0xC0);
    const std::string path = t_.file("modes.mp3", stream);
    Decoder d;
    ASSERT_EQ(Api().SetFileName(d.h(), path.c_str()), ZORIVE_OK);
    const int frames = d.info().frames;
    ASSERT_EQ(frames, ref_.frames);
    ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
    for (const int k : {0, 20, 45, 80, frames - 3}) {
        ASSERT_EQ(Api().SetPosition(d.h(), k), ZORIVE_OK);
        EXPECT_EQ(d.readAll().size(), size_t(frames - k) * 1152 * 4) << "from frame " << k;
    }
}

TEST_F(AroundTheStream, FreeFormatFramesAreFoundAndDecoded) {
    // The same frames with the bit rate left to the stream: free format.
    std::string stream = stream_;
    for (const size_t at : FrameStarts128k(stream))
        stream[at + 2] = char(uint8_t(stream[at + 2]) & 0x0F);
    const ReferenceDecode ref = DecodeWithLibmpg123(stream);
    ASSERT_EQ(ref.frames, ref_.frames);
    const std::string path = t_.file("free.mp3", stream);
    Decoder d;
    ASSERT_EQ(Api().SetFileName(d.h(), path.c_str()), ZORIVE_OK);
    EXPECT_EQ(+d.info().frames, ref.frames);
    EXPECT_EQ(+d.info().bitRate, 128);
    ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
    EXPECT_TRUE(Samples16(d.readAll()) == ref.pcm);
}

TEST(Input, AVbriHeaderThatAgreesWithTheFileGivesTheCounts) {
    // The corpus file is cut short; its header made to tell what is left.
    std::string bytes = ReadFileBytes(CorpusDir() + "/mp3/mutagen_vbri.mp3");
    const size_t vbri = bytes.find("VBRI");
    const size_t frameAt = bytes.rfind("\xFF\xFB", vbri);
    ASSERT_NE(vbri, std::string::npos);
    ASSERT_NE(frameAt, std::string::npos);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = char(v >> (24 - 8 * i));
    };
    put(vbri + 10, uint32_t(bytes.size() - frameAt)); // the stream's bytes
    put(vbri + 14, 16);                               // its audio frames
    TempDir t;
    const std::string path = t.file("vbri.mp3", bytes);
    Decoder d;
    ASSERT_EQ(Api().SetFileName(d.h(), path.c_str()), ZORIVE_OK);
    EXPECT_TRUE(d.info().flags & ZORIVE_INFO_FROM_HEADER);
    EXPECT_TRUE(d.info().flags & ZORIVE_INFO_VBR);
    EXPECT_EQ(+d.info().frames, 16);
    ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
    EXPECT_EQ(d.readAll().size(), 16u * 1152 * 4);
}

TEST(Input, GarbageNeverCrashesOrHangs) {
    TempDir t;
    // Corpus streams with stretches overwritten by noise, and noise made of
    // pieces of streams.
    std::vector<std::string> inputs;
    for (const CorpusFile& f : CorpusFiles()) {
        const std::string bytes = ReadFileBytes(CorpusDir() + "/" + f.name);
        std::mt19937 rng(unsigned(bytes.size()));
        for (int k = 0; k < 3; ++k) {
            std::string s = bytes;
            for (int hits = 0; hits < 20; ++hits) {
                const size_t at = rng() % s.size();
                const size_t n = std::min<size_t>(1 + rng() % 64, s.size() - at);
                s.replace(at, n, RandomBytes(n, rng()));
            }
            inputs.push_back(s);
        }
        inputs.push_back(bytes.substr(bytes.size() / 2) + bytes.substr(0, bytes.size() / 2));
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string path = t.file("garbage.mp3", inputs[i]);
        Decoder d;
        if (Api().SetFileName(d.h(), path.c_str()) != ZORIVE_OK)
            continue;
        const TMpegInfo info = d.info();
        ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK) << i;
        // One frame of PCM for every frame counted, however damaged; a
        // header's count may promise frames that damage took away.
        const size_t channels = info.mode == smSingleChannel ? 1 : 2;
        const size_t frameBytes = size_t(info.samplesPerFrame) * channels * 2;
        auto expectFrom = [&](int k, const std::string& pcm) {
            const size_t want = size_t(info.frames - k) * frameBytes;
            if (info.flags & ZORIVE_INFO_FROM_HEADER)
                EXPECT_LE(pcm.size(), want) << i;
            else
                EXPECT_EQ(pcm.size(), want) << i;
        };
        expectFrom(0, d.readAll(3000));
        for (const int k : {info.frames / 2, 1, info.frames}) {
            ASSERT_EQ(Api().SetPosition(d.h(), k), ZORIVE_OK);
            expectFrom(k, d.readAll(777));
        }
    }
}

// Layer II frames of `bytes` (MPEG 1 or 2, at a bit rate the header names)
// given to `edit` one by one: the frame's offset and length.
void ForEachLayer2Frame(const std::string& bytes, const std::function<void(size_t, size_t)>& edit) {
    static const int kMpeg1[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kLsf[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const uint8_t b1 = uint8_t(bytes[at + 1]), b2 = uint8_t(bytes[at + 2]);
        const bool mpeg1 = (b1 >> 3 & 1) != 0;
        const int rate = kRates[mpeg1][b2 >> 2 & 3];
        const size_t length =
            size_t(144 * (mpeg1 ? kMpeg1 : kLsf)[b2 >> 4] * 1000 / rate + (b2 >> 1 & 1));
        edit(at, length);
        at += length;
    }
}

TEST(Input, FreeFormatLayerIIIsDecodedWithTheAllocationTableOfItsRate) {
    if (!HaveTools({"ffmpeg"}))
        GTEST_SKIP() << "no ffmpeg to make the streams";
    // The table depends on the bit rate per channel, which a free-format
    // header does not name: each stream decodes as it does with its rate named.
    const struct {
        int rate, channels;
        const char* bitrate;
    } cases[] = {
        {44100, 2, "192k"}, {44100, 2, "128k"}, {48000, 2, "64k"},
        {44100, 1, "48k"},  {32000, 2, "96k"},  {24000, 2, "64k"},
    };
    TempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " +
                     c.bitrate);
        const std::string named = t / "named.mp2";
        ASSERT_TRUE(MakeTone(named, c.rate, c.channels, "mp2", 1,
                             std::string("-b:a ") + c.bitrate + " -f mp2"));
        const std::string bytes = ReadFileBytes(named);
        const ReferenceDecode ref = DecodeWithLibmpg123(bytes);
        ASSERT_GT(ref.frames, 20);
        std::string free = bytes;
        ForEachLayer2Frame(free, [&](size_t at, size_t) { free[at + 2] &= 0x0F; });
        const std::string path = t.file("free.mp2", free);
        Decoder d;
        ASSERT_EQ(Api().SetFileName(d.h(), path.c_str()), ZORIVE_OK);
        EXPECT_EQ(+d.info().frames, ref.frames);
        ASSERT_EQ(Api().OpenFile(d.h()), ZORIVE_OK);
        EXPECT_TRUE(Samples16(d.readAll()) == ref.pcm);
        // From a seek on too.
        ASSERT_EQ(Api().SetPosition(d.h(), 10), ZORIVE_OK);
        const std::vector<int16_t> tail = Samples16(d.readAll());
        ASSERT_LE(tail.size(), ref.pcm.size());
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), ref.pcm.end() - long(tail.size())));
    }

    // Frames longer than a frame of any named rate of their table: refused,
    // never played as noise.
    const std::string named = t / "named.mp2";
    ASSERT_TRUE(MakeTone(named, 44100, 2, "mp2", 1, "-b:a 384k -f mp2"));
    const std::string bytes = ReadFileBytes(named);
    std::string longer;
    ForEachLayer2Frame(bytes, [&](size_t at, size_t length) {
        std::string frame = bytes.substr(at, length) + std::string(64, '\0');
        frame[2] = char(frame[2] & 0x0D); // free format, no padding
        longer += frame;
    });
    const std::string path = t.file("longer.mp2", longer);
    Decoder d;
    EXPECT_LT(Api().SetFileName(d.h(), path.c_str()), 0);
    EXPECT_EQ(Api().GetEmpty(d.h()), 1);
}

TEST(Input, AHeaderOfALongRecordingIsBelievedOnlyWhenItsFramesAgreeWithTheFile) {
    if (!HaveTools({"sox", "lame"}))
        GTEST_SKIP() << "no sox and lame to make the recordings";
    TempDir t;
    const std::string wav = t / "take.wav";
    // Noise that swells and fades: the bit rate of a VBR stream wanders.
    ASSERT_TRUE(RunTool("sox -R -n -r 44100 -c 2 -b 16 " + ShellQuoted(wav) +
                        " synth 100 pinknoise tremolo 0.05 95"));
    for (const char* options : {"-V 2", "-b 128"}) {
        SCOPED_TRACE(options);
        const std::string mp3 = t / "take.mp3";
        ASSERT_TRUE(RunTool(std::string("lame --quiet ") + options + " " + ShellQuoted(wav) + " " +
                            ShellQuoted(mp3)));
        const std::string bytes = ReadFileBytes(mp3);
        ASSERT_GT(bytes.size(), 1500000u); // long enough to be checked at spots, not counted
        const size_t at = bytes.find(bytes.find("Xing") != std::string::npos ? "Xing" : "Info");
        ASSERT_NE(at, std::string::npos);
        const auto field = [&](size_t off) {
            return uint32_t(uint8_t(bytes[at + off])) << 24 |
                   uint32_t(uint8_t(bytes[at + off + 1])) << 16 |
                   uint32_t(uint8_t(bytes[at + off + 2])) << 8 | uint8_t(bytes[at + off + 3]);
        };
        const uint32_t frames = field(8);
        const struct {
            const char* what;
            uint32_t frames;
            bool believed;
        } cases[] = {{"as made", frames, true},
                     {"half the frames", frames / 2, false},
                     {"three times the frames", frames * 3, false},
                     {"a tenth more", frames + frames / 10, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::string lie = bytes;
            for (int i = 0; i < 4; ++i)
                lie[at + 8 + size_t(i)] = char(c.frames >> (24 - 8 * i));
            const std::string path = t.file("lie.mp3", lie);
            Decoder d;
            ASSERT_EQ(Api().SetFileName(d.h(), path.c_str()), ZORIVE_OK);
            EXPECT_EQ((d.info().flags & ZORIVE_INFO_FROM_HEADER) != 0, c.believed);
            EXPECT_EQ(uint32_t(d.info().frames), frames);
        }
    }
}

} // namespace
