#pragma once
// Playing through a desktop sound server in tests: the private PulseAudio
// and PipeWire servers that tests/sound-servers starts (scripts/test starts
// them and names their folder in SONIVUE_TEST_SOUND_SERVERS), a null sink of
// a test's own on one of them with the ALSA default routed to it, a
// recording of that sink's monitor, programs run against it, and the
// comparison of what the monitor heard with what was played.

#include "support/TempDir.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace soundserver {

struct Server {
    std::string name;         // "pulse", "pipewire"
    std::string address;      // for PULSE_SERVER
    std::string clientConfig; // for PULSE_CLIENTCONFIG: never spawns a server
    std::string folder;       // where tests/sound-servers keeps it
};

// The running private servers; none when SONIVUE_TEST_SOUND_SERVERS is not set.
std::vector<Server> Servers();
// The server called `name`, if it runs.
std::optional<Server> Find(const std::string& name);
// Why there is no server, for GTEST_SKIP.
std::string NoServerReason();

using Env = std::vector<std::pair<std::string, std::string>>;

// A server of a test's own (started with tests/sound-servers), for tests
// that stop or kill it; stopped with the object.
class OwnServer {
public:
    explicit OwnServer(const std::string& name);
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;
    bool ok() const { return server_.has_value(); }
    const Server& server() const { return *server_; }
    // The server's own process (PulseAudio's daemon; PipeWire's PulseAudio service).
    pid_t pid() const { return pid_; }

private:
    std::string top_;
    std::optional<Server> server_;
    pid_t pid_ = -1;
};

// A null sink of the test's own on `server`, at `rate` s16 stereo, and an
// ALSA configuration in `dir` whose default PCM plays to it (the machine's
// own ALSA configuration is not read). The sink goes with the object.
class TestSink {
public:
    TestSink(const Server& server, const TempDir& dir, unsigned rate = 44100);
    ~TestSink();
    TestSink(const TestSink&) = delete;
    TestSink& operator=(const TestSink&) = delete;

    bool ok() const { return module_ >= 0; }
    const std::string& name() const { return name_; }
    unsigned rate() const { return rate_; }
    const Server& server() const { return server_; }
    // ALSA_CONFIG_PATH, PULSE_SERVER and PULSE_CLIENTCONFIG for a client of the sink.
    Env env() const;
    // Runs pactl with the sink's server; its standard output.
    std::string pactl(const std::string& args) const;

private:
    Server server_;
    unsigned rate_;
    std::string name_;
    std::string alsaConfig_;
    long module_ = -1;
};

// Records the monitor of a sink (s16 stereo at the sink's rate) from the
// constructor until stop(). On PulseAudio the monitor delivers only while
// the sink plays, and a stream that starts on an idle sink loses its first
// part there; so silence plays to the sink while it records (it adds
// nothing to what is heard), and the recorder asks for a short latency,
// which keeps the part that a new stream loses to the sink's render-ahead
// short. PipeWire loses nothing at a start but, on a busy machine, fills
// gaps of its short cycles with silence: there the recorder asks for 100 ms.
class MonitorRecording {
public:
    MonitorRecording(const TestSink& sink, const TempDir& dir);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;
    // Whether the recorder is connected.
    bool ok() const { return pid_ > 0; }
    // Ends the recording after letting `tailMs` more come; the recorded bytes.
    std::string stop(int tailMs = 300);

private:
    std::string path_;
    pid_t pid_ = -1;
    pid_t silence_ = -1; // plays silence to the sink while recording
};

struct Outcome {
    int status = -1; // exit status, -1 when it did not exit by itself
    double seconds = 0;
    std::string err; // standard error
};

// A program started by Start, waited for by Wait.
struct Started {
    pid_t pid = -1;
    std::string errPath;
    double startedAt = 0; // steady clock, seconds
};
// Starts `argv` (argv[0] found on PATH) with `env` added to this process's
// environment (an empty value unsets), standard output to /dev/null.
Started Start(const std::vector<std::string>& argv, const Env& env);
// Waits for it to end, killing it after `limitSeconds` from its start.
Outcome Wait(const Started& run, double limitSeconds = 60);
// Start and Wait.
Outcome Run(const std::vector<std::string>& argv, const Env& env, double limitSeconds = 60);
// The built program.
std::string SonivueProgram();

// Writes a WAV file of two sweeps (one per channel, or mixed for mono)
// with sox; whether it was made.
bool MakeSweep(const std::string& path, unsigned rate, unsigned channels, unsigned bits,
               double seconds);
// What the program hands a device for `wav` (its capture device, in `dir`),
// as raw s16 stereo at `rate` (converted by sox); empty when it failed.
std::string CapturedAs(const std::string& wav, unsigned rate, const TempDir& dir);

// Samples of s16 stereo raw data.
std::vector<int16_t> Samples(const std::string& raw);

// Where `expected` (s16 stereo, from its frame `skipFrames` on) stands in
// `recorded` sample for sample: the frame of `recorded` where its frame
// `skipFrames` lies, or -1 when not found whole.
long FindExact(const std::string& recorded, const std::string& expected, size_t skipFrames);

struct Match {
    long offset = -1;        // frame of `recorded` where `expected` starts
    double correlation = 0;  // normalised, over the whole of `expected`
    size_t longestGapMs = 0; // longest run of silence in `recorded` within the sound
    size_t soundFrames = 0;  // frames from the first to the last sound in `recorded`
};
// Aligns `expected` with `recorded` (both s16 stereo at one rate) by cross
// correlation and measures how alike they are there, from `skipFrames`
// after the start of the sound on.
Match Correlate(const std::string& recorded, const std::string& expected, unsigned rate,
                size_t skipFrames);

} // namespace soundserver
