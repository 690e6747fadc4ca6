// The MPEG stream object on the decoder library: what it reports, the PCM
// format it derives, seeking, the error rule, and the probe that tells MPEG
// audio files from others.

#include "audio/mpeg/MMMPEG.h"
#include "MpegTestSupport.h"
#include "support/MpegCorpus.h"
#include "support/Reference.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const CorpusFile& Known(const std::string& name) {
    for (const CorpusFile& f : CorpusFiles())
        if (f.name == name)
            return f;
    throw std::logic_error("not in the corpus table: " + name);
}

// Everything left to read, in requests of `chunk` bytes.
std::string ReadAll(TMMMpeg& m, int32_t chunk = 3000) {
    std::string all, buffer(size_t(chunk), '\0');
    for (int32_t n; (n = m.ReadData(buffer.data(), chunk)) > 0;)
        all.append(buffer, 0, size_t(n));
    return all;
}

// Whether `text` is one of the library's error texts.
bool IsLibraryText(const std::string& text) {
    EXPECT_TRUE(LoadMpegDecoder());
    for (int32_t code = -1; code >= ZORIVE_ERR_LAST; --code) {
        char t[256] = {};
        MpegDecoder().mpeg_GetErrorText(code, t, sizeof t);
        if (text == t)
            return true;
    }
    return false;
}

// The reference's samples from frame k on.
std::vector<int16_t> ReferenceFrom(const ReferenceDecode& ref, int k) {
    const size_t from = SamplesBefore(ref, k) * size_t(ref.channels);
    return {ref.pcm.begin() + long(from), ref.pcm.end()};
}

TEST(MpegStream, AnEmptyObjectReportsNothingAndReadsNothing) {
    TMMMpeg m;
    int changes = 0;
    m.OnChange = [&](TMMPersistent* sender) {
        EXPECT_EQ(sender, &m);
        ++changes;
    };
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.Version(), v1);
    EXPECT_EQ(m.Layer(), 0);
    EXPECT_EQ(m.Mode(), 0);
    EXPECT_EQ(m.BitRate(), 0);
    EXPECT_EQ(m.SampleRate(), 0);
    EXPECT_EQ(m.PlayBackRate(), 0);
    EXPECT_EQ(m.Frames(), 0);
    EXPECT_EQ(m.Time(), 0);
    EXPECT_EQ(m.PCMFormat(), nullptr);
    EXPECT_EQ(m.FrameBytes(), 0);
    EXPECT_EQ(m.FileName(), "");
    m.OpenFile();
    EXPECT_FALSE(m.FileOpen());
    char buffer[16];
    EXPECT_EQ(m.ReadData(buffer, sizeof buffer), 0);

    m.Changed();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.PCMFormat(), nullptr);
}

TEST(MpegStream, ReportsTheStreamAndItsPcmFormatUntilTheNameIsCleared) {
    const CorpusFile& file = Known("mp3/mm_sin1k0db.mp3");
    const ReferenceDecode ref = Reference(file, ReadFileBytes(CorpusPath(file.name)));
    // A folder name longer than any fixed name buffer of 256 bytes.
    TempDir t;
    const std::string path = t.file(std::string(150, 'a') + "/" + std::string(150, 'b') + "/x.mp3",
                                    ReadFileBytes(CorpusPath(file.name)));
    TMMMpeg m;
    std::vector<bool> emptyAtChange;
    m.OnChange = [&](TMMPersistent*) { emptyAtChange.push_back(m.IsEmpty()); };

    m.SetFileName(path);
    EXPECT_EQ(emptyAtChange, std::vector<bool>{false});
    EXPECT_EQ(m.FileName(), path);
    EXPECT_EQ(m.Version(), v1);
    EXPECT_EQ(m.Layer(), 3);
    EXPECT_EQ(m.Mode(), smJointStereo);
    EXPECT_EQ(m.SampleRate(), 44100);
    EXPECT_EQ(m.PlayBackRate(), 44100);
    EXPECT_EQ(m.Frames(), ref.frames);
    EXPECT_NEAR(m.Time(), ref.frames * 1152 * 1000.0 / 44100, 1.0);
    EXPECT_GT(m.BitRate(), 0);
    EXPECT_EQ(m.FrameBytes(), 4608);
    ASSERT_NE(m.PCMFormat(), nullptr);
    const TWaveFormatEx f = *m.PCMFormat();
    EXPECT_EQ(+f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(+f.nChannels, 2);
    EXPECT_EQ(+f.nSamplesPerSec, 44100u);
    EXPECT_EQ(+f.wBitsPerSample, 16);
    EXPECT_EQ(+f.nBlockAlign, 4);
    EXPECT_EQ(+f.nAvgBytesPerSec, 176400u);
    const TMpegInfo info = m.Info();
    EXPECT_EQ(+info.frames, ref.frames);
    EXPECT_DOUBLE_EQ(+info.frameTime, 1152 * 1000.0 / 44100);

    m.OpenFile();
    EXPECT_TRUE(m.FileOpen());
    EXPECT_TRUE(Samples16(ReadAll(m)) == ref.pcm);
    EXPECT_TRUE(m.EndOfData());
    m.ResetFile();
    EXPECT_FALSE(m.EndOfData());
    EXPECT_EQ(m.FramePosition(), 0);

    // A new name closes the file first; an empty one leaves the object empty.
    m.SetFileName("");
    EXPECT_FALSE(m.FileOpen());
    EXPECT_EQ(emptyAtChange, (std::vector<bool>{false, true}));
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.Frames(), 0);
    EXPECT_EQ(m.PCMFormat(), nullptr);
    EXPECT_EQ(m.FileName(), "");
}

