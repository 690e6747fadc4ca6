/*
 * Reads a whole regular file into memory under a size cap, reporting failure as an errno value
 * rather than an exception of its own.
 */
#include "SmallFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
    bytes.clear();
    // Not blocking: a FIFO without a writer must not hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENXIO ? EISDIR : errno; // a socket
    int err = 0;
    struct stat st {};
    // The check uses the open descriptor, not the path, so the file examined is the one then read.
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EISDIR;
    } else if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        err = EFBIG;
    } else {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0)
                break;
            bytes.append(buf, static_cast<std::size_t>(n));
            // Exactly maxBytes bytes still pass; at most one buffer beyond the cap is held before
            // the loop stops.
            if (bytes.size() > maxBytes) { // grew while being read
                err = EFBIG;
                break;
            }
        }
    }
    ::close(fd);
    // A failure midway drops the part already read.
    if (err)
        bytes.clear();
    return err;
}

} // namespace platform
