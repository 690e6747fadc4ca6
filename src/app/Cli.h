#pragma once
// The command line of the program.
//
//   sonivue [FOLDER...]                          the window; FOLDERs stand in for the drive list
//   sonivue --scan [--sorted] [-0] [FOLDER...]   print the recording list, no window
//   sonivue --play FILE [--loop N] [--start MS] [--volume V]
//   sonivue --help | --version

#include <optional>
#include <string>
#include <vector>

struct CliOptions {
    enum class Mode { Window, Scan, Play, Help, Version };
    Mode mode = Mode::Window;
    bool sorted = false;   // --scan: calendar order
    bool nulEnded = false; // --scan: entries end with NUL instead of a newline
    std::vector<std::string> folders;
    std::string file; // --play
    int loop = 0;     // --play: repeats
    std::optional<int> startMs;
    std::optional<int> volume;
};

// Parses argv[1..]. On a usage error returns nothing and sets `error`.
std::optional<CliOptions> ParseCli(const std::vector<std::string>& args, std::string& error);

// The --help text.
const char* UsageText();
