/*
 * Builds fixture files below a fresh folder and takes the whole tree away in the destructor.
 * Helpers join relative names to path_, and those that must write throw on failure, so a test does
 * not go on with half a fixture. Removal and deepFile both step from folder descriptor to folder
 * descriptor, because a full path may be longer than the system accepts.
 */
#include "TempDir.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The subfolders of an open folder; every other entry is removed.
std::vector<std::string> RemoveFilesKeepFolders(int fd) {
    std::vector<std::string> folders;
    // closedir also closes the descriptor it was given, and the caller still needs fd, so the
    // listing gets a duplicate.
    const int listing = ::dup(fd);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!d)
        return folders;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // A link to a folder is not reported as a folder here, so the link itself is unlinked and
        // its target is left alone.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(name);
        else
            ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(d);
    return folders;
}

// Removes a tree without recursion and with one open folder at a time: down
// into each subfolder, up again through "..".
void RemoveTree(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Also taken when the path is a link or a plain file, which unlink can remove.
    if (fd < 0) {
        ::unlink(path.c_str());
        return;
    }
    struct Level {
        std::string name; // inside the level above
        std::vector<std::string> folders;
    };
    // The stack stands in for recursion. Names still to visit are kept here because the parent's
    // descriptor is closed on the way down.
    std::vector<Level> levels;
    ::fchmod(fd, 0700); // folders made read-only by a test must be emptied
    levels.push_back({{}, RemoveFilesKeepFolders(fd)});
    // At each turn fd is the open folder of the last level. For a tree holding a/b it enters a,
    // then b, goes up to remove b, and up again to remove a.
    while (!levels.empty()) {
        Level& level = levels.back();
        if (!level.folders.empty()) {
            // Copied and taken off the list first, so a folder that cannot be opened is tried once
            // and the loop still ends.
            const std::string name = level.folders.back();
            level.folders.pop_back();
            ::fchmodat(fd, name.c_str(), 0700, 0);
            const int down =
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (down < 0) {
                ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
                continue;
            }
            ::close(fd);
            fd = down;
            levels.push_back({name, RemoveFilesKeepFolders(fd)});
            continue;
        }
        // Copied because popping the level destroys its name, which is needed for the removal from
        // the parent.
        const std::string name = level.name;
        levels.pop_back();
        // The top folder has no name in the stack; it is removed by its path after the loop.
        if (levels.empty())
            break;
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (up < 0)
            return;
        fd = up;
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
    ::rmdir(path.c_str());
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so it needs a writable string. An empty TMPDIR counts as
    // unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sonivue-test-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make a fixture folder");
    path_ = tmpl;
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

std::string TempDir::operator/(std::string_view rel) const {
    return path_ + "/" + std::string(rel);
}

std::string TempDir::folder(std::string_view rel) const {
    const std::string p = *this / rel;
    fs::create_directories(p);
    return p;
}

std::string TempDir::file(std::string_view rel, std::string_view content) const {
    const std::string p = *this / rel;
    // Folders that already exist are fine, and an existing file is replaced whole.
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write fixture " + p);
    return p;
}

void TempDir::setTime(std::string_view rel, long long seconds) const {
    const std::string p = *this / rel;
    struct timespec times[2];
    // Access and write time are both set, and for a link it is the link's own times that change.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string TempDir::deepFile(std::string_view rel, std::string_view part, int depth,
                              std::string_view name, std::string_view content,
                              struct stat* st) const {
    std::string path = rel.empty() ? path_ : folder(rel);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string step(part);
    // A failed mkdirat is not checked, since the folder may exist already; openat decides. A
    // failure there leaves fd at -1, ends the loop and leads to the throw below. With depth 0 the
    // file goes straight into rel.
    for (int i = 0; i < depth && fd >= 0; ++i) {
        ::mkdirat(fd, step.c_str(), 0755);
        const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        // Only text for the return value; the folders are reached through fd.
        path += "/" + step;
    }
    const std::string file(name);
    const int f =
        fd < 0 ? -1 : ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written =
        f >= 0 && ::write(f, content.data(), content.size()) == ssize_t(content.size());
    if (f >= 0)
        ::close(f);
    // Asked through the descriptor, as stat on the full path could fail for its length.
    const bool seen = !st || (fd >= 0 && ::fstatat(fd, file.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!written || !seen)
        throw std::runtime_error("cannot write deep fixture under " + (*this / rel));
    return path + "/" + file;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A missing file and an empty one give the same empty string, which callers such as Servers()
    // take as nothing there.
    ss << in.rdbuf();
    return ss.str();
}