// The PCM format and the data follow the stream's channels and the channel
// mode: one channel for a single-channel stream or any mode but cmBoth.
TEST(MpegStream, FormatsFollowTheStreamAndTheChannelMode) {
    struct Case {
        const char* file;
        TChannelMode mode;
        int channels;
    };
    const Case cases[] = {
        {"mp3/mm_he_44khz.mp3", cmBoth, 1},     {"mp3/mm_he_44khz.mp3", cmDownMix, 1},
        {"mp3/mm_he_44khz.mp3", cmLeft, 1},     {"mp3/mm_sin1k0db.mp3", cmBoth, 2},
        {"mp3/mm_sin1k0db.mp3", cmDownMix, 1},  {"mp3/mm_sin1k0db.mp3", cmLeft, 1},
        {"mp3/mm_sin1k0db.mp3", cmRight, 1},    {"mp3/mm_fl14.mp2", cmDownMix, 1},
        {"mp3/mm_issue-347.mp3", cmDownMix, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(c.mode));
        const CorpusFile& file = Known(c.file);
        const ReferenceDecode ref = Reference(file, ReadFileBytes(CorpusPath(file.name)));
        TMMMpeg m;
        m.SetFileName(CorpusPath(file.name));
        m.SetChannelMode(c.mode);
        EXPECT_EQ(m.ChannelMode(), c.mode);
        ASSERT_NE(m.PCMFormat(), nullptr);
        EXPECT_EQ(+m.PCMFormat()->nChannels, c.channels);
        EXPECT_EQ(+m.PCMFormat()->nBlockAlign, 2 * c.channels);
        EXPECT_EQ(+m.PCMFormat()->nSamplesPerSec, uint32_t(file.rate));
        const int samplesPerFrame = m.Info().samplesPerFrame;
        EXPECT_EQ(m.FrameBytes(), samplesPerFrame * 2 * c.channels);
        EXPECT_EQ(m.FrameBytes() % 4, 0);

        m.OpenFile();
        const std::vector<int16_t> got = Samples16(ReadAll(m));
        std::vector<int16_t> want;
        if (ref.channels == c.channels) {
            want = ref.pcm;
        } else {
            for (size_t s = 0; s + 1 < ref.pcm.size(); s += 2) {
                const int l = ref.pcm[s], r = ref.pcm[s + 1];
                want.push_back(int16_t(c.mode == cmLeft    ? l
                                       : c.mode == cmRight ? r
                                                           : (l + r) >> 1));
            }
        }
        EXPECT_TRUE(got == want) << got.size() << " samples, want " << want.size();
    }
}

// Open: two frames early, then decoded forward; closed: straight there. The
// data from the frame on is what a decode from the start gives there.
TEST(MpegStream, SeeksToTheFrameSampleForSample) {
    for (const char* name :
         {"mp3/mm_sin1k0db.mp3", "mp3/mutagen_silence-44-s-mpeg25.mp3", "mp3/mm_fl10.mp2"}) {
        const CorpusFile& file = Known(name);
        const ReferenceDecode ref = Reference(file, ReadFileBytes(CorpusPath(file.name)));
        TMMMpeg m;
        m.SetFileName(CorpusPath(file.name));
        for (const int frame : {0, 1, 10}) {
            for (const bool open : {true, false}) {
                SCOPED_TRACE(std::string(name) + " frame " + std::to_string(frame) +
                             (open ? " open" : " closed"));
                if (open) {
                    m.OpenFile();
                    ReadAll(m, 7000); // away from the frame, and at the end
                }
                m.SetFramePosition(frame);
                EXPECT_EQ(m.FramePosition(), frame);
                EXPECT_FALSE(m.EndOfData());
                m.OpenFile();
                EXPECT_TRUE(Samples16(ReadAll(m)) == ReferenceFrom(ref, frame));
                m.CloseFile();
                EXPECT_FALSE(m.FileOpen());
            }
        }
    }
}

