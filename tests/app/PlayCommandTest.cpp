// sonivue --play, run as the built program: what it hands the device, its
// messages and its exit status.

#include "audio/mpeg/MMAudio.h"
#include "support/Command.h"
#include "support/MpegCorpus.h"
#include "support/Played.h"
#include "support/Riff.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

struct PlayRun {
    int status;
    std::string err; // standard error
};

// Runs the program with `env` (NAME=VALUE ... as the shell takes them),
// after the shell commands `shell` (each ending with ";").
PlayRun Sonivue(const std::string& env, const std::string& args, const std::string& shell = "") {
    const std::string cmd = shell + "env -u SONIVUE_AUDIO_FAULT " + env + " " +
                            std::string(SONIVUE_BIN_DIR) + "/sonivue " + args + " 2>&1 >/dev/null";
    const CommandResult r = RunCommand(cmd);
    return {r.status, r.out};
}

// The data chunk of a WAV file written by the capture device (a 44-byte header).
std::string CapturedData(const std::string& path) {
    const std::string file = ReadFileBytes(path);
    return file.size() >= 44 ? file.substr(44) : "<no file>";
}

// Two seconds of 16-bit stereo at 8000 samples per second.
std::string Sound() {
    std::string s(2 * 8000 * 4, '\0');
    for (size_t i = 0; i < s.size(); i += 2) {
        const int16_t v = int16_t((i * 37) % 20000 - 10000);
        std::memcpy(&s[i], &v, 2);
    }
    return s;
}

class PlayCommand : public ::testing::Test {
protected:
    static TWaveFormatEx Format() { return Pcm(8000_hz, 2_ch, 16_bit); }
    std::string Capture() const { return "SONIVUE_AUDIO=capture:" + (t_ / "out.wav"); }
    std::string Wave(const std::string& data) const {
        return t_.file("x.wav", riff::PcmWave(8000_hz, 2_ch, 16_bit, data));
    }
    TempDir t_;
};

