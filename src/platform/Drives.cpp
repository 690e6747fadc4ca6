/*
 * Lists the mounted file systems a user would see as drives, from the kernel's mountinfo text.
 * ReadDrives reads the text and hands it to ParseMountInfo, which drops hidden, kernel and
 * repeated mounts, sorts the rest into kinds by file system type, and asks a BlockDevices for the
 * removable flag and the label. As text and devices are passed in, the parsing itself reads
 * nothing from the system. HoldsAutomountPoint goes through the same lines to look for automount
 * points below a mount.
 */
#include "Drives.h"

#include "TextCodec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <dirent.h>

namespace platform {

namespace {

// Undoes the octal escapes of mountinfo fields (\040 for a blank, ...).
std::string UnescapeOctal(std::string_view s) {
    // Works on a single field, after the line was split: undone earlier, an escaped blank would
    // cut a path in two. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The first digit stops at 3
    // so that the value fits a byte, \377 being 255. A backslash without three fitting digits is
    // copied as it stands.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Undoes the \xHH escapes of udev's link names.
std::string UnescapeHex(std::string_view s) {
    std::string out;
    const auto hex = HexDigit;
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must be there, else the backslash is kept as text. "\x20" gives 2 * 16 + 0 =
        // 32, a blank.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 &&
            hex(s[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3])));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// The fields are views into `line` and last only as long as its text. Runs of blanks count as one,
// so no field is empty.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ')
            ++j;
        if (j > i)
            fields.push_back(line.substr(i, j - i));
        i = j;
    }
    return fields;
}

// Calls `row` with the fields of each line of a mountinfo text that has its
// separator field ("-") and a type after it, and the separator's place:
// id parent major:minor root mountpoint options [optional...] - type source superoptions
template <class Row>
void ForEachMountLine(std::string_view mountinfo, Row row) {
    size_t pos = 0;
    while (pos < mountinfo.size()) {
        size_t end = mountinfo.find('\n', pos);
        if (end == std::string_view::npos)
            end = mountinfo.size();
        const auto f = SplitBlanks(mountinfo.substr(pos, end - pos));
        pos = end + 1;
        // 0 can stand for "not found" because the search starts at 6, behind the six fixed fields.
        // Stopping at the first "-" keeps a later one, such as a source of that name, from being
        // taken for the separator.
        size_t dash = 0;
        for (size_t i = 6; i < f.size(); ++i) {
            if (f[i] == "-") {
                dash = i;
                break;
            }
        }
        // What `row` may rely on: f[0] to f[5] and f[dash + 1] exist. The source at f[dash + 2]
        // may be absent and must be checked for.
        if (dash != 0 && dash + 1 < f.size())
            row(f, dash);
    }
}

// Reads to the end of the stream instead of asking for the size, since files under /proc report a
// size of 0. An empty file still counts as read; `out` is left alone only when the file can't be
// opened.
bool ReadSmallFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// The kernel's own folders: what is mounted there holds no user's files.
bool InKernelFolder(std::string_view mountPoint) {
    for (std::string_view dir : {"/proc", "/sys", "/dev"}) {
        // The character after the prefix must end the name: "/dev" and "/dev/shm" match,
        // "/devices" does not.
        if (mountPoint.substr(0, dir.size()) == dir &&
            (mountPoint.size() == dir.size() || mountPoint[dir.size()] == '/'))
            return true;
    }
    return false;
}

class SysfsBlockDevices final : public BlockDevices {
public:
    bool isRemovable(unsigned major, unsigned minor) const override {
        // The entry is a link into the device tree, where a partition's folder lies inside its
        // disk's. For 8:1 the path "/sys/dev/block/8:1/../removable" is therefore resolved from
        // the link's target and reaches the disk.
        const std::string base =
            "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
        std::string value;
        struct stat st {};
        // A partition carries the flag on its parent disk.
        const bool partition = ::stat((base + "/partition").c_str(), &st) == 0;
        if (!ReadSmallFile(base + (partition ? "/../removable" : "/removable"), value))
            return false;
        // The file holds a digit and a line break, so just the first character is compared. A
        // device without the file counts as not removable.
        return !value.empty() && value[0] == '1';
    }

