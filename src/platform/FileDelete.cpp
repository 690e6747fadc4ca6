#include "platform/FileDelete.h"

#include "platform/DateTimeText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An open folder, closed when it goes out of scope.
class Folder {
public:
    explicit Folder(int fd) : fd_(fd) {}
    ~Folder() { reset(-1); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

FileIdentity IdentityOf(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), st.st_mtim.tv_sec};
}

} // namespace

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode &&
           EvenSeconds(a.lastWrite) == EvenSeconds(b.lastWrite);
}

bool LeadsPath(std::string_view root, std::string_view path) {
    if (root.empty() || !path.starts_with(root))
        return false;
    return root.back() == '/' || path.size() == root.size() || path[root.size()] == '/';
}

bool IdentityOf(const std::string& path, FileIdentity& out) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return false;
    out = IdentityOf(st);
    return true;
}

namespace {

// Walks `path` as DeleteFile does and looks at its last name: 0 with
// `folder` open on the folder that holds it, `name` and `st` the entry's,
// when that is the entry `seen` and no folder; or the errno of the refusal.
int Reach(std::string_view root, const std::string& path, const FileIdentity& seen, Folder& folder,
          std::string& name, struct stat& st) {
    if (path.empty() || path.back() == '/')
        return ENOENT;
    size_t at = 0; // where the names still to walk begin
    if (LeadsPath(root, path)) {
        folder.reset(::open(std::string(root).c_str(), kFolderFlags));
        at = root.size();
    } else if (path[0] == '/') {
        folder.reset(::open("/", kFolderFlags));
    } else {
        folder.reset(::open(".", kFolderFlags));
    }
    if (folder.fd() < 0)
        return errno;

    // Folder by folder; the last name is the file's.
    for (;;) {
        while (at < path.size() && path[at] == '/')
            ++at;
        const size_t end = path.find('/', at);
        name.assign(path, at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos)
            break;
        at = end;
        const int next = ::openat(folder.fd(), name.c_str(), kFolderFlags);
        if (next < 0)
            return errno;
        folder.reset(next);
    }

    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!SameFile(IdentityOf(st), seen))
        return ESTALE;
    return 0;
}

} // namespace

int DeleteFile(std::string_view root, const std::string& path, const FileIdentity& seen) {
    Folder folder(-1);
    std::string name;
    struct stat st {};
    if (const int refused = Reach(root, path, seen, folder, name, st))
        return refused;
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        return EROFS;
    // Without AT_REMOVEDIR a folder never goes, should one have taken the name since.
    return ::unlinkat(folder.fd(), name.c_str(), 0) == 0 ? 0 : errno;
}

bool StillThere(std::string_view root, const std::string& path, const FileIdentity& seen) {
    Folder folder(-1);
    std::string name;
    struct stat st {};
    return Reach(root, path, seen, folder, name, st) == 0;
}

} // namespace platform
