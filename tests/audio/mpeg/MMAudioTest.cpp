// The audio file source pulled by a chain end in the test's own thread: how
// it takes a file name, its position, the envelope of volume, panning and
// fades, the end of the data, looping and the closing tail.

#include "audio/mpeg/MMAudio.h"
#include "MpegTestSupport.h"
#include "support/BadInput.h"
#include "support/MpegCorpus.h"
#include "support/Played.h"
#include "support/Reference.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kBuffer = 2048;

// `frames` frames of 16-bit stereo: the left channel counts up, the right
// one down, never silent.
std::string Stereo16(size_t frames) {
    std::string s(frames * 4, '\0');
    for (size_t i = 0; i < frames; ++i) {
        const int16_t l = int16_t(1000 + (i * 7) % 20000);
        const int16_t r = int16_t(-1000 - int(i * 5) % 20000);
        std::memcpy(&s[4 * i], &l, 2);
        std::memcpy(&s[4 * i + 2], &r, 2);
    }
    return s;
}

// `frames` frames of 8-bit mono away from silence.
std::string Mono8(size_t frames) {
    std::string s(frames, '\0');
    for (size_t i = 0; i < frames; ++i)
        s[i] = char(i % 2 ? 200 : 40);
    return s;
}

int16_t At16(const std::string& data, size_t sample) {
    int16_t v;
    std::memcpy(&v, data.data() + 2 * sample, 2);
    return v;
}

class AudioFile : public ::testing::Test {
protected:
    void SetUp() override { player_.SetOutput(&end_); }

    // A 16-bit stereo wave file of `seconds` at 8000 Hz; its data in `data`.
    std::string StereoWave(const std::string& name, double seconds, std::string* data = nullptr) {
        const std::string d = Stereo16(size_t(seconds * 8000));
        if (data)
            *data = d;
        return dir_.file(name, riff::PcmWave(8000_hz, 2_ch, 16_bit, d));
    }

    void Open() {
        end_.SetBufferSize(kBuffer);
        end_.Opened();
        end_.Started();
    }
    void Shut() {
        end_.Stopped();
        end_.Closed();
    }

    TempDir dir_;
    TMMAudioFile player_;
    PullSink end_;
};

