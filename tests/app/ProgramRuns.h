#pragma once
// Runs the built program many times, several at once, each under a time
// limit, and tells how each run ended: its exit status or signal, whether it
// had to be killed, whether a sanitizer reported, and its standard error.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace programruns {

struct Run {
    std::vector<std::string> args;                        // after the program's name
    std::vector<std::pair<std::string, std::string>> env; // set for this run (empty value: unset)
    double limitSeconds = 5;
};

struct Outcome {
    bool exited = false;
    int status = -1;        // exit status when exited
    int signal = 0;         // the signal that ended it, when not exited
    bool killed = false;    // ran past its limit and was killed
    bool sanitizer = false; // a sanitizer reported
    double seconds = 0;
    std::string err; // standard error
};

// Whether the run ended by itself within its limit with status 0 or 1, no
// sanitizer report, and a reason on standard error when the status is 1.
bool EndedCleanly(const Outcome& o);
std::string Describe(const Outcome& o);

// Runs the program of SONIVUE_BIN_DIR once for every run that `next` gives
// (until it gives none), at most `parallel` at a time, and hands each
// outcome to `done` with its run's number (counting from 0), on the calling
// thread. Standard output goes to /dev/null. The sanitizers' exit codes are
// set apart from the program's own.
void RunAll(const std::function<std::optional<Run>(size_t)>& next,
            const std::function<void(size_t, const Outcome&)>& done, int parallel);

// One run, alone.
Outcome RunOne(const Run& run);

// Threads that parallel runs may use: up to 8, fewer on a small machine.
int Parallel();

} // namespace programruns
