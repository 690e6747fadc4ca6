#include "platform/FileDelete.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int DeleteFile(const std::string& path) {
    if (path.empty())
        return ENOENT;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return EROFS;
    // unlink never removes a folder, should one have taken the name since.
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

} // namespace platform