TEST_F(AudioFile, TakesAFileNameOnceAndClosesTheOldFileForAnyOther) {
    const std::string a = StereoWave("a.wav", 2);
    const std::string b = StereoWave("b.wav", 1);
    int changes = 0;
    player_.OnChange = [&](TMMPersistent* sender) {
        EXPECT_EQ(sender, &player_);
        ++changes;
    };
    player_.SetFileName(a);
    EXPECT_EQ(player_.FileName(), a);
    EXPECT_EQ(player_.Duration(), 2000);
    EXPECT_EQ(player_.FileType(), ftWave);
    EXPECT_EQ(player_.Converter()->GetInput(), player_.WaveFile());
    EXPECT_GT(changes, 0);
    ASSERT_NE(end_.GetWaveFormat(), nullptr);
    EXPECT_EQ(+end_.GetWaveFormat()->nChannels, 2);

    // The same name again keeps the file as it stands, position and all.
    player_.SetPosition(700);
    changes = 0;
    player_.SetFileName(a);
    EXPECT_EQ(player_.Position(), 700);
    EXPECT_EQ(changes, 0);

    ::mkfifo((dir_ / "fifo.wav").c_str(), 0600);
    const struct {
        const char* what;
        std::string name;
        bool raises;
    } cases[] = {
        {"another file", b, false},
        {"a missing file", dir_ / "missing.wav", false},
        {"an empty name", "", false},
        {"a file of neither kind", dir_.file("junk.wav", "RIFF....WAVEjunk"), true},
        {"a FIFO, never opened for reading", dir_ / "fifo.wav", true},
        {"a folder", dir_.folder("folder.wav"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        player_.SetFileName(a);
        ASSERT_EQ(player_.Duration(), 2000);
        if (c.raises) {
            try {
                player_.SetFileName(c.name);
                ADD_FAILURE() << "no error";
            } catch (const EMMAudioError& e) {
                EXPECT_STREQ(e.what(), "This is not a valid Audiofile");
            }
        } else {
            player_.SetFileName(c.name);
        }
        const bool other = c.name == b;
        EXPECT_EQ(player_.Duration(), other ? 1000 : 0);
        EXPECT_EQ(player_.FileName(), other ? b : "");
        EXPECT_EQ(player_.Position(), other ? 0 : -1);
        EXPECT_EQ(end_.GetWaveFormat() != nullptr, other);
    }
    player_.Close();
    EXPECT_EQ(player_.Duration(), 0);
    EXPECT_EQ(player_.FileName(), "");
    EXPECT_EQ(player_.Position(), -1); // nothing loaded
}

// A wave file of MPEG data is the decoder's: never read as wave data.
// Entries named like recordings that are no regular files: none is opened
// for reading (a FIFO would wait for a writer, /dev/zero never ends), each
// leaves no file, and the file before is closed.
TEST_F(AudioFile, EntriesThatAreNoRegularFilesLeaveNoFile) {
    const std::string a = StereoWave("a.wav", 2);
    for (const char* ext : {"wav", "mp3"}) {
        TempDir special;
        for (const badinput::SpecialFile& f : badinput::MakeSpecialFiles(special.path(), ext)) {
            SCOPED_TRACE(f.path);
            player_.SetFileName(a);
            ASSERT_EQ(player_.Duration(), 2000);
            try {
                player_.SetFileName(f.path);
            } catch (const EMMAudioError& e) {
                EXPECT_STREQ(e.what(), "This is not a valid Audiofile");
            }
            EXPECT_EQ(player_.Duration(), 0);
            EXPECT_EQ(player_.FileName(), "");
            EXPECT_EQ(player_.Position(), -1);
            EXPECT_EQ(end_.GetWaveFormat(), nullptr);
        }
    }
}

TEST_F(AudioFile, AnMpegWaveFileGoesToTheDecoder) {
    const std::string words = dir_.file("words.wav", MpegWave(0x55, std::string(4000, 'w')));
    try {
        player_.SetFileName(words);
    } catch (const EMMMpegError&) {
        // The decoder may refuse a stream without frames with its own error.
    }
    EXPECT_EQ(player_.WaveFile()->Wave()->FileName(), "");
    EXPECT_NE(player_.Converter()->GetInput(), player_.WaveFile());
    EXPECT_EQ(player_.Duration(), 0);

    const std::string frames = ReadFileBytes(CorpusDir() + "/mp3/mm_sin1k0db.mp3");
    const std::string wave = dir_.file("frames.wav", MpegWave(0x55, frames));
    player_.SetFileName(wave);
    EXPECT_EQ(player_.FileType(), ftMpeg);
    EXPECT_EQ(player_.FileName(), wave);
    EXPECT_EQ(player_.WaveFile()->Wave()->FileName(), "");
    EXPECT_GT(player_.Duration(), 8000);
    EXPECT_EQ(end_.GetWaveFormat()->wBitsPerSample, 16);
}

TEST_F(AudioFile, PositionStopsAtTheEndAndPassesAnythingBelowOn) {
    EXPECT_EQ(player_.Position(), -1);
    player_.SetPosition(500); // nothing loaded: nothing to move
    EXPECT_EQ(player_.Position(), -1);
    player_.SetFileName(StereoWave("a.wav", 2));
    const struct { int32_t set, read; } cases[] = {{1000000, 2000}, {1250, 1250}, {0, 0}, {-5, -5}};
    for (const auto& c : cases) {
        player_.SetPosition(c.set);
        EXPECT_EQ(player_.Position(), c.read) << c.set;
    }
}

// The default envelope: a rise from silence within the first millisecond of
// every start, the volume, the last millisecond silent; then a buffer of its
// own with the four bytes of the tail, and nothing more.
TEST_F(AudioFile, PlaysTheDataWithAMillisecondRiseASilentLastMillisecondAndATail) {
    std::string data;
    player_.SetFileName(StereoWave("a.wav", 1, &data));
    const TWaveFormatEx f = *end_.GetWaveFormat();
    for (const int32_t start : {0, 300}) {
        SCOPED_TRACE(start);
        player_.SetPosition(start);
        Open();
        const PullSink::Play play = end_.drain(kBuffer);
        const std::string last = end_.pull(kBuffer).data;
        Shut();
        EXPECT_TRUE(play.ended);
        ASSERT_GE(play.data.size(), 4u);
        EXPECT_EQ(play.data.substr(play.data.size() - 4), std::string(4, '\0'));
        EXPECT_EQ(last, "") << "nothing after the tail";
        const int64_t from = played::Bytes(f, start);
        EXPECT_TRUE(played::Played(play.data, data, from, 1, f, 1000));
        // The rise: the first frame silent, then growing to the sample.
        const std::string body = play.data.substr(0, 64);
        EXPECT_EQ(At16(body, 0), 0);
        EXPECT_LT(std::abs(At16(body, 2)), std::abs(At16(data, size_t(from / 2) + 2)));
        // The last millisecond: 8 frames at 8000 Hz.
        const std::string end = play.data.substr(play.data.size() - 4 - 32, 32);
        EXPECT_EQ(end, std::string(32, '\0'));
    }
}

TEST_F(AudioFile, VolumeAndPanningAreClampedAndSplitBetweenTheChannels) {
    std::string data;
    player_.SetFileName(StereoWave("a.wav", 0.5, &data));
    const struct {
        int32_t volume, panning;
        int32_t storedVolume, storedPanning;
        int left, right; // gains of the samples
    } cases[] = {
        {16384, 0, 16384, 0, 16384, 16384},
        {40000, 0, 32768, 0, 32768, 32768},
        {-3, 0, 0, 0, 0, 0},
        {16384, 16384, 16384, 16384, 8192, 16384},
        {16384, -16384, 16384, -16384, 16384, 8192},
        {8000, 40000, 8000, 32768, 0, 8000},
        {8000, -32768, 8000, -32768, 8000, 0},
    };
    const TWaveFormatEx f = *end_.GetWaveFormat();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " " << c.panning);
        player_.SetVolume(c.volume);
        player_.SetPanning(c.panning);
        EXPECT_EQ(player_.Volume(), c.storedVolume);
        EXPECT_EQ(player_.Panning(), c.storedPanning);
        Open();
        const std::string got = end_.drain(kBuffer).data;
        Shut();
        ASSERT_EQ(got.size(), data.size() + 4);
        // Past the rise, before the last millisecond.
        for (size_t s = 2 * 16; s < 2 * 3000; s += 2) {
            ASSERT_EQ(At16(got, s), played::Scaled(f, At16(data, s), c.left)) << s;
            ASSERT_EQ(At16(got, s + 1), played::Scaled(f, At16(data, s + 1), c.right)) << s;
        }
    }
}

