// sonivue --play through the ALSA default on a desktop sound server
// (PulseAudio, and PipeWire through its PulseAudio service), each test on a
// null sink of its own whose monitor is recorded: the play ends with status
// 0 no later than aplay of the same file on the same sink, and the monitor
// holds what the capture device takes for the same file.

#include "support/SoundServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace soundserver;

namespace {

struct Case {
    const char* name;
    unsigned rate;
    unsigned channels;
    unsigned bits;
    double seconds;
    unsigned sinkRate;
};

// Formats the server takes as they are, and formats it converts.
const Case kCases[] = {
    {"OneSecond", 44100, 2, 16, 1, 44100},
    {"TenSeconds", 44100, 2, 16, 10, 44100},
    {"EightBitMono", 44100, 1, 8, 2, 44100},
    {"FortyEightKilohertz", 48000, 2, 16, 2, 48000},
    {"EightKilohertz", 8000, 2, 16, 2, 44100},
    {"Mono22050", 22050, 1, 16, 2, 44100},
    {"HundredNinetyTwoKilohertz", 192000, 2, 16, 2, 44100},
};

std::string Describe(const Outcome& o) {
    return "status " + std::to_string(o.status) + " after " + std::to_string(o.seconds) +
           " s; stderr: " + o.err;
}

class ServerPlay : public ::testing::TestWithParam<std::tuple<const char*, Case>> {};

TEST_P(ServerPlay, EndsOnTimeWithEverySampleInTheMonitor) {
    const auto& [serverName, c] = GetParam();
    // PipeWire runs all its sinks at one rate at a time, and a change of
    // that rate for another test's sink breaks into a play: there every
    // sink is at 44.1 kHz.
    const unsigned sinkRate = std::string(serverName) == "pipewire" ? 44100 : c.sinkRate;
    const std::optional<Server> server = Find(serverName);
    if (!server)
        GTEST_SKIP() << NoServerReason();
    TempDir dir;
    const std::string wav = dir / "in.wav";
    ASSERT_TRUE(MakeSweep(wav, c.rate, c.channels, c.bits, c.seconds));
    // What the program hands a device, as the sink's format.
    const std::string expected = CapturedAs(wav, sinkRate, dir);
    ASSERT_FALSE(expected.empty());

    TestSink sink(*server, dir, sinkRate);
    ASSERT_TRUE(sink.ok()) << "no null sink on " << serverName;
    Env env = sink.env();
    env.emplace_back("SONIVUE_AUDIO", "default");

    // The monitor puts zeros in place of a stream's first frames: about
    // 20 ms, up to 50 ms on a busy machine (the sink's render-ahead).
    const size_t skip = sinkRate / 20;
    const auto checkHeard = [&](const std::string& recorded) {
        if (sinkRate == c.rate) {
            EXPECT_GE(FindExact(recorded, expected, skip), 0)
                << "the monitor does not hold the played samples after the first 50 ms ("
                << recorded.size() << " bytes recorded, " << expected.size() << " played)";
        } else {
            const Match m = Correlate(recorded, expected, sinkRate, skip);
            EXPECT_GE(m.correlation, 0.99);
            EXPECT_LE(m.longestGapMs, 2u) << "a dropout";
            const double heard = double(m.soundFrames) / sinkRate;
            EXPECT_NEAR(heard, c.seconds, 0.05);
        }
    };

    // aplay, then the program, each while the monitor is recorded. A
    // machine that stalls for a moment (this one is shared) makes one play
    // late: a late play is tried again with aplay beside it, and the program
    // is late only if it is late every time. Every play must be heard whole.
    constexpr int kTries = 3;
    std::string late;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        Outcome aplay;
        {
            MonitorRecording rec(sink, dir);
            ASSERT_TRUE(rec.ok());
            aplay = soundserver::Run({"aplay", "-q", "-D", "default", wav}, env);
        }
        ASSERT_EQ(aplay.status, 0) << Describe(aplay);
        MonitorRecording rec(sink, dir);
        ASSERT_TRUE(rec.ok());
        const Outcome play = soundserver::Run({SonivueProgram(), "--play", wav}, env);
        const std::string recorded = rec.stop();

        ASSERT_EQ(play.status, 0) << Describe(play);
        EXPECT_EQ(play.err, "");
        checkHeard(recorded);
        late += " aplay " + std::to_string(aplay.seconds) + " s, the program " +
                std::to_string(play.seconds) + " s;";
        if (play.seconds <= aplay.seconds * 1.1 + 0.1)
            return;
    }
    ADD_FAILURE() << "the program ended late in " << kTries << " tries:" << late;
}

INSTANTIATE_TEST_SUITE_P(Formats, ServerPlay,
                         ::testing::Combine(::testing::Values("pulse", "pipewire"),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
