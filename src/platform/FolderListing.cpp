#include "FolderListing.h"

#include "Drives.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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

// The longest record of a listing batch: its header, a 255-byte name and
// the end of the name, aligned to 8.
constexpr size_t kLargestRecord = (offsetof(LinuxDirent64, d_name) + 256 + 7) & ~size_t{7};

// File systems whose listing fills a batch until the batch is full or the
// folder has no more entries.
bool FillsBatches(__fsword_t type) {
    switch (static_cast<unsigned long>(type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // XFS
    case 0x9123683E: // Btrfs
    case 0x01021994: // tmpfs
        return true;
    default:
        return false;
    }
}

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

bool Look(int at, const char* name, int flags, std::string_view shownName, EntryInfo& out) {
    struct statx sx {};
    if (::statx(at, name, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME | STATX_MNT_ID,
                &sx) != 0)
        return false;
    out.attributes = AttributesOf(shownName, sx.stx_mode);
    out.lastWrite = sx.stx_mtime.tv_sec;
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.inode = sx.stx_ino;
    out.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    return true;
}

// Opens a folder inside `parent` without following a link and without going
// into another mount.
int Within(int parent, const char* name) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, parent, name, &how, sizeof how));
}

class SystemLister final : public FolderLister {
public:
    int openFolder(int parent, const char* name) override {
        if (parent == kNoParent) // a path the user gave: followed as given
            return ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // O_DIRECTORY refuses a FIFO or a device before opening it.
        return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    bool opensOnMount(int folder) override {
        struct statx sx {};
        if (::statx(folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 ||
            !(sx.stx_mask & STATX_MNT_ID))
            return false;
        // Whether this system opens with mount rules at all (a sandbox may refuse).
        const int probe = Within(folder, ".");
        if (probe < 0)
            return false;
        ::close(probe);
        return !HoldsAutomountPoint(sx.stx_mnt_id);
    }

    int openOnMount(int parent, const char* name) override { return Within(parent, name); }

    bool readEntries(int folder, std::vector<FolderEntry>& out, std::atomic<uint64_t>* progress,
                     EntryFilter* filter) override {
        out.clear();
        alignas(8) static thread_local char buffer[64 * 1024];
        const bool whole = filter && filter->wholeBatches();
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
            uint64_t count = 0;
            const bool last = whole && sizeof buffer - static_cast<size_t>(n) >= kLargestRecord;
            for (long off = 0; off < n; ++count) {
                const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + off);
                off += d->d_reclen;
                const std::string_view name(d->d_name);
                const EntryKind kind = KindOf(d->d_type);
                if (!filter || filter->keep(name, kind))
                    out.push_back({std::string(name), kind});
            }
            if (progress)
                progress->fetch_add(count, std::memory_order_relaxed);
            if (last) // the next entry would have fitted: there is none
                break;
        }
        std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) {
            return NameLess(a.name, b.name);
        });
        return true;
    }

    bool entryInfo(int folder, const char* name, EntryInfo& out) override {
        return Look(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, name, out);
    }

    bool folderInfo(int folder, EntryInfo& out) override {
        if (!Look(folder, "", AT_EMPTY_PATH, "", out))
            return false;
        struct statfs fs {};
        out.wholeBatches = ::fstatfs(folder, &fs) == 0 && FillsBatches(fs.f_type);
        return true;
    }

    void closeFolder(int folder) override {
        if (folder >= 0)
            ::close(folder);
    }

    // A walk gives descriptors back in batches; the kernel hands out the
    // lowest free numbers, so most of a batch lies in a few runs.
    void closeFolders(std::span<const int> folders) override {
        constexpr size_t kSorted = 64;
        if (folders.size() > kSorted) {
            closeFolders(folders.first(kSorted));
            closeFolders(folders.subspan(kSorted));
            return;
        }
        int fds[kSorted];
        size_t n = 0;
        for (int f : folders)
            if (f >= 0)
                fds[n++] = f;
        std::sort(fds, fds + n);
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            while (j < n && fds[j] == fds[j - 1] + 1)
                ++j;
            if (j - i == 1 || ::close_range(static_cast<unsigned>(fds[i]),
                                            static_cast<unsigned>(fds[j - 1]), 0) != 0) {
                for (size_t k = i; k < j; ++k) // a system without close_range
                    ::close(fds[k]);
            }
            i = j;
        }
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
    // Never destroyed: a walk given up may still use it while the program ends.
    static SystemLister& lister = *new SystemLister;
    return lister;
}

std::vector<FolderEntry> ListFolder(const std::string& path) {
    std::vector<FolderEntry> entries;
    FolderLister& lister = SystemFolderLister();
    const int fd = lister.openFolder(FolderLister::kNoParent, path.c_str());
    if (fd < 0)
        return entries;
    lister.readEntries(fd, entries, nullptr, nullptr);
    lister.closeFolder(fd);
    return entries;
}

} // namespace platform