TEST_F(AudioFile, AVolumeChangedWhilePlayingAppliesFromTheNextBuffer) {
    std::string data;
    player_.SetFileName(StereoWave("a.wav", 1, &data));
    Open();
    const std::string first = end_.pull(kBuffer).data;
    player_.SetVolume(8192);
    const std::string second = end_.pull(kBuffer).data;
    Shut();
    ASSERT_EQ(second.size(), size_t(kBuffer));
    const TWaveFormatEx f = *end_.GetWaveFormat();
    for (size_t s = 0; s < kBuffer / 2; ++s)
        ASSERT_EQ(At16(second, s), played::Scaled(f, At16(data, kBuffer / 2 + s), 8192)) << s;
}

// Looping: the buffer with the last data of a pass says that more follows,
// carries the wrap, and the next one starts again at 0 with a new rise. A
// position at the very end makes the same call deliver the new pass.
TEST_F(AudioFile, LoopingRestartsAtTheStartInTheSameCall) {
    std::string data;
    player_.SetFileName(StereoWave("a.wav", 0.3, &data));
    const TWaveFormatEx f = *end_.GetWaveFormat();
    end_.loop(0);
    Open();
    std::string all;
    int wraps = 0;
    for (int i = 0; i < 100 && wraps < 3; ++i) {
        const PullSink::Load p = end_.pull(kBuffer);
        ASSERT_TRUE(p.more) << "an endless loop never ends";
        ASSERT_GT(p.bytes, 0);
        all += p.data;
        if (p.wrapped) {
            ++wraps;
            EXPECT_LT(player_.Position(), 300);
        }
    }
    ASSERT_EQ(wraps, 3);
    ASSERT_EQ(all.size(), 3 * data.size());
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_TRUE(played::PassMatches(all.substr(size_t(pass) * data.size(), data.size()), data,
                                        0, f, 300))
            << pass;
    Shut();

    // Started at the end: no data left in this pass, the buffer begins the next.
    player_.SetPosition(300);
    Open();
    const PullSink::Load p = end_.pull(kBuffer);
    Shut();
    EXPECT_TRUE(p.more);
    EXPECT_TRUE(p.wrapped);
    EXPECT_TRUE(played::PassMatches(p.data, data, 0, f, 300));

    // A counted loop: three passes, then the tail.
    end_.loop(2);
    player_.SetPosition(0);
    Open();
    const PullSink::Play counted = end_.drain(kBuffer);
    Shut();
    EXPECT_EQ(counted.wrapped, 2);
    EXPECT_TRUE(played::Played(counted.data, data, 0, 3, f, 300));
}

