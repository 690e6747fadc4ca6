#pragma once
// Runs a shell command line and takes what it writes to standard output;
// the environment of this process with some variables set for a child.

#include <string>
#include <utility>
#include <vector>

struct CommandResult {
    int status = -1; // the exit status; -1 when it did not end by itself
    std::string out; // standard output
};

CommandResult RunCommand(const std::string& commandLine);

// This process's environment as NAME=VALUE items, with the variables of
// `set` in place of its own (an empty value leaves the variable out).
std::vector<std::string>
EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set);