    std::string label(unsigned major, unsigned minor) const override {
        const std::string dir = "/dev/disk/by-label";
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return {};
        std::string found;
        // Goes the way from label to device backwards: each entry is a link named after a label,
        // stat follows it to the device node, and the node's numbers are compared with those asked
        // for. If several links lead to the device, the first one read gives the label.
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            struct stat st {};
            if (::stat((dir + "/" + e->d_name).c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
                continue;
            if (::major(st.st_rdev) == major && ::minor(st.st_rdev) == minor) {
                found = UnescapeHex(e->d_name);
                // Leaves the loop instead of returning, so that the folder is closed on this path
                // too.
                break;
            }
        }
        ::closedir(d);
        return found;
    }
};

} // namespace

// Names are compared whole and with case, so each "fuse." type needs its own entry. A type found
// nowhere is Unknown, which ParseMountInfo drops if its major number is 0. A file system on an
// anonymous device, such as btrfs, is listed only because its name is known here.
FsClass ClassifyFileSystem(std::string_view type) {
    static const std::set<std::string_view> pseudo = {"proc",
                                                      "sysfs",
                                                      "devtmpfs",
                                                      "devpts",
                                                      "cgroup",
                                                      "cgroup2",
                                                      "securityfs",
                                                      "debugfs",
                                                      "tracefs",
                                                      "pstore",
                                                      "bpf",
                                                      "configfs",
                                                      "fusectl",
                                                      "mqueue",
                                                      "hugetlbfs",
                                                      "autofs",
                                                      "binfmt_misc",
                                                      "efivarfs",
                                                      "rpc_pipefs",
                                                      "nsfs",
                                                      "selinuxfs",
                                                      "smackfs",
                                                      "sockfs",
                                                      "pipefs",
                                                      "anon_inodefs",
                                                      "cpuset",
                                                      "devfs",
                                                      "usbfs",
                                                      "nfsd",
                                                      "sunrpc",
                                                      "fuse.lxcfs",
                                                      "fuse.portal",
                                                      "fuse.xdg-document-portal",
                                                      "fuse.gvfsd-fuse",
                                                      "ipathfs",
                                                      "rootfs",
                                                      "dax",
                                                      "zonefs",
                                                      "functionfs",
                                                      "gadgetfs",
                                                      "vboxsf-pseudo"};
    static const std::set<std::string_view> fixed = {
        "ext2",          "ext3",          "ext4",     "xfs",          "btrfs",      "f2fs",
        "jfs",           "reiserfs",      "vfat",     "msdos",        "exfat",      "ntfs",
        "ntfs3",         "hfs",           "hfsplus",  "zfs",          "overlay",    "fuseblk",
        "squashfs",      "erofs",         "minix",    "nilfs2",       "bcachefs",   "ufs",
        "fuse.snapfuse", "vboxsf",        "virtiofs", "fuse.ntfs-3g", "fuse.exfat", "fuse.encfs",
        "ecryptfs",      "fuse.gocryptfs"};
    static const std::set<std::string_view> network = {"nfs",
                                                       "nfs4",
                                                       "cifs",
                                                       "smb3",
                                                       "smbfs",
                                                       "ncpfs",
                                                       "afs",
                                                       "9p",
                                                       "ceph",
                                                       "glusterfs",
                                                       "davfs",
                                                       "coda",
                                                       "lustre",
                                                       "gfs2",
                                                       "ocfs2",
                                                       "fuse.sshfs",
                                                       "fuse.rclone",
                                                       "fuse.s3fs",
                                                       "fuse.curlftpfs",
                                                       "fuse.glusterfs",
                                                       "fuse.davfs2",
                                                       "fuse.smbnetfs",
                                                       "fuse.cephfs",
                                                       "fuse.gcsfuse",
                                                       "fuse.goofys",
                                                       "fuse.mergerfs-net"};
    if (pseudo.count(type))
        return FsClass::Pseudo;
    if (type == "iso9660" || type == "udf")
        return FsClass::CdRom;
    if (type == "tmpfs" || type == "ramfs")
        return FsClass::Ram;
    if (network.count(type))
        return FsClass::Network;
    if (fixed.count(type))
        return FsClass::Fixed;
    return FsClass::Unknown;
}

