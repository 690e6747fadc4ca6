/*
 * Runs shell commands through popen and builds a child's variable list from environ.
 */
#include "support/Command.h"

#include <algorithm>
#include <cstdio>

#include <sys/wait.h>

extern char** environ;

CommandResult RunCommand(const std::string& commandLine) {
    CommandResult r;
    FILE* p = ::popen(commandLine.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = ::pclose(p);
    // WEXITSTATUS has meaning only for a normal exit, so a shell ended by a signal gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::vector<std::string>
EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string item = *e;
        const std::string name = item.substr(0, item.find('='));
        // A name in `set` is dropped even when its value is empty: {"A", ""} skips A=1 here and
        // the last loop adds nothing.
        if (std::none_of(set.begin(), set.end(), [&](const auto& s) { return s.first == name; }))
            env.push_back(item);
    }
    for (const auto& [name, value] : set)
        if (!value.empty())
            env.push_back(name + "=" + value);
    return env;
}
