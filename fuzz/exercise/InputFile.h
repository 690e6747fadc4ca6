#pragma once
// A fuzz input as a new file of its own in $TMPDIR (or /tmp), removed with
// the object. A new file for every input: the decoder library remembers the
// streams it found by file, so nothing may look like the input before.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

class InputFile {
public:
    InputFile(const uint8_t* data, size_t size, const char* stem) {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            return;
        }
        written_ = ::write(fd, data, size) == ssize_t(size);
        ::close(fd);
    }
    ~InputFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The whole input is in the file.
    bool ok() const { return written_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool written_ = false;
};