// The kind decides, not the label: a removable drive shows its mount point alone even when it has
// a label, and other drives keep the brackets around an empty one, as in "/home []".
std::string DriveItem::text() const {
    if (kind == DriveKind::Removable)
        return mountPoint;
    return mountPoint + " [" + label + "]";
}

// `root` is used only when no usable line has its mount point at "/". The result is ordered by
// mount point, compared byte by byte, so "/" comes first.
std::vector<DriveItem> ParseMountInfo(std::string_view mountinfo, const BlockDevices& devices,
                                      DeviceNumbers root) {
    std::map<std::string, DriveItem> byMountPoint;           // ordered by mount point
    // The root within the device is part of the key: a bind mount of a subfolder has another root
    // and stays a drive of its own, while the same root mounted at /data and /mnt/data is listed
    // once, as /data.
    std::set<std::pair<std::string, std::string>> seenRoots; // (device, root)

    struct Row {
        std::string device, root, mountPoint, type, source;
        unsigned major = 0, minor = 0;
    };
    std::vector<Row> rows;

    ForEachMountLine(mountinfo, [&](const std::vector<std::string_view>& f, size_t dash) {
        Row r;
        r.device = std::string(f[2]);
        // A line whose device isn't two numbers with a colon between them is left out, since the
        // tests below depend on the major number.
        if (std::sscanf(r.device.c_str(), "%u:%u", &r.major, &r.minor) != 2)
            return;
        r.root = UnescapeOctal(f[3]);
        r.mountPoint = UnescapeOctal(f[4]);
        r.type = UnescapeOctal(f[dash + 1]);
        r.source = dash + 2 < f.size() ? UnescapeOctal(f[dash + 2]) : std::string();
        if (r.mountPoint.empty() || r.mountPoint[0] != '/')
            return;
        rows.push_back(std::move(r));
    });

    // A later mount over the same mount point hides the earlier one.
    std::map<std::string, size_t> lastAt;
    // Takes in rows of all types, before any is filtered out. An automounter's autofs with the
    // real file system mounted over it thus yields the real one; a pseudo file system mounted last
    // hides the drive below it.
    for (size_t i = 0; i < rows.size(); ++i)
        lastAt[rows[i].mountPoint] = i;

    // Points into `rows`, which must not grow from here on.
    std::vector<const Row*> visible;
    for (const auto& [mp, i] : lastAt)
        visible.push_back(&rows[i]); // in mount point order

    for (const Row* r : visible) {
        if (InKernelFolder(r->mountPoint))
            continue;
        const FsClass cls = ClassifyFileSystem(r->type);
        DriveItem item;
        item.mountPoint = r->mountPoint;
        switch (cls) {
        case FsClass::Pseudo:
            continue;
        case FsClass::Unknown:
            // Major 0 is what the kernel gives file systems without a block device. An unknown
            // type with a real device is taken for a fixed disk, and may still turn out removable
            // below.
            if (r->major == 0) // no device behind it and no known type: not a drive
                continue;
            item.kind = DriveKind::Fixed;
            break;
        case FsClass::Fixed:
            item.kind = DriveKind::Fixed;
            break;
        case FsClass::Network:
            item.kind = DriveKind::Network;
            break;
        case FsClass::CdRom:
            item.kind = DriveKind::CdRom;
            break;
        case FsClass::Ram:
            item.kind = DriveKind::Ram;
            break;
        }
        // Comes after the tests above so that a mount they reject does not claim the key: a file
        // system mounted under /dev and again under /mnt is still listed for /mnt.
        if (!seenRoots.insert({r->device, r->root}).second)
            continue; // a second mount of a file system already listed
        // A prefix test: "/dev/fd0" is a floppy whatever its file system, and is removable without
        // asking the device.
        if (r->source.rfind("/dev/fd", 0) == 0) {
            item.floppy = true;
            item.kind = DriveKind::Removable;
        } else if (r->major != 0 && item.kind == DriveKind::Fixed &&
                   devices.isRemovable(r->major, r->minor)) {
            item.kind = DriveKind::Removable;
        }
        // A network drive is labelled with its source, such as "server:/share". Others are looked
        // up by device numbers, and without a real device the label stays as it was.
        if (item.kind == DriveKind::Network)
            item.label = r->source;
        else if (r->major != 0)
            item.label = devices.label(r->major, r->minor);
        // The key is built before the item is moved from, as it is the first member of the pair.
        // `visible` holds each mount point once, so the entry is new.
        byMountPoint.emplace(item.mountPoint, std::move(item));
    }

    if (!lastAt.count("/")) {
        // No mount at /: the root folder is a folder of a file system mounted
        // outside what this process sees.
        DriveItem item;
        item.mountPoint = "/";
        item.kind = DriveKind::Fixed;
        if (root.major != 0)
            item.label = devices.label(root.major, root.minor);
        byMountPoint.emplace(item.mountPoint, std::move(item));
    }

    std::vector<DriveItem> items;
    items.reserve(byMountPoint.size());
    for (auto& [mp, item] : byMountPoint)
        items.push_back(std::move(item));
    return items;
}