// The data of the file as it is stored, with the envelope of every start:
// a rise within the first millisecond, the last millisecond silent, and the
// four bytes of silence at the end.
TEST_F(PlayCommand, HandsTheDeviceTheDataOfTheFile) {
    const std::string data = Sound();
    const std::string file = Wave(data);
    const TWaveFormatEx f = Format();
    const struct {
        const char* args;
        int32_t startMs;
        int passes;
        int volume;
    } cases[] = {
        {"", 0, 1, 16384},
        {"--loop 2", 0, 3, 16384},
        {"--start 1000", 1000, 1, 16384},
        {"--start 1500 --loop 1", 1500, 2, 16384},
        {"--volume 8192", 0, 1, 8192},
        {"--volume 32768 --start 3", 3, 1, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const PlayRun r = Sonivue(Capture(), "--play " + file + " " + c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string played = CapturedData(t_ / "out.wav");
        // Where it began, from what it played: within a millisecond of --start.
        const int64_t total = int64_t(data.size()) * c.passes + 4;
        const int64_t from = total - int64_t(played.size());
        EXPECT_NEAR(double(from), played::Bytes(f, c.startMs), f.nAvgBytesPerSec / 1000.0);
        EXPECT_TRUE(played::Played(played, data, from, c.passes, f, 2000, c.volume));
    }
}

// MPEG audio, also inside a wave file, as libmpg123 decodes it.
TEST_F(PlayCommand, PlaysMpegAudioAsLibmpg123DecodesIt) {
    for (const CorpusFile& c : CorpusFiles()) {
        if (c.name != "mp3/mm_he_44khz.mp3" && c.name != "wav/mm_mpeglayer3.wav")
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = CorpusDir() + "/" + c.name;
        const ReferenceDecode ref = Reference(c, ReadFileBytes(path));
        const std::string source(reinterpret_cast<const char*>(ref.pcm.data()), ref.pcm.size() * 2);
        const PlayRun r = Sonivue(Capture(), "--play '" + path + "' --loop 1");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        TWaveFormatEx f{};
        const std::string file = ReadFileBytes(t_ / "out.wav");
        ASSERT_GE(file.size(), 44u);
        std::memcpy(&f, file.data() + 20, 16);
        EXPECT_EQ(+f.nChannels, ref.channels);
        EXPECT_EQ(long(f.nSamplesPerSec), ref.rate);
        TMMAudioFile length; // the length the program goes by
        length.SetFileName(path);
        EXPECT_TRUE(played::Played(file.substr(44), source, 0, 2, f, length.Duration()));
    }
}

// Capturing into the recording that plays, by its name or through a link,
// is refused, and the recording stays as it was.
TEST_F(PlayCommand, TheCaptureFileIsNeverTheRecordingThatPlays) {
    // A wave file, and MPEG audio read by the decoder library, which opens
    // the file itself.
    const std::vector<std::string> sources{
        Wave(Sound()), t_.file("x.mp3", ReadFileBytes(CorpusDir() + "/mp3/mm_he_44khz.mp3"))};
    for (const std::string& source : sources) {
        const std::string before = ReadFileBytes(source);
        ASSERT_FALSE(before.empty());
        const std::string symlink = source + ".symlink", hardlink = source + ".hardlink";
        ASSERT_EQ(::symlink(source.c_str(), symlink.c_str()), 0);
        ASSERT_EQ(::link(source.c_str(), hardlink.c_str()), 0);
        for (const std::string& target : {source, symlink, hardlink}) {
            SCOPED_TRACE(target);
            const PlayRun r = Sonivue("SONIVUE_AUDIO=capture:" + target, "--play " + source);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("The capture file is the file being played"), std::string::npos)
                << r.err;
            EXPECT_TRUE(ReadFileBytes(source) == before);
        }
        struct stat st {};
        EXPECT_TRUE(::lstat(symlink.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    }
}

// A capture goes to a file beside the target, renamed over it when the play
// ends: a capture that fails (here the file size limit stops its writes, as
// a full disk would) leaves an earlier capture as it was, and nothing beside it.
TEST_F(PlayCommand, AnEarlierCaptureIsReplacedWholeOrNotAtAll) {
    const std::string data = Sound();
    const std::string file = Wave(data);
    ASSERT_EQ(Sonivue(Capture(), "--play " + file + " --volume 8192").status, 0);
    const std::string earlier = ReadFileBytes(t_ / "out.wav");
    ASSERT_GT(earlier.size(), data.size());

    const PlayRun failed = Sonivue(Capture(), "--play " + file, "trap '' XFSZ; ulimit -f 16; ");
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(ReadFileBytes(t_ / "out.wav") == earlier);
    EXPECT_EQ(::access((t_ / "out.wav").c_str(), F_OK), 0);
    size_t names = 0;
    for (const auto& e : std::filesystem::directory_iterator(t_.path()))
        names += e.path().filename() != "x.wav" && e.path().filename() != "out.wav";
    EXPECT_EQ(names, 0u) << "a file was left beside the capture";

    ASSERT_EQ(Sonivue(Capture(), "--play " + file).status, 0);
    EXPECT_TRUE(played::Played(CapturedData(t_ / "out.wav"), data, 0, 1, Format(), 2000, 16384));
}

TEST_F(PlayCommand, FilesThatCannotBePlayedExitWithTheReason) {
    const std::string good = Wave(Sound());
    const std::string bad = t_.file("bad.wav", "RIFF....WAVEjunk");
    const std::string empty = t_.file("empty.wav", riff::PcmWave(8000_hz, 2_ch, 16_bit, ""));
    const std::string adpcm =
        t_.file("adpcm.wav", riff::Riff(riff::Chunk("fmt ", riff::Fmt16(2, 1, 8000, 4000, 256, 4)) +
                                        riff::Chunk("data", std::string(1024, '\x11'))));
    ::mkfifo((t_ / "fifo.mp3").c_str(), 0600);
    const struct {
        std::string env, args;
        int status;
        std::string message; // part of standard error
    } cases[] = {
        {Capture(), "--play " + (t_ / "missing.wav"), 1, "missing.wav: No such file or directory"},
        {Capture(), "--play " + bad, 1, "bad.wav: This is not a valid Audiofile"},
        {Capture(), "--play " + (t_ / "fifo.mp3"), 1, "fifo.mp3: This is not a valid Audiofile"},
        {Capture(), "--play " + t_.folder("folder.wav"), 1,
         "folder.wav: This is not a valid Audiofile"},
        {Capture(), "--play " + empty, 1, "empty.wav: This is not a valid Audiofile"},
        // ADPCM without its coefficients: nothing to convert, nothing to play.
        {Capture(), "--play " + adpcm, 1, "adpcm.wav: WaveOutStart:\nUnable to start device"},
        {Capture(), "--play " + good + " --start 2000", 1, "is not before the end"},
        {"SONIVUE_AUDIO=nothing-known", "--play " + good, 1, "SONIVUE_AUDIO"},
        {Capture() + " SONIVUE_AUDIO_FAULT=lost:3", "--play " + good, 1, "x.wav: WaveOut"},
        {Capture(), "--play " + good + " --volume 40000", 2, "--volume takes 0 to 32768"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const PlayRun r = Sonivue(c.env, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace

// An interrupt or a termination request in the middle of a long play ends it
// at once with status 130, whether or not standard error is a terminal
// (without one, nothing but the signal wakes the main thread).
TEST_F(PlayCommand, AnInterruptEndsThePlayAtOnceWithStatus130) {
    const std::string file = Wave(Sound());
    for (const char* signal : {"INT", "TERM"}) {
        SCOPED_TRACE(signal);
        // 200 s of play to the null device, which plays in real time.
        const std::string cmd = "env -u SONIVUE_AUDIO_FAULT SONIVUE_AUDIO=null " +
                                std::string(SONIVUE_BIN_DIR) + "/sonivue --play " + file +
                                " --loop 99 2>/dev/null & p=$!; sleep 0.5; kill -" + signal +
                                " $p; wait $p; echo $?";
        const auto start = std::chrono::steady_clock::now();
        const CommandResult r = RunCommand(cmd);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.out, "130\n");
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}
