#pragma once
// Runs a shell command line and takes what it writes to standard output.

#include <string>

struct CommandResult {
    int status = -1; // the exit status; -1 when it did not end by itself
    std::string out; // standard output
};

CommandResult RunCommand(const std::string& commandLine);