TEST(MpegStream, ASeekTheLibraryRefusesNamesTheFrameAsked) {
    TMMMpeg m;
    m.SetFileName(CorpusPath("mp3/mm_fl4.mp1"));
    m.OpenFile();
    const int32_t beyond = m.Frames() + 5;
    try {
        m.SetFramePosition(beyond);
        FAIL() << "a frame beyond the stream was taken";
    } catch (const EMMMpegError& e) {
        const std::string text = e.what();
        const std::string tail = ": " + std::to_string(beyond);
        ASSERT_GT(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_TRUE(IsLibraryText(text.substr(0, text.size() - tail.size()))) << text;
    }
}

TEST(MpegStream, TheChannelModeCannotChangeWhileTheFileIsOpen) {
    TMMMpeg m;
    m.SetFileName(CorpusPath("mp3/mm_sin1k0db.mp3"));
    m.OpenFile();
    try {
        m.SetChannelMode(cmLeft);
        FAIL() << "the mode changed while open";
    } catch (const EMMMpegError& e) {
        EXPECT_STREQ(e.what(), "Change to property while device was open");
    }
    EXPECT_EQ(m.ChannelMode(), cmBoth);
    EXPECT_EQ(+m.PCMFormat()->nChannels, 2);
    m.CloseFile();
    m.SetChannelMode(cmLeft);
    EXPECT_EQ(+m.PCMFormat()->nChannels, 1);
}

// A value the library refuses raises its text and stays stored; written
// again, it is not passed again, so nothing is raised.
TEST(MpegStream, ATrailingHeaderStaysStoredWhenTheLibraryRefusesIt) {
    TMMMpeg m;
    EXPECT_EQ(m.TrailingHeader(), 0);
    try {
        m.SetTrailingHeader(-4);
        FAIL() << "a negative byte count was taken";
    } catch (const EMMMpegError& e) {
        EXPECT_TRUE(IsLibraryText(e.what())) << e.what();
    }
    EXPECT_EQ(m.TrailingHeader(), -4);
    EXPECT_NO_THROW(m.SetTrailingHeader(-4));
    m.SetTrailingHeader(128);
    EXPECT_EQ(m.TrailingHeader(), 128);
    m.SetExactposition(true);
    EXPECT_TRUE(m.Exactposition());
}

// Whatever the file, setting it gives the library's error or an empty
// object, and the source in the chain then announces no format and delivers
// nothing.
TEST(MpegStream, AFileWithoutMpegAudioLeavesTheObjectEmptyOrGivesTheLibrarysError) {
    TempDir t;
    std::string noise(65536, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    t.folder("folder");
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"an empty file", t.file("empty.mp3")},
        {"text", t.file("text.mp3", "These are words, not frames.\n")},
        {"a PCM wave file",
         t.file("pcm.wav", riff::PcmWave(44100_hz, 2_ch, 16_bit, riff::Ramp(40000)))},
        {"an MPEG wave file without frames", t.file("x55.wav", MpegWave(0x55, noise))},
        {"noise", t.file("noise.mp3", noise)},
        {"a folder", t / "folder"},
        {"a FIFO", t / "fifo"},
        {"a missing file", t / "missing.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMMMPEGFile source;
        PullSink end;
        source.SetOutput(&end);
        source.SetFileName(CorpusPath("mp3/mm_fl4.mp1"));
        ASSERT_NE(end.GetWaveFormat(), nullptr);
        try {
            source.SetFileName(c.path);
        } catch (const EMMMpegError& e) {
            EXPECT_TRUE(IsLibraryText(e.what())) << e.what();
        }
        EXPECT_TRUE(source.IsEmpty());
        EXPECT_EQ(source.Frames(), 0);
        EXPECT_EQ(end.GetWaveFormat(), nullptr);
        const PullSink::Play play = end.play(4096);
        EXPECT_TRUE(play.ended);
        EXPECT_EQ(play.data.size(), 0u);
    }
}

// The library calls back inside SetFileName; what the change handler raises
// comes out of SetFileName, with the new stream in place.
TEST(MpegStream, AnErrorOfTheChangeHandlerReachesTheCaller) {
    TMMMpeg m;
    m.OnChange = [](TMMPersistent*) { throw std::runtime_error("handler failed"); };
    try {
        m.SetFileName(CorpusPath("mp3/mm_fl4.mp1"));
        FAIL() << "the handler's error was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }
    EXPECT_FALSE(m.IsEmpty());
    EXPECT_EQ(m.Layer(), 1);
}

TEST(MpegStream, AssignCopiesTheStreamOrClearsIt) {
    TMMMpeg a, b;
    a.SetTrailingHeader(64);
    a.SetFileName(CorpusPath("mp3/mm_sin1k0db.mp3"));
    a.SetChannelMode(cmDownMix);
    a.SetFramePosition(7);
    int changes = 0;
    b.OnChange = [&](TMMPersistent*) { ++changes; };

    b.Assign(&a);
    EXPECT_EQ(b.TrailingHeader(), 64);
    EXPECT_EQ(b.FileName(), a.FileName());
    EXPECT_EQ(b.ChannelMode(), cmDownMix);
    EXPECT_EQ(b.FramePosition(), 7);
    EXPECT_EQ(+b.PCMFormat()->nChannels, 1);
    EXPECT_GE(changes, 1);

    // Any other kind of object is refused and changes nothing.
    TMMObject other;
    EXPECT_THROW(b.Assign(&other), EMMAssignError);
    EXPECT_FALSE(b.IsEmpty());

    changes = 0;
    b.Assign(nullptr);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.PCMFormat(), nullptr);

    // An empty source is announced as such.
    a.SetFileName("");
    b.SetFileName(CorpusPath("mp3/mm_fl4.mp1"));
    changes = 0;
    b.Assign(&a);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_GE(changes, 1);
}

// A RIFF WAVE file is decided by its format tag alone, so an MPEG wave file
// whose data the library would refuse still counts; any other file is asked
// of the library.
TEST(IsMpegAudioFile, DecidesWaveFilesByTheirTagAndOthersByTheLibrary) {
    TempDir t;
    const std::string mp3 = ReadFileBytes(CorpusPath("mp3/mm_fl10.mp2"));
    const std::string words = "These are words, not frames.";
    struct Case {
        const char* name;
        std::string path;
        bool mpeg;
    };
    const Case cases[] = {
        {"0x55 wave, words for data", t.file("a.wav", MpegWave(0x55, words)), true},
        {"0x50 wave, words for data", t.file("b.wav", MpegWave(0x50, words)), true},
        {"PCM wave", t.file("c.wav", riff::PcmWave(8000_hz, 1_ch, 8_bit, riff::Ramp(800))), false},
        {"PCM wave holding MPEG frames",
         t.file("d.wav", riff::PcmWave(32000_hz, 2_ch, 16_bit, mp3)), false},
        {"0x55 wave without a data chunk",
         t.file("e.wav",
                riff::Riff(riff::Chunk("fmt ", riff::FmtEx(0x55, 2, 44100, 0, 1, 0, 0, "")))),
         false},
        {"MPEG audio named .wav", t.file("f.wav", mp3), true},
        {"MPEG audio", t.file("g.mp2", mp3), true},
        {"the corpus's MPEG wave file", CorpusPath("wav/mm_mpeglayer3.wav"), true},
        {"text", t.file("h.mp3", words), false},
        {"a folder", t.folder("i.mp3"), false},
        {"a missing file", t / "j.mp3", false},
        {"no name", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsMpegAudioFile(c.path), c.mpeg);
    }
    // The library itself takes neither MPEG wave file with words for data.
    for (const char* name : {"a.wav", "b.wav"}) {
        TMMMpeg m;
        EXPECT_THROW(m.SetFileName(t / name), EMMMpegError) << name;
    }
}

TEST(IsMpegAudioFile, GivesTheLibraryTheDecodeCallback) {
    // A copy of its own, so that no stream the library remembers is reused
    // without counting.
    TempDir t;
    const std::string path =
        t.file("counted.mp3", ReadFileBytes(CorpusPath("mp3/mm_sin1k0db.mp3")));
    std::vector<int> progress;
    auto record = [](int32_t value, void* user) {
        static_cast<std::vector<int>*>(user)->push_back(value);
    };
    EXPECT_TRUE(IsMpegAudioFile(path, record, &progress));
    ASSERT_FALSE(progress.empty());
    EXPECT_GE(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
}

} // namespace
