#include "FolderListing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

namespace platform {

namespace {

inline unsigned char Fold(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

EntryKind KindOf(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return EntryKind::Folder;
    case DT_REG:
        return EntryKind::File;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

void FillInfo(std::string_view name, const struct stat& st, EntryInfo& out) {
    out.attributes = AttributesOf(name, st.st_mode);
    out.lastWrite = st.st_mtim.tv_sec;
    out.device = st.st_dev;
    out.inode = st.st_ino;
}

class SystemLister final : public FolderLister {
public:
    int openFolder(int parent, const char* name) override {
        struct stat st {};
        const int at = parent == kNoParent ? AT_FDCWD : parent;
        // Look first, without triggering an automount: only a real folder is opened.
        if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0 ||
            !S_ISDIR(st.st_mode))
            return -1;
        const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return fd;
    }

    bool readEntries(int folder, std::vector<FolderEntry>& out,
                     std::atomic<uint64_t>* progress) override {
        out.clear();
        alignas(8) static thread_local char buffer[64 * 1024];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                out.clear();
                return false;
            }
            if (n == 0)
                break;
            const size_t before = out.size();
            for (long off = 0; off < n;) {
                const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + off);
                out.push_back({d->d_name, KindOf(d->d_type)});
                off += d->d_reclen;
            }
            if (progress)
                progress->fetch_add(out.size() - before, std::memory_order_relaxed);
        }
        std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) {
            return NameLess(a.name, b.name);
        });
        return true;
    }

    bool entryInfo(int folder, const char* name, EntryInfo& out) override {
        struct stat st {};
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0)
            return false;
        FillInfo(name, st, out);
        return true;
    }

    bool folderInfo(int folder, EntryInfo& out) override {
        struct stat st {};
        if (::fstat(folder, &st) != 0)
            return false;
        FillInfo("", st, out);
        return true;
    }

    void closeFolder(int folder) override {
        if (folder >= 0)
            ::close(folder);
    }
};

} // namespace

int CompareNames(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

uint32_t AttributesOf(std::string_view name, mode_t mode) {
    uint32_t attr = 0;
    if (S_ISLNK(mode))
        attr |= faReparsePoint;
    else if (S_ISDIR(mode))
        attr |= faDirectory;
    if (!(mode & S_IWUSR))
        attr |= faReadOnly;
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    return attr;
}

FolderLister& SystemFolderLister() {
    static SystemLister lister;
    return lister;
}

std::vector<FolderEntry> ListFolder(const std::string& path) {
    std::vector<FolderEntry> entries;
    FolderLister& lister = SystemFolderLister();
    const int fd = lister.openFolder(FolderLister::kNoParent, path.c_str());
    if (fd < 0)
        return entries;
    lister.readEntries(fd, entries, nullptr);
    lister.closeFolder(fd);
    return entries;
}

} // namespace platform