// The tail is silence in the delivered format, also after a fade-out.
TEST_F(AudioFile, TheTailIsSilenceOfTheFormat) {
    const std::string eight = dir_.file("8.wav", riff::PcmWave(8000_hz, 1_ch, 8_bit, Mono8(4000)));
    const std::string sixteen = StereoWave("16.wav", 0.5);
    const struct {
        std::string file;
        bool fadeOut;
        char silence;
    } cases[] = {
        {eight, false, char(128)},
        {eight, true, char(128)},
        {sixteen, false, 0},
        {sixteen, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << (c.fadeOut ? " with a fade-out" : ""));
        player_.SetFileName(c.file);
        player_.SetPosition(0);
        Open();
        std::string all = end_.pull(kBuffer).data;
        if (c.fadeOut)
            player_.FadeOut(50);
        const PullSink::Play rest = end_.drain(kBuffer);
        Shut();
        all += rest.data;
        ASSERT_GE(all.size(), 4u);
        EXPECT_EQ(all.substr(all.size() - 4), std::string(4, c.silence));
        if (c.fadeOut) {
            // Ended about 50 ms after the buffer it was asked in.
            EXPECT_LT(all.size(), size_t(kBuffer) + size_t(end_.GetWaveFormat()->nAvgBytesPerSec));
        }
    }
}

// A fade-out from where the delivery stands: down to silence over its
// length, then the data ends, looping or not; the next play has the old
// settings.
TEST_F(AudioFile, FadeOutEndsThePlayAndIsForgottenWhenItStops) {
    std::string data;
    player_.SetFileName(StereoWave("a.wav", 2, &data));
    const TWaveFormatEx f = *end_.GetWaveFormat();
    end_.loop(0);
    Open();
    std::string all = end_.pull(kBuffer).data;
    player_.FadeOut(100);
    player_.FadeOut(200); // a second one keeps the settings of before the first
    const PullSink::Play rest = end_.drain(kBuffer);
    Shut();
    all += rest.data;
    EXPECT_TRUE(rest.ended);
    EXPECT_EQ(rest.wrapped, 0);
    const int64_t fadeFrom = kBuffer;
    const int64_t fadeTo = fadeFrom + played::Bytes(f, 200);
    ASSERT_GE(all.size(), size_t(fadeTo) + 4);
    ASSERT_LE(all.size(), size_t(fadeTo + kBuffer) + 4);
    // Falling: each channel's gain only goes down; silent at the end.
    EXPECT_EQ(At16(all, size_t(fadeFrom / 2)), At16(data, size_t(fadeFrom / 2)));
    for (int64_t b = fadeTo; b + 4 <= int64_t(all.size()); b += 2)
        ASSERT_EQ(At16(all, size_t(b / 2)), 0) << b;

    // Stopped: the next play runs to the end of the file again.
    end_.loop(-1);
    player_.SetPosition(0);
    Open();
    const PullSink::Play again = end_.drain(kBuffer);
    Shut();
    EXPECT_TRUE(played::Played(again.data, data, 0, 1, f, 2000));
}

TEST_F(AudioFile, FadesSetInAdvanceShapeTheStartAndTheEnd) {
    std::string data;
    player_.SetFileName(StereoWave("a.wav", 1, &data));
    player_.SetFades(200, 300);
    Open();
    const std::string got = end_.drain(kBuffer).data;
    Shut();
    ASSERT_EQ(got.size(), data.size() + 4);
    // 200 ms of rise, 300 ms of fall towards the end of the file.
    auto gain = [&](size_t frame) { return double(At16(got, 2 * frame)) / At16(data, 2 * frame); };
    EXPECT_NEAR(gain(800), 0.5, 0.02); // 100 ms in
    EXPECT_NEAR(gain(1700), 1.0, 0.001);
    EXPECT_NEAR(gain(5000), 1.0, 0.001);
    EXPECT_NEAR(gain(6800), 0.5, 0.02); // half way down
    EXPECT_LT(gain(7990), 0.01);        // down to silence at the end
}

// A position set while playing (the output paused) goes on from there with
// a new rise; set while the chain is open but stopped it is where the next
// start begins.
TEST_F(AudioFile, ASeekMovesTheDeliveryWithANewRise) {
    std::string data;
    player_.SetFileName(StereoWave("a.wav", 2, &data));
    const TWaveFormatEx f = *end_.GetWaveFormat();
    Open();
    const std::string first = end_.pull(kBuffer).data;
    EXPECT_EQ(player_.Position(), 64); // 2048 bytes at 32000 a second
    player_.SetPosition(1500);
    EXPECT_EQ(player_.Position(), 1500);
    const PullSink::Play rest = end_.drain(kBuffer);
    EXPECT_TRUE(played::Played(rest.data, data, played::Bytes(f, 1500), 1, f, 2000));
    end_.Stopped();
    player_.SetPosition(1000);
    end_.Started();
    const PullSink::Play restarted = end_.drain(kBuffer);
    end_.Closed();
    EXPECT_TRUE(played::Played(restarted.data, data, played::Bytes(f, 1000), 1, f, 2000));
}

