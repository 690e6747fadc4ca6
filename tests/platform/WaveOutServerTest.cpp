// The ALSA output on a desktop sound server (PulseAudio) of the test's own:
// a server that comes after the program is found, and an open of the wave
// output opens the PCM (a client of the server) once.

#include "support/Pcm.h"
#include "support/ScopedEnv.h"
#include "support/SoundServer.h"
#include "support/TempDir.h"
#include "support/WaveOutDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <unistd.h>

using namespace platform;
using namespace wotest;

namespace {

// The index of the newest client of the server (pactl itself, asking).
long NewestClient(const soundserver::TestSink& sink) {
    long newest = -1;
    const std::string list = sink.pactl("list short clients");
    for (size_t at = 0; at < list.size();) {
        newest = std::max(newest, std::strtol(list.c_str() + at, nullptr, 10));
        const size_t end = list.find('\n', at);
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return newest;
}

TEST(WaveOutServer, AServerStartedAfterTheFirstLookIsFound) {
    TempDir dir;
    // The default PCM leads to a socket where no server listens yet.
    const std::string socket = dir / "native";
    dir.file("asound.conf", "pcm.!default { type pulse server \"unix:" + socket + "\" }\n");
    dir.file("client.conf", "autospawn = no\n");
    ScopedEnv config("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str());
    ScopedEnv client("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str());
    ScopedEnv server("PULSE_SERVER", nullptr);
    ScopedEnv audio("SONIVUE_AUDIO", "default");
    ScopedEnv faults("SONIVUE_AUDIO_FAULT", nullptr);
    const TWaveFormatEx f = Pcm(44100_hz, 2_ch, 16_bit);

    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    HWAVEOUT dev = nullptr;
    EXPECT_EQ(waveOutOpen(&dev, 0, &f, nullptr, 0, 0), WAVE_ERR_NOTOPENED);
    std::string text;
    ASSERT_EQ(waveOutGetErrorText(WAVE_ERR_NOTOPENED, &text), WAVE_OK);
    EXPECT_EQ(text, "The audio device could not be opened: Connection refused");

    soundserver::OwnServer own("pulse");
    ASSERT_TRUE(own.ok());
    ASSERT_EQ(::symlink(own.server().address.substr(5).c_str(), socket.c_str()), 0);
    Device d(f);
    ASSERT_EQ(d.opened, WAVE_OK);
    Buffers b;
    Queue(d, b.add(Pattern(44100, 1)));
    ASSERT_TRUE(d.reports.waitFor(MM_WOM_DONE, 1));
    EXPECT_EQ(Position(d), 44100u / 4);
}

TEST(WaveOutServer, AFormatQueryAndTheOpenThatFollowsOpenThePcmOnce) {
    const std::optional<soundserver::Server> server = soundserver::Find("pulse");
    if (!server)
        GTEST_SKIP() << soundserver::NoServerReason();
    TempDir dir;
    soundserver::TestSink sink(*server, dir);
    ASSERT_TRUE(sink.ok());
    std::deque<ScopedEnv> env;
    for (const auto& [name, value] : sink.env())
        env.emplace_back(name.c_str(), value.c_str());
    ScopedEnv audio("SONIVUE_AUDIO", "default");
    const TWaveFormatEx f = Pcm(48000_hz, 1_ch, 8_bit);

    const long before = NewestClient(sink);
    ASSERT_EQ(waveOutOpen(nullptr, 0, &f, nullptr, 0, WAVE_FORMAT_QUERY), WAVE_OK);
    WaveOutCaps caps;
    ASSERT_EQ(waveOutGetDevCaps(0, &caps), WAVE_OK);
    EXPECT_NE(caps.formats & WaveFormatMaskBit(48000, 1, 8), 0u);
    {
        Device d(f);
        ASSERT_EQ(d.opened, WAVE_OK);
    }
    // pactl's own connections come before and after ours.
    EXPECT_EQ(NewestClient(sink) - before, 2) << "more than one PCM was opened";
}

} // namespace
