#pragma once
// Folder listing: the entries of a folder with their attribute values and
// last-write times, read without following symbolic links and without
// triggering automounts.
//
// Entries come in name order (letter case of a-z ignored, then byte order),
// "." and ".." included, so a walk visits a tree in the same order on every
// run. Attribute values: folder 16; read-only 1 when the owner may not write;
// hidden 2 for a name that begins with "."; a symbolic link carries the
// reparse-point bit 1024 whatever it points to; no other bit is ever set.
//
// Folders are handled as open descriptors so that a walk reaches paths of any
// length. A folder that cannot be opened or read gives no entries. A listing
// may keep only the entries its caller asks for; it counts them all.
//
// Thread: every operation may be called from any thread; the system lister
// keeps no state. A lister may block inside the system (a network server gone
// away); callers that must not hang run it on a thread of their own.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

constexpr uint32_t faReadOnly = 1;
constexpr uint32_t faHidden = 2;
constexpr uint32_t faSysFile = 4;
constexpr uint32_t faDirectory = 16;
constexpr uint32_t faArchive = 32;
constexpr uint32_t faReparsePoint = 1024;

// The kind of an entry as the listing itself tells it, without a stat.
enum class EntryKind : uint8_t { Unknown, Folder, File, Link, Other };

struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::Unknown;
};

struct EntryInfo {
    uint32_t attributes = 0;
    int64_t lastWrite = 0; // seconds since the epoch, UTC
    dev_t device = 0;
    ino_t inode = 0;
    // The mount the entry belongs to (a bind mount of a folder of the same
    // file system is a mount of its own); 0 when the system does not tell.
    uint64_t mount = 0;
    // Set by folderInfo only: the folder's file system is one known to fill
    // every batch of a listing that it does not end (ext2/3/4, XFS, Btrfs,
    // tmpfs), so a batch that leaves room ends the listing.
    bool wholeBatches = false;
};

// Which entries of a listing the caller keeps. Called once per entry, on the
// thread that reads the listing; the entries it refuses are only counted.
class EntryFilter {
public:
    virtual bool keep(std::string_view name, EntryKind kind) = 0;
    // Whether the listing may end at a batch that leaves room: the caller
    // knows (from folderInfo) that the folder's file system fills batches.
    virtual bool wholeBatches() const { return false; }

protected:
    ~EntryFilter() = default;
};

class FolderLister {
public:
    virtual ~FolderLister() = default;

    // Opens the folder `name` inside the open folder `parent`, never
    // following a final symbolic link. A caller that must not trigger an
    // automount looks at the entry first (entryInfo never triggers one): an
    // automount point is a file system of its own. With parent kNoParent,
    // `name` is a path given by the user (a drive, a folder on the command
    // line) and is followed as given, a final link to a folder included.
    // Returns a descriptor, or -1.
    static constexpr int kNoParent = -100;
    virtual int openFolder(int parent, const char* name) = 0;

    // Whether openOnMount may open the subfolders of the open folder `folder`
    // without a look at them first: the system refuses, within the opening
    // itself, to go into another mount, and no automount point is mounted on
    // the folder's mount (an opening would start it). False unless a lister
    // tells otherwise.
    virtual bool opensOnMount(int folder) {
        (void)folder;
        return false;
    }

    // As openFolder with a parent, and -1 as well for a subfolder that is a
    // mount point (another file system, a bind mount): a walk that stays on
    // its mount needs no look at a folder entry before it opens it. Only for
    // folders that opensOnMount said yes to.
    virtual int openOnMount(int parent, const char* name) { return openFolder(parent, name); }

    // The entries of the open folder that `filter` keeps (all of them
    // without a filter), in name order. False (and no entries) when the
    // folder cannot be read; a folder that stops answering blocks.
    // `progress`, when given, grows by the number of entries read as each
    // batch arrives, kept or not, so a watcher can tell a long listing from a
    // stuck one.
    virtual bool readEntries(int folder, std::vector<FolderEntry>& out,
                             std::atomic<uint64_t>* progress, EntryFilter* filter) = 0;

    // Attributes, last-write time and identity of one entry of an open
    // folder, without following it. False when the entry has gone.
    virtual bool entryInfo(int folder, const char* name, EntryInfo& out) = 0;

    // Identity of an open folder itself.
    virtual bool folderInfo(int folder, EntryInfo& out) = 0;

    virtual void closeFolder(int folder) = 0;

    // Closes every descriptor of `folders` once, as closeFolder does, in any
    // order; the system lister closes a run of consecutive descriptors with
    // one call. Descriptors below 0 are passed over.
    virtual void closeFolders(std::span<const int> folders) {
        for (int f : folders)
            closeFolder(f);
    }
};

// The real file system.
FolderLister& SystemFolderLister();

// The listing order: letter case of a-z ignored, then byte order.
// CompareNames gives -1, 0 or 1; NameLess is its "less".
int CompareNames(std::string_view a, std::string_view b);
inline bool NameLess(std::string_view a, std::string_view b) {
    return CompareNames(a, b) < 0;
}

// The attribute value of an entry with the given name and stat mode.
uint32_t AttributesOf(std::string_view name, mode_t mode);

// One folder by path, for callers that only need a list (tests, tools).
std::vector<FolderEntry> ListFolder(const std::string& path);

} // namespace platform