TEST_F(AudioFile, ADisabledFileDeliversSilence) {
    player_.SetFileName(StereoWave("a.wav", 1));
    player_.SetEnabled(false);
    EXPECT_FALSE(player_.WaveFile()->Enabled());
    EXPECT_FALSE(player_.MpegFile()->Enabled());
    Open();
    const PullSink::Load p = end_.pull(kBuffer);
    Shut();
    EXPECT_TRUE(p.more);
    EXPECT_EQ(p.data, std::string(kBuffer, '\0'));
}

// MPEG audio is positioned to the sample, not to the frame.
TEST_F(AudioFile, AnMpegPositionIsExactToTheSample) {
    CorpusFile file;
    for (const CorpusFile& c : CorpusFiles())
        if (c.name == "mp3/mm_sin1k0db.mp3")
            file = c;
    const std::string path = CorpusDir() + "/" + file.name;
    const ReferenceDecode ref = Reference(file, ReadFileBytes(path));
    const std::string source(reinterpret_cast<const char*>(ref.pcm.data()), ref.pcm.size() * 2);
    player_.SetFileName(path);
    ASSERT_EQ(player_.FileType(), ftMpeg);
    const TWaveFormatEx f = *end_.GetWaveFormat();
    for (const int32_t ms : {1234, 13, 5000}) {
        SCOPED_TRACE(ms);
        player_.SetPosition(ms);
        EXPECT_NEAR(player_.Position(), ms, 1);
        Open();
        const PullSink::Play play = end_.drain(kBuffer);
        Shut();
        const int64_t from = played::StartOf(play.data, source);
        EXPECT_NEAR(double(from), double(ms) * f.nAvgBytesPerSec / 1000, f.nBlockAlign);
        EXPECT_TRUE(played::Played(play.data, source, from, 1, f, player_.Duration()));
    }
}

} // namespace

// A µ-law file that states a data rate of 8000 bytes a second for samples at
// 5952 Hz: its length follows the stated rate, the delivery runs longer.
// While it plays the position never reads beyond the length.
TEST_F(AudioFile, APositionWhilePlayingNeverPassesTheLength) {
    const std::string body = riff::Chunk("fmt ", riff::Fmt16(7, 1, 5952, 8000, 1, 8)) +
                             riff::Chunk("data", std::string(4000, '\x55'));
    player_.SetFileName(dir_.file("mulaw.wav", riff::Riff(body)));
    const int32_t length = player_.Duration();
    ASSERT_GT(length, 0);
    Open();
    for (int i = 0; i < 100; ++i) {
        const PullSink::Load p = end_.pull(kBuffer);
        EXPECT_LE(player_.Position(), length) << "after buffer " << i;
        if (!p.more)
            break;
    }
    Shut();
}

// A wave file states a block alignment of 3 for 8-bit stereo, and bytes that
// are no chunk follow its data (read as data): the delivery never splits a
// sample frame of the format played, wherever it starts.
TEST_F(AudioFile, TheDeliveryIsInWholeFramesWhateverTheFileStates) {
    std::string data(200, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(0x80 + i % 50);
    const std::string body = riff::Chunk("fmt ", riff::Fmt16(1, 2, 48000, 96000, 3, 8)) +
                             riff::Chunk("data", data) + std::string(13, 'z');
    const std::string file = dir_.file("odd.wav", riff::Riff(body, "WAVE", 0x7a00ec));
    for (const int32_t at : {0, 1}) {
        SCOPED_TRACE(at);
        player_.SetFileName("");
        player_.SetFileName(file);
        const TWaveFormatEx f = *end_.GetWaveFormat();
        Open();
        player_.SetPosition(at);
        // Every buffer holds whole frames (the tail's four bytes too, at two
        // bytes a frame).
        for (int i = 0; i < 10; ++i) {
            const PullSink::Load p = end_.pull(kBuffer);
            EXPECT_EQ(p.bytes % f.nBlockAlign, 0) << "buffer " << i << ": " << p.bytes;
            if (!p.more)
                break;
        }
        Shut();
    }
}
