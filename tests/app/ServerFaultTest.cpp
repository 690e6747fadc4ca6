// sonivue --play when the sound server behind the ALSA default is not
// there, stops answering or dies: a clear error and no process left.

#include "support/SoundServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace soundserver;

namespace {

// The ALSA default is pointed at a socket path that nothing listens on, so opening the device
// fails at once. Turning autospawn off matters: the PulseAudio client library could otherwise
// start a server itself and the open might succeed. The error has to carry both the failed call's
// name and ALSA's own reason.
TEST(ServerFault, NoServerSaysTheDeviceCouldNotBeOpenedWithAlsasWords) {
    TempDir dir;
    const std::string socket = dir / "no-server";
    dir.file("asound.conf", "pcm.!default { type pulse server \"unix:" + socket + "\" }\n");
    dir.file("client.conf", "autospawn = no\n");
    const std::string wav = dir / "a.wav";
    ASSERT_TRUE(MakeSweep(wav, 44100, 2, 16, 1));
    const Outcome o = soundserver::Run({SonivueProgram(), "--play", wav},
                                       {{"ALSA_CONFIG_PATH", dir / "asound.conf"},
                                        {"PULSE_CLIENTCONFIG", dir / "client.conf"},
                                        {"PULSE_SERVER", "unix:" + socket},
                                        {"SONIVUE_AUDIO", "default"}},
                                       20);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("WaveOutOpen:"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("The audio device could not be opened: Connection refused"),
              std::string::npos)
        << o.err;
}

// SIGSTOP leaves the server process and its connections in place but silent, so the player can
// only notice by time; SIGKILL ends the process, and the system closes its connections.
struct Fault {
    const char* server;
    int signal;
};

class ServerFault : public ::testing::TestWithParam<Fault> {};

// The stall watch gives a device that takes nothing 3 s and its buffer.
TEST_P(ServerFault, AServerThatStopsAnsweringIsReportedWithinTheStallTime) {
    const Fault f = GetParam();
    // The signal goes to this process, so the server must be the test's own and not one the user
    // is listening through.
    OwnServer own(f.server);
    ASSERT_TRUE(own.ok()) << "no " << f.server << " server of the test's own";
    TempDir dir;
    TestSink sink(own.server(), dir);
    ASSERT_TRUE(sink.ok());
    const std::string wav = dir / "a.wav";
    ASSERT_TRUE(MakeSweep(wav, 44100, 2, 16, 20));
    Env env = sink.env();
    env.emplace_back("SONIVUE_AUDIO", "default");
    const Started play = Start({SonivueProgram(), "--play", wav}, env);
    // Lets playback get going first, so that the fault strikes a running play and not the opening
    // of the device.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(::kill(own.pid(), f.signal), 0);
    const auto signalled = std::chrono::steady_clock::now();
    // The clock runs from the signal until the player has ended, so the time measured includes its
    // exit as well as its error message.
    const Outcome o = Wait(play, 30);
    const double after =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    ::kill(own.pid(), SIGCONT); // so that the test's sink can go
    // A status of -1 is reported as a play that had to be killed, which tells a hang from a wrong
    // exit code.
    EXPECT_EQ(o.status, 1) << "the play " << (o.status == -1 ? "was killed" : "ended") << "; "
                           << o.err;
    EXPECT_NE(o.err.find("WaveOut"), std::string::npos) << o.err;
    // 6 s leaves room for the 3 s of the stall watch, the buffer and the exit.
    EXPECT_LT(after, 6.0) << "reported " << after << " s after the server stopped answering";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerFault,
                         ::testing::Values(Fault{"pulse", SIGSTOP}, Fault{"pulse", SIGKILL},
                                           Fault{"pipewire", SIGSTOP}, Fault{"pipewire", SIGKILL}),
                         [](const auto& info) {
                             // Builds names such as pulse_Stopped and pipewire_Killed. GoogleTest
                             // needs them unique and made of letters, digits and underscores, so a
                             // new server string must keep to that.
                             return std::string(info.param.server) +
                                    (info.param.signal == SIGSTOP ? "_Stopped" : "_Killed");
                         });

} // namespace
