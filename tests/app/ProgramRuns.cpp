/*
 * Starts child processes with posix_spawn and polls them from one thread. RunAll fills free slots
 * with runs, reaps with waitpid those that have ended, kills those past their limit and passes
 * each result to the caller. A slot stands for one error file in a temporary folder, so it is
 * given back only once Finish has read that file. Spawn and Environment set a child up; the
 * sanitizer exit codes that Environment sets are the ones Finish looks for.
 */
#include "ProgramRuns.h"

#include "support/Command.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace programruns {

namespace {

using Clock = std::chrono::steady_clock;

// Exit codes the sanitizers use here, apart from the program's 0, 1, 2, 130.
constexpr int kAsanExit = 86;
constexpr int kUbsanExit = 87;
constexpr int kTsanExit = 88;

std::vector<std::string> Environment(const Run& run) {
    std::vector<std::pair<std::string, std::string>> set = run.env;
    // Appends to what the calling process has set, so its own options stay: "detect_leaks=0"
    // becomes "detect_leaks=0:exitcode=86".
    const auto withOption = [](const char* name, const std::string& option) {
        const char* old = std::getenv(name);
        return std::make_pair(std::string(name),
                              (old && *old ? std::string(old) + ":" : std::string()) + option);
    };
    set.push_back(withOption("ASAN_OPTIONS", "exitcode=" + std::to_string(kAsanExit)));
    set.push_back(withOption("UBSAN_OPTIONS", "exitcode=" + std::to_string(kUbsanExit)));
    set.push_back(withOption("TSAN_OPTIONS", "exitcode=" + std::to_string(kTsanExit)));
    return EnvironmentWith(set);
}

struct Running {
    size_t index;
    pid_t pid;
    Clock::time_point started;
    double limit;
    std::string errPath;
    bool killed = false;
};

pid_t Spawn(const Run& run, const std::string& errPath) {
    const std::string program = std::string(SONIVUE_BIN_DIR) + "/sonivue";
    std::vector<std::string> args = {program};
    args.insert(args.end(), run.args.begin(), run.args.end());
    const std::vector<std::string> env = Environment(run);
    // These hold bare pointers into the strings of args and env, so both must be complete before
    // this point and live until posix_spawn returns.
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // O_TRUNC matters because a later run in the same slot writes to the same path and must not
    // show the earlier one's messages.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Outcome Finish(const Running& r, int status) {
    Outcome o;
    o.seconds = std::chrono::duration<double>(Clock::now() - r.started).count();
    o.killed = r.killed;
    o.exited = WIFEXITED(status);
    if (o.exited)
        o.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        o.signal = WTERMSIG(status);
    o.err = ReadFileBytes(r.errPath);
    // The text is searched as well because a sanitizer can report and let the program go on to its
    // own exit status.
    o.sanitizer =
        (o.exited && (o.status == kAsanExit || o.status == kUbsanExit || o.status == kTsanExit)) ||
        o.err.find("Sanitizer") != std::string::npos ||
        o.err.find("runtime error:") != std::string::npos;
    return o;
}

} // namespace

bool EndedCleanly(const Outcome& o) {
    return o.exited && !o.killed && !o.sanitizer && (o.status == 0 || o.status == 1) &&
           (o.status == 0 || !o.err.empty());
}

std::string Describe(const Outcome& o) {
    std::string d;
    // Tested first, since a killed run has normally not exited either and would read as ended by a
    // signal.
    if (o.killed)
        d = "killed after " + std::to_string(o.seconds) + " s";
    else if (!o.exited)
        d = std::string("ended by signal ") + strsignal(o.signal);
    else
        d = "exit status " + std::to_string(o.status);
    if (o.sanitizer)
        d += ", sanitizer report";
    return d + "; standard error:\n" + o.err.substr(0, 4000);
}

void RunAll(const std::function<std::optional<Run>(size_t)>& next,
            const std::function<void(size_t, const Outcome&)>& done, int parallel) {
    TempDir errs;
    std::vector<Running> running;
    std::vector<size_t> freeSlots;
    // Pushed in descending order so that slot 0 is taken first; `parallel` must be at least 1, or
    // the loop below never gets to call `next`.
    for (int i = parallel; i > 0; --i)
        freeSlots.push_back(size_t(i - 1));
    std::vector<size_t> slotOf; // by position in `running`
    size_t count = 0;
    bool more = true;
    while (more || !running.empty()) {
        while (more && !freeSlots.empty()) {
            std::optional<Run> run = next(count);
            if (!run) {
                more = false;
                break;
            }
            const size_t slot = freeSlots.back();
            const std::string errPath = errs / ("err-" + std::to_string(slot));
            const pid_t pid = Spawn(*run, errPath);
            if (pid < 0) {
                Outcome failed;
                failed.err = "the program could not be started";
                // A failed start uses up its number but not the slot, which is still in freeSlots.
                done(count++, failed);
                continue;
            }
            freeSlots.pop_back();
            running.push_back({count++, pid, Clock::now(), run->limitSeconds, errPath});
            slotOf.push_back(slot);
        }
        bool any = false;
        for (size_t i = 0; i < running.size();) {
            Running& r = running[i];
            int status = 0;
            if (::waitpid(r.pid, &status, WNOHANG) == r.pid) {
                const Outcome o = Finish(r, status);
                freeSlots.push_back(slotOf[i]);
                // Copied because r refers to the element erased next; the following one then moves
                // to position i, so i stays.
                const size_t index = r.index;
                running.erase(running.begin() + long(i));
                slotOf.erase(slotOf.begin() + long(i));
                done(index, o);
                any = true;
                continue;
            }
            // The killed child stays in the list until a later pass reaps it, and the flag
            // prevents a second kill.
            if (!r.killed &&
                std::chrono::duration<double>(Clock::now() - r.started).count() > r.limit) {
                ::kill(r.pid, SIGKILL);
                r.killed = true;
            }
            ++i;
        }
        // Sleeps only when nothing ended, so a freed slot is refilled at once.
        if (!any)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Outcome RunOne(const Run& run) {
    Outcome out;
    RunAll([&](size_t i) { return i == 0 ? std::optional<Run>(run) : std::nullopt; },
           [&](size_t, const Outcome& o) { out = o; }, 1);
    return out;
}

int Parallel() {
    // hardware_concurrency may return 0, which the clamp turns into 1; 6 gives 3 and 32 gives 8.
    const unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp(n / 2, 1u, 8u));
}

} // namespace programruns
