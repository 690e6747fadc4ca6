#pragma once
// Replacing a file whole. The new content goes to a temporary file beside
// the file, made anew for it (never an existing file, never through a
// link); once complete it is renamed over the file. Until then the file is
// as it was, and a process that dies or a replacement given up leaves it so:
// the file is always the old one or the new one, never part of either. A
// link at the file's name is replaced itself; what it points to is never
// written.
//
// Thread: an object belongs to one thread at a time.

#include <string>
#include <sys/types.h>

namespace platform {

class FileReplacement {
public:
    // Makes the temporary file beside `path` (".NAME.XXXXXX" in the same
    // folder) with the permission bits `mode`, less the umask.
    FileReplacement(std::string path, mode_t mode);
    // Removes the temporary file unless it has been committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Whether the temporary file was made; error() tells why not.
    bool made() const { return fd_ >= 0; }
    int error() const { return error_; }
    // The temporary file, open for writing (and reading).
    int fd() const { return fd_; }
    const std::string& tempPath() const { return temp_; }

    // Closes the temporary file and renames it over the path. `durable`:
    // the data, then the rename, are on the disk before it returns. False
    // (with the path as it was, and no temporary file left) when a step
    // fails.
    bool commit(bool durable);

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
};

} // namespace platform
