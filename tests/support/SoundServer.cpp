/*
 * Tests are served by child processes: pactl, pacat, parec, sox and the built program are started
 * here, and what comes back is their output text, their files and their exit statuses. A test
 * takes a Server, puts a TestSink on it, opens a MonitorRecording, runs the program with the
 * sink's env() and then stops the recording for its bytes. FindExact and Correlate compare those
 * bytes with the expected audio. Raw audio here is 16-bit stereo, so a frame is 4 bytes. Failures
 * show as -1, empty text or ok() being false, so each step must be checked before the next.
 */
#include "support/SoundServer.h"

#include "support/Command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace soundserver {

namespace {

using Clock = std::chrono::steady_clock;

std::string Trim(std::string s) {
    // Only the end is trimmed. A newline left on the address would become part of the socket path
    // in Servers(), and the server would look absent.
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

bool IsSocket(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a socket counts too. This looks at the file only; no
    // connection is tried.
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Starts `argv` with its output going to `outPath` (empty: /dev/null) and
// its standard error to `errPath` (empty: /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, const Env& env, const std::string& outPath,
            const std::string& errPath) {
    // args and envp hold bare pointers into argv and envs, so both must stay alive and unchanged
    // until posix_spawnp has returned.
    std::vector<std::string> envs = EnvironmentWith(env);
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // Both arrays end with a null pointer, which is how posix_spawnp finds their length.
    args.push_back(nullptr);
    for (std::string& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Truncating matters to MonitorRecording, which judges progress by the file's size: bytes of
    // an earlier run would count as sound already recorded.
    posix_spawn_file_actions_addopen(&fa, 1, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawnp returns an error number, and pid may hold anything after a failure. Callers
    // test for pid > 0, so it is put back to -1.
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Tells apart the sinks of one process; the process id in the sink name tells apart test programs
// sharing a server.
std::atomic<unsigned> gSinks{0};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        // Without a further newline, find gives npos and the minimum makes the end of the text the
        // end of the line. So "a\nb" and "a\nb\n" both give two lines, while an empty line in the
        // middle is kept.
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Column `n` of a line of pactl's short lists (separated by tabs).
std::string Column(const std::string& line, size_t n) {
    // For column 1 of "7\tmon\tx", at moves to 2, the next tab is at 5, and 3 characters are
    // taken: "mon". In the last column the missing tab makes the length huge, which substr cuts to
    // the end of the line. A line with too few columns gives an empty string.
    size_t at = 0;
    for (size_t i = 0; i < n && at != std::string::npos; ++i) {
        at = line.find('\t', at);
        if (at != std::string::npos)
            ++at;
    }
    if (at == std::string::npos)
        return {};
    return line.substr(at, line.find('\t', at) - at);
}

} // namespace

std::vector<Server> Servers() {
    std::vector<Server> list;
    const char* top = std::getenv("SONIVUE_TEST_SOUND_SERVERS");
    if (!top || !*top)
        return list;
    for (const char* name : {"pulse", "pipewire"}) {
        Server s;
        s.name = name;
        s.folder = std::string(top) + "/" + name;
        s.address = Trim(ReadFileBytes(s.folder + "/server"));
        s.clientConfig = s.folder + "/client.conf";
        // The path starts after the 5 characters of "unix:". A folder without an address file
        // gives an empty address and is left out here, so a server that was not started is no
        // error.
        if (s.address.starts_with("unix:") && IsSocket(s.address.substr(5)))
            list.push_back(s);
    }
    return list;
}

std::optional<Server> Find(const std::string& name) {
    // The environment and the files are read again on each call, so the answer follows servers
    // that come and go during a run.
    for (const Server& s : Servers())
        if (s.name == name)
            return s;
    return std::nullopt;
}

OwnServer::OwnServer(const std::string& name) {
    // The script's standard output is the folder it made. An empty top_ stands for a failed start:
    // server_ stays unset, ok() is false and the destructor has nothing to stop.
    const CommandResult started = RunCommand(std::string(SONIVUE_SOURCE_DIR) +
                                             "/tests/sound-servers start " + name + " 2>/dev/null");
    if (started.status == 0)
        top_ = Trim(started.out);
    if (top_.empty())
        return;
    Server s;
    s.name = name;
    s.folder = top_ + "/" + name;
    s.address = Trim(ReadFileBytes(s.folder + "/server"));
    s.clientConfig = s.folder + "/client.conf";
    const std::vector<std::string> pids = Lines(ReadFileBytes(s.folder + "/pids"));
    // The last line of the pids file is taken as the server's own process. With no such file pid_
    // stays -1, and pid() must not be used for signals.
    if (!pids.empty())
        pid_ = static_cast<pid_t>(std::strtol(pids.back().c_str(), nullptr, 10));
    server_ = s;
}

OwnServer::~OwnServer() {
    // The test also guards kill itself, where a pid of -1 would address every process the user may
    // signal.
    if (pid_ > 0)
        ::kill(pid_, SIGCONT); // a stopped server must be able to end
    if (!top_.empty())
        std::system(
            (std::string(SONIVUE_SOURCE_DIR) + "/tests/sound-servers stop '" + top_ + "'").c_str());
}

std::string NoServerReason() {
    return "no private sound server: run the tests through scripts/test, or start one with "
           "tests/sound-servers start and export SONIVUE_TEST_SOUND_SERVERS";
}

TestSink::TestSink(const Server& server, const TempDir& dir, unsigned rate)
    : server_(server), rate_(rate) {
    // A name such as sonivue_test_4321_0 is unique on the server and also names the configuration
    // file, so several sinks can share one folder.
    name_ = "sonivue_test_" + std::to_string(::getpid()) + "_" + std::to_string(gSinks++);
    const std::string out = pactl("load-module module-null-sink sink_name=" + name_ +
                                  " rate=" + std::to_string(rate) + " format=s16le channels=2");
    char* end = nullptr;
    const long module = std::strtol(out.c_str(), &end, 10);
    // pactl prints the index of the loaded module. Index 0 is valid, so success is judged by
    // whether strtol consumed a digit and not by the value; otherwise module_ stays -1 and ok() is
    // false.
    if (end != out.c_str())
        module_ = module;
    alsaConfig_ = dir.file("sink-" + name_ + ".conf", "pcm.!default {\n"
                                                      "    type pulse\n"
                                                      "    server \"" +
                                                          server_.address +
                                                          "\"\n"
                                                          "    device \"" +
                                                          name_ +
                                                          "\"\n"
                                                          "}\n"
                                                          "ctl.!default {\n"
                                                          "    type pulse\n"
                                                          "    server \"" +
                                                          server_.address +
                                                          "\"\n"
                                                          "}\n");
}

TestSink::~TestSink() {
    // Unloading by index removes just this sink and leaves others on the same server in place.
    if (module_ >= 0)
        pactl("unload-module " + std::to_string(module_));
}

Env TestSink::env() const {
    return {{"ALSA_CONFIG_PATH", alsaConfig_},
            {"PULSE_SERVER", server_.address},
            {"PULSE_CLIENTCONFIG", server_.clientConfig}};
}

std::string TestSink::pactl(const std::string& args) const {
    // The exit status and error text are dropped. Callers see a failure as text without the number
    // or line they look for.
    return RunCommand("PULSE_SERVER='" + server_.address + "' PULSE_CLIENTCONFIG='" +
                      server_.clientConfig + "' pactl " + args + " 2>/dev/null")
        .out;
}

MonitorRecording::MonitorRecording(const TestSink& sink, const TempDir& dir) {
    // The order matters: on PulseAudio silence must already keep the sink running when the
    // recorder joins. The constructor returns only when recording has begun or has been given up,
    // so a test can play at once after checking ok().
    path_ = dir / ("monitor-" + sink.name() + ".raw");
    const bool pulse = sink.server().name == "pulse";
    if (pulse)
        silence_ = Spawn({"pacat", "--raw", "--latency-msec=20", "--format=s16le", "--channels=2",
                          "--rate=" + std::to_string(sink.rate()), "-d", sink.name(), "/dev/zero"},
                         sink.env(), "", "");
    pid_ = Spawn({"parec", "--raw", pulse ? "--latency-msec=20" : "--latency-msec=100",
                  "--format=s16le", "--channels=2", "--rate=" + std::to_string(sink.rate()), "-d",
                  sink.name() + ".monitor"},
                 sink.env(), path_, "");
    if (pid_ <= 0)
        return;
    // Connected once the server lists a recording stream of the monitor.
    std::string source;
    // Recording streams are listed with the index of their source, not its name, so the monitor's
    // name is first turned into its index.
    const std::string monitor = sink.name() + ".monitor";
    for (const std::string& line : Lines(sink.pactl("list short sources")))
        if (Column(line, 1) == monitor)
            source = Column(line, 0);
    // One deadline covers both waits below, so the constructor polls for about 10 seconds at most.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!source.empty() && Clock::now() < until) {
        bool connected = false;
        for (const std::string& line : Lines(sink.pactl("list short source-outputs")))
            connected = connected || Column(line, 1) == source;
        // On PipeWire a connected stream is enough. On PulseAudio the wait goes on until bytes
        // arrive.
        if (connected && !pulse)
            return;
        if (connected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Recording once the silence comes through: 100 ms of it.
    while (pulse && Clock::now() < until) {
        struct stat st {};
        // Rate times 4 bytes is one second, and a tenth of it 100 ms: at 44100 that is 17640
        // bytes, or 4410 frames.
        if (::stat(path_.c_str(), &st) == 0 && st.st_size >= sink.rate() * 4 / 10)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached when the recorder did not get ready in time. stop() resets pid_, which makes ok()
    // false.
    stop(0);
}

MonitorRecording::~MonitorRecording() {
    if (pid_ > 0)
        stop(0);
}

std::string MonitorRecording::stop(int tailMs) {
    // The recorder ends before the silence does, so the sink is kept busy up to the last recorded
    // byte. A second call finds both pids at -1 and just reads the file again.
    if (pid_ > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(tailMs));
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        // Once waitpid has returned the recorder can write no more, so the file read below is
        // complete.
        pid_ = -1;
    }
    if (silence_ > 0) {
        ::kill(silence_, SIGTERM);
        int st = 0;
        ::waitpid(silence_, &st, 0);
        silence_ = -1;
    }
    return ReadFileBytes(path_);
}

namespace {
double Now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}
} // namespace

Started Start(const std::vector<std::string>& argv, const Env& env) {
    Started r;
    char errTemplate[] = "/tmp/sonivue-run-err-XXXXXX";
    // mkstemp gives each run a file of its own. Only the name is needed, since Spawn opens it
    // again; on failure the pid stays -1 and Wait returns a default Outcome.
    const int fd = ::mkstemp(errTemplate);
    if (fd < 0)
        return r;
    ::close(fd);
    r.errPath = errTemplate;
    // Taken before the spawn, so the measured seconds include the time it takes to start the
    // process.
    r.startedAt = Now();
    r.pid = Spawn(argv, env, "", r.errPath);
    return r;
}

Outcome Wait(const Started& run, double limitSeconds) {
    Outcome o;
    if (run.pid > 0) {
        int st = 0;
        bool killed = false;
        for (;;) {
            // Polling instead of blocking lets the limit be enforced. After SIGKILL the loop goes
            // on until the process is reaped, so no zombie stays behind.
            if (::waitpid(run.pid, &st, WNOHANG) == run.pid)
                break;
            if (!killed && Now() - run.startedAt > limitSeconds) {
                ::kill(run.pid, SIGKILL);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        o.seconds = Now() - run.startedAt;
        // A run that was killed here or died of a signal keeps status -1, which no real exit
        // status can equal.
        if (!killed && WIFEXITED(st))
            o.status = WEXITSTATUS(st);
    }
    // The error file is deleted once read, so each Started is good for one Wait.
    if (!run.errPath.empty()) {
        o.err = ReadFileBytes(run.errPath);
        ::unlink(run.errPath.c_str());
    }
    return o;
}

Outcome Run(const std::vector<std::string>& argv, const Env& env, double limitSeconds) {
    return Wait(Start(argv, env), limitSeconds);
}

std::string SonivueProgram() {
    return std::string(SONIVUE_BIN_DIR) + "/sonivue";
}

bool MakeSweep(const std::string& path, unsigned rate, unsigned channels, unsigned bits,
               double seconds) {
    // WAV stores 8-bit samples unsigned and wider ones signed, hence the choice of encoding.
    return RunCommand("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                      " -b " + std::to_string(bits) + " -e " +
                      (bits == 8 ? "unsigned-integer" : "signed-integer") + " '" + path +
                      "' synth " + std::to_string(seconds) +
                      " sine 200-3000 sine 300-2000 vol 0.6 2>/dev/null")
               .status == 0;
}

std::string CapturedAs(const std::string& wav, unsigned rate, const TempDir& dir) {
    // Both names are fixed, so a second call with the same folder overwrites the files of the
    // first.
    const std::string captured = dir / "captured.wav", raw = dir / "captured.raw";
    const Outcome o =
        Run({SonivueProgram(), "--play", wav}, {{"SONIVUE_AUDIO", "capture:" + captured}});
    // sox runs only after the program has exited with 0, so a failed run cannot pass off an older
    // capture as its result.
    if (o.status != 0 ||
        RunCommand("sox '" + captured + "' -r " + std::to_string(rate) +
                   " -c 2 -b 16 -e signed-integer -t raw '" + raw + "' 2>/dev/null")
                .status != 0)
        return {};
    return ReadFileBytes(raw);
}

std::vector<int16_t> Samples(const std::string& raw) {
    // An odd last byte is dropped: 5 bytes give 2 samples. Copying avoids reading a char buffer
    // through a pointer it may not be aligned for.
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

long FindExact(const std::string& recorded, const std::string& expected, size_t skipFrames) {
    const size_t skip = skipFrames * 4;
    // More than 64 bytes must follow the skipped part, or the head would reach past the end. With
    // 100 frames skipped, expected needs at least 465 bytes.
    if (expected.size() <= skip + 64)
        return -1;
    // The first 16 frames after the skipped part, then the rest in place.
    const std::string_view head(expected.data() + skip, 64);
    const std::string_view rest(expected.data() + skip, expected.size() - skip);
    for (size_t at = recorded.find(head); at != std::string::npos;
         at = recorded.find(head, at + 1)) {
        // A match off a frame boundary has its bytes or channels shifted. The search resumes one
        // byte later, so an aligned match overlapping it is still found.
        if (at % 4 != 0)
            continue;
        // substr shortens at the end of the recording, so a tail that was cut off compares
        // unequal. A match at byte 4000 is frame 1000.
        if (std::string_view(recorded).substr(at, rest.size()) == rest)
            return static_cast<long>(at / 4);
    }
    return -1;
}

Match Correlate(const std::string& recorded, const std::string& expected, unsigned rate,
                size_t skipFrames) {
    // Works in three passes: find where sound starts in both, refine that offset on a short
    // stretch, then measure everything at the best offset.
    Match m;
    const std::vector<int16_t> r = Samples(recorded), e = Samples(expected);
    const size_t rn = r.size() / 2, en = e.size() / 2;
    if (rn == 0 || en == 0)
        return m;
    const auto loud = [](const std::vector<int16_t>& v, size_t frame) {
        // 256 is under 1 percent of full scale, and one channel above it is enough. abs works on
        // int here, so -32768 is no problem.
        return std::abs(v[2 * frame]) > 256 || std::abs(v[2 * frame + 1]) > 256;
    };
    size_t rFirst = 0, eFirst = 0;
    while (rFirst < rn && !loud(r, rFirst))
        ++rFirst;
    while (eFirst < en && !loud(e, eFirst))
        ++eFirst;
    // With no sound on one side there is nothing to align, and the default Match with correlation
    // 0 is returned.
    if (rFirst == rn || eFirst == en)
        return m;
    size_t rLast = rn - 1;
    while (rLast > rFirst && !loud(r, rLast))
        --rLast;
    m.soundFrames = rLast - rFirst + 1;

    // The offset that best lines up a stretch after the start of the sound.
    const size_t probeStart = eFirst + rate / 20, probeLen = std::min<size_t>(rate / 5, en);
    // With sound starting at frame 5000 of the recording and 200 of the expected data, coarse is
    // 4800. At 44100 the span is 882 frames (20 ms), so offsets 3918 to 5682 are tried over 8820
    // frames (200 ms), beginning 50 ms after the onset. Offsets are signed because the recording
    // may start later than the expected sound.
    const long coarse = static_cast<long>(rFirst) - static_cast<long>(eFirst);
    const long span = static_cast<long>(rate / 50);
    // Lower than the -1 given to an offset without any energy, so the first offset tried is always
    // taken.
    double best = -2;
    for (long off = coarse - span; off <= coarse + span; ++off) {
        double dot = 0, ee = 0, rr = 0;
        for (size_t i = probeStart; i < probeStart + probeLen && i < en; ++i) {
            const long j = static_cast<long>(i) + off;
            if (j < 0 || static_cast<size_t>(j) >= rn)
                continue;
            for (int c = 0; c < 2; ++c) {
                const double a = e[2 * i + c], b = r[2 * static_cast<size_t>(j) + c];
                dot += a * b;
                ee += a * a;
                rr += b * b;
            }
        }
        // Dividing by both energies takes loudness out: the same sound at half volume still scores
        // close to 1.
        const double corr = ee > 0 && rr > 0 ? dot / std::sqrt(ee * rr) : -1;
        if (corr > best) {
            best = corr;
            m.offset = off;
        }
    }
    // Over the whole sound at that offset, and the longest silence in it.
    double dot = 0, ee = 0, rr = 0;
    size_t gap = 0;
    for (size_t i = eFirst + skipFrames; i < en; ++i) {
        const long j = static_cast<long>(i) + m.offset;
        // Unlike in the search, frames outside the recording count as zeros here, so lost sound
        // lowers the score. If half the energy is missing and the rest is perfect, the result is
        // 0.5 / sqrt(0.5), about 0.71.
        const bool inside = j >= 0 && static_cast<size_t>(j) < rn;
        const size_t k = inside ? static_cast<size_t>(j) : 0;
        for (int c = 0; c < 2; ++c) {
            const double a = e[2 * i + c], b = inside ? r[2 * k + c] : 0;
            dot += a * b;
            ee += a * a;
            rr += b * b;
        }
        // Silent means exactly zero in both channels, and it counts only where the expected frame
        // is loud; any other frame starts the run again. At 44100 a run of 441 frames is 10 ms,
        // and less than a whole millisecond rounds down to 0.
        const bool silent = !inside || (r[2 * k] == 0 && r[2 * k + 1] == 0);
        gap = silent && loud(e, i) ? gap + 1 : 0;
        m.longestGapMs = std::max(m.longestGapMs, gap * 1000 / rate);
    }
    m.correlation = ee > 0 && rr > 0 ? dot / std::sqrt(ee * rr) : 0;
    return m;
}

} // namespace soundserver
