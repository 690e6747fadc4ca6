#pragma once
// The drive list: the machine's mounted file systems that hold files.
//
// Read from /proc/self/mountinfo, with the removable flag from sysfs and the
// file system label from /dev/disk/by-label. Pseudo file systems (proc, sysfs,
// cgroup, autofs, ...) are not drives, nor is anything mounted at or below
// /proc, /sys or /dev (a container mounts tmpfs there); a file system mounted
// twice with the same root (a bind mount) is one drive, and a bind mount of
// another of its folders is a drive of its own. Items come ordered by mount
// point. The root folder is always a drive: where no mount is at / (a chroot,
// whose root is a folder of a file system mounted outside it), it is the
// first item, fixed, with the label of the device it is on.
//
// Thread: any. Nothing here blocks on a mounted file system: only the kernel's
// tables are read, never a mount point itself (the root folder is looked at
// for its device only when no mount is at /).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class DriveKind { Fixed, Removable, Network, CdRom, Ram };

struct DriveItem {
    std::string mountPoint; // absolute, no trailing slash except for "/"
    std::string label;      // file system label; for a network drive its source
    DriveKind kind = DriveKind::Fixed;
    bool floppy = false; // a floppy drive: listed, but never walked

    // The item's text: the mount point, a blank and the label in square
    // brackets; a removable drive shows its mount point alone.
    std::string text() const;
};

// What the drive list asks about block devices beyond the mount table.
class BlockDevices {
public:
    virtual ~BlockDevices() = default;
    virtual bool isRemovable(unsigned major, unsigned minor) const = 0;
    virtual std::string label(unsigned major, unsigned minor) const = 0;
};

// The real machine's devices (sysfs and /dev/disk/by-label).
const BlockDevices& SystemBlockDevices();

// The numbers of a device.
struct DeviceNumbers {
    unsigned major = 0, minor = 0;
};

// Drive items of a mountinfo text, in mount point order; `root` is the device
// the root folder is on, for its item when no mount is at /.
std::vector<DriveItem> ParseMountInfo(std::string_view mountinfo, const BlockDevices& devices,
                                      DeviceNumbers root = {});

// The machine's drives now. An unreadable mount table gives an empty list.
std::vector<DriveItem> ReadDrives();

// Whether an automount point (autofs) is mounted directly on the mount with
// the id `mount` (the mount id the system tells for a file): an opening that
// goes into that point from a folder of the mount starts the automount. Read
// from a mountinfo text, or from the mount table now; a table that cannot be
// read may hold one.
bool HoldsAutomountPoint(std::string_view mountinfo, uint64_t mount);
bool HoldsAutomountPoint(uint64_t mount);

// Classification of a file system type; exposed for tests.
enum class FsClass { Pseudo, Fixed, Network, CdRom, Ram, Unknown };
FsClass ClassifyFileSystem(std::string_view type);

} // namespace platform
