/*
 * Finds the program folder on first request and keeps it in gDir under gMutex. An override fills
 * the same variable, so it also replaces a folder already found.
 */
#include "ProgramDir.h"

#include <climits>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::mutex gMutex;
std::string gDir; // guarded by gMutex; empty until first asked or overridden

std::string WithSlash(std::string dir) {
    // The result is never empty, so an empty gDir can stand for "not yet set"; an empty `dir`
    // becomes "/".
    if (dir.empty() || dir.back() != '/')
        dir.push_back('/');
    return dir;
}

std::string FromExe() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return "./";
        // readlink cuts a long path without an error, so a completely filled buffer may hold only
        // part of it and is doubled.
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            const auto slash = path.rfind('/');
            return WithSlash(slash == std::string::npos ? std::string(".")
                                                        : path.substr(0, slash + 1));
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace

std::string ProgramDir() {
    std::lock_guard lock(gMutex);
    if (gDir.empty())
        gDir = FromExe();
    return gDir;
}

void OverrideProgramDir(const std::string& dir) {
    std::lock_guard lock(gMutex);
    gDir = WithSlash(dir);
}

} // namespace platform
