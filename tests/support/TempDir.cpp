#include "TempDir.h"

#include <cstdlib>
#include <cstring>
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

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sonivue-test-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make a fixture folder");
    path_ = tmpl;
}

namespace {

// Removes `name` inside the open folder `parent` and everything below it,
// following no link. Folders made read-only by a test are made writable
// again to be emptied.
void RemoveTree(int parent, const char* name) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    ::fchmodat(parent, name, 0700, 0);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (DIR* d = ::fdopendir(::dup(fd))) {
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
        for (const std::string& n : names)
            RemoveTree(fd, n.c_str());
    }
    ::close(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

TempDir::~TempDir() {
    RemoveTree(AT_FDCWD, path_.c_str());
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
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string TempDir::deepFile(std::string_view rel, std::string_view part, int depth,
                              std::string_view name, std::string_view content,
                              struct stat* st) const {
    std::string path = rel.empty() ? path_ : *this / rel;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string folder(part);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        ::mkdirat(fd, folder.c_str(), 0755);
        const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/" + folder;
    }
    const std::string file(name);
    const int f = fd < 0 ? -1 : ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written =
        f >= 0 && ::write(f, content.data(), content.size()) == ssize_t(content.size());
    if (f >= 0)
        ::close(f);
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
    ss << in.rdbuf();
    return ss.str();
}
