// sonivue --play, run as the built program: what it hands the device, its
// messages and its exit status.

#include "audio/wave/RiffFixture.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace {

struct PlayRun {
    int status;
    std::string err; // standard error
};

// Runs the program with `env` (NAME=VALUE ... as the shell takes them).
PlayRun Sonivue(const std::string& env, const std::string& args) {
    const std::string cmd = "env -u SONIVUE_AUDIO_FAULT " + env + " " +
                            std::string(SONIVUE_BIN_DIR) + "/sonivue " + args + " 2>&1 >/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    PlayRun r{-1, {}};
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.err.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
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
    std::string Capture() const { return "SONIVUE_AUDIO=capture:" + (t_ / "out.wav"); }
    std::string Wave(const std::string& data) const {
        return t_.file("x.wav", riff::PcmWave(2, 8000, 16, data));
    }
    TempDir t_;
};

TEST_F(PlayCommand, HandsTheDeviceExactlyTheDataOfTheFile) {
    const std::string data = Sound();
    const std::string file = Wave(data);
    const struct {
        const char* args;
        std::string expected;
    } cases[] = {
        {"", data},
        {"--loop 2", data + data + data},
        {"--start 1000", data.substr(8000 * 4)},
        {"--start 1500 --loop 1", data.substr(12000 * 4) + data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const PlayRun r = Sonivue(Capture(), "--play " + file + " " + c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(CapturedData(t_ / "out.wav") == c.expected) << "other bytes were played";
    }
}

TEST_F(PlayCommand, VolumeScalesTheSamples) {
    const std::string data = Sound();
    const PlayRun r = Sonivue(Capture(), "--play " + Wave(data) + " --volume 8192");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string played = CapturedData(t_ / "out.wav");
    ASSERT_EQ(played.size(), data.size());
    for (size_t i = 0; i < data.size(); i += 2) {
        int16_t in, out;
        std::memcpy(&in, &data[i], 2);
        std::memcpy(&out, &played[i], 2);
        ASSERT_EQ(out, in / 2) << i;
    }
}

TEST_F(PlayCommand, FilesThatCannotBePlayedExitWithTheReason) {
    const std::string good = Wave(Sound());
    const std::string bad = t_.file("bad.wav", "RIFF....WAVEjunk");
    const std::string empty = t_.file("empty.wav", riff::PcmWave(2, 8000, 16, ""));
    const std::string adpcm =
        t_.file("adpcm.wav", riff::Riff(riff::Chunk("fmt ", riff::Fmt16(2, 1, 8000, 4000, 256, 4)) +
                                        riff::Chunk("data", std::string(1024, '\x11'))));
    const struct {
        std::string env, args;
        int status;
        std::string message; // part of standard error
    } cases[] = {
        {Capture(), "--play " + (t_ / "missing.wav"), 1, "missing.wav: Error reading wave file"},
        {Capture(), "--play " + bad, 1, "bad.wav: Invalid wave file..."},
        {Capture(), "--play " + empty, 1, "empty.wav: WaveOutStart:\nUnable to start device"},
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