// The object keeps no data of its own, so each question reads the system's current state.
const BlockDevices& SystemBlockDevices() {
    static const SysfsBlockDevices devices;
    return devices;
}

std::vector<DriveItem> ReadDrives() {
    std::string text;
    // Without the text there is no list at all, not even the "/" that an empty text would give.
    if (!ReadSmallFile("/proc/self/mountinfo", text))
        return {};
    DeviceNumbers root;
    // Looks for a root field "/" followed by a mount point "/". A root mounted from a subvolume,
    // as in " /@ / ", is missed, which costs just a needless stat: ParseMountInfo finds the mount
    // itself and ignores the numbers.
    if (text.find(" / / ") == std::string::npos) { // maybe no mount at /: look at the root
        struct stat st {};
        if (::stat("/", &st) == 0)
            root = {::major(st.st_dev), ::minor(st.st_dev)};
    }
    return ParseMountInfo(text, SystemBlockDevices(), root);
}

// Looks at direct children only: a line counts if its parent id is `mount` and its type is autofs.
// For mount 36, "61 36 0:52 / /net rw - autofs ..." counts, but a mount whose parent is 61 does
// not.
bool HoldsAutomountPoint(std::string_view mountinfo, uint64_t mount) {
    bool holds = false;
    ForEachMountLine(mountinfo, [&](const std::vector<std::string_view>& f, size_t dash) {
        uint64_t parent = 0;
        const auto [p, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), parent);
        // The number must fill the whole field; a field such as "36x" is no match for 36.
        if (ec == std::errc() && p == f[1].data() + f[1].size() && parent == mount &&
            UnescapeOctal(f[dash + 1]) == "autofs")
            holds = true;
    });
    return holds;
}

bool HoldsAutomountPoint(uint64_t mount) {
    std::string text;
    // In doubt the answer is yes: when the mounts can't be read, or the text is empty, nothing
    // shows that the mount is free of automount points.
    if (!ReadSmallFile("/proc/self/mountinfo", text) || text.empty())
        return true;
    return HoldsAutomountPoint(text, mount);
}

} // namespace platform
