/*
 * Writes go to a temporary file that the constructor makes and commit renames over the path; fd_
 * and temp_ record what the destructor still has to close and remove.
 */
#include "platform/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace platform {

namespace {

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

FileReplacement::FileReplacement(std::string path, mode_t mode) : path_(std::move(path)) {
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06x", unsigned(random()) & 0xFFFFFFu);
        temp_ = folder + "." + name + suffix;
        // O_EXCL: never an existing file, never through a link.
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ >= 0)
            return;
        // Only a name already taken is worth another random suffix.
        if (errno != EEXIST)
            break;
    }
    error_ = errno;
    // With no name left, the destructor cannot unlink a file that this object did not make.
    temp_.clear();
}

FileReplacement::~FileReplacement() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

bool FileReplacement::commit(bool durable) {
    if (fd_ < 0)
        return false;
    bool ok = !durable || ::fsync(fd_) == 0;
    // close stands first so that it runs even after a failed fsync.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok || ::rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = errno;
        return false; // the destructor removes the temporary file
    }
    // The name is now gone, so the destructor must not unlink it.
    temp_.clear();
    if (durable) {
        const int dir = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

} // namespace platform
