/*
 * Feeds mount tables in the format of Linux's mountinfo to the parser and compares the drives that
 * come out: which mounts count, in what order, and with what text and kind. Labels and the
 * removable flag come from a fake set of devices, so those results do not depend on the machine.
 * One test reads the real machine's drives, and the last one asks whether a given mount has an
 * automounter map mounted on it.
 */
#include "platform/Drives.h"

#include <gtest/gtest.h>

#include <map>

using platform::DriveItem;
using platform::DriveKind;

namespace {

// Devices are looked up by their major and minor numbers. One that a test did not enter is not
// removable and has an empty label, so a table can name devices without registering them.
class FakeDevices final : public platform::BlockDevices {
public:
    std::map<std::pair<unsigned, unsigned>, std::string> labels;
    std::map<std::pair<unsigned, unsigned>, bool> removable;

    bool isRemovable(unsigned major, unsigned minor) const override {
        auto it = removable.find({major, minor});
        return it != removable.end() && it->second;
    }
    std::string label(unsigned major, unsigned minor) const override {
        auto it = labels.find({major, minor});
        return it == labels.end() ? std::string() : it->second;
    }
};

// Builds one line of the table: id, parent, device, root inside the file system, mount point,
// options, one optional field, the lone dash, then type, source and the file system's options. The
// parent is always 1, so tests that depend on the parent write their lines out by hand.
std::string Line(int id, const char* dev, const char* root, const char* mp, const char* type,
                 const char* source) {
    return std::to_string(id) + " 1 " + dev + " " + root + " " + mp + " rw,relatime shared:1 - " +
           type + " " + source + " rw\n";
}

} // namespace

TEST(Drives, MountTableGivesFileSystemsThatHoldFilesInMountPointOrder) {
    FakeDevices devices;
    devices.labels[{8, 1}] = "System";
    devices.labels[{8, 17}] = "STICK";
    devices.removable[{8, 17}] = true;
    devices.labels[{11, 0}] = "DISC 1";

    std::string table;
    table += Line(20, "8:1", "/", "/", "ext4", "/dev/sda1");
    table += Line(21, "0:5", "/", "/proc", "proc", "proc");
    table += Line(22, "0:6", "/", "/sys", "sysfs", "sysfs");
    table += Line(23, "0:21", "/", "/dev/pts", "devpts", "devpts");
    table += Line(24, "0:30", "/", "/run", "tmpfs", "tmpfs");
    table += Line(25, "8:17", "/", "/media/stick", "vfat", "/dev/sdb1");
    table += Line(26, "0:40", "/", "/mnt/share", "nfs4", "server:/export");
    // The table writes a blank as its octal code, \040, because blanks separate the fields. The
    // parser must turn it back, as the expected "/media/cd rom" shows.
    table += Line(27, "11:0", "/", "/media/cd\\040rom", "iso9660", "/dev/sr0");
    table += Line(28, "8:1", "/", "/srv/again", "ext4", "/dev/sda1"); // bind of the same root
    table += Line(29, "8:1", "/home", "/home", "ext4", "/dev/sda1");  // another root: a drive
    table += Line(30, "2:0", "/", "/media/floppy", "vfat", "/dev/fd0");
    table += Line(31, "0:50", "/", "/sys/fs/cgroup", "cgroup2", "cgroup2");
    table += Line(32, "0:51", "/", "/var/lib/docker/x", "overlay", "overlay");
    table += Line(33, "0:52", "/", "/weird", "strangefs", "none"); // no device, unknown type
    table += Line(34, "0:53", "/", "/home/u/remote", "fuse.sshfs", "u@host:/data");

    const auto items = platform::ParseMountInfo(table, devices);
    std::vector<std::string> texts;
    for (const DriveItem& d : items)
        texts.push_back(d.text());
    // The order follows the mount point, not the ids. Fixed and optical drives show their label
    // and network drives their source, while /run has empty brackets. The stick shows no label
    // although "STICK" is registered for it. Device 8:1 appears twice because its roots "/" and
    // "/home" differ; /srv/again repeats a pair already listed.
    const std::vector<std::string> expected = {
        "/ [System]",
        "/home [System]",
        "/home/u/remote [u@host:/data]",
        "/media/cd rom [DISC 1]",
        "/media/floppy",
        "/media/stick",
        "/mnt/share [server:/export]",
        "/run []",
        "/var/lib/docker/x []",
    };
    EXPECT_EQ(texts, expected);

    std::map<std::string, DriveKind> kinds;
    for (const DriveItem& d : items)
        kinds[d.mountPoint] = d.kind;
    // Indexing a map with a missing key adds a default kind, so it is the comparison of texts
    // above that proves these drives exist.
    EXPECT_EQ(kinds["/"], DriveKind::Fixed);
    EXPECT_EQ(kinds["/run"], DriveKind::Ram);
    EXPECT_EQ(kinds["/media/stick"], DriveKind::Removable);
    EXPECT_EQ(kinds["/mnt/share"], DriveKind::Network);
    EXPECT_EQ(kinds["/media/cd rom"], DriveKind::CdRom);
    EXPECT_EQ(kinds["/var/lib/docker/x"], DriveKind::Fixed);
    // Checked on each drive, so the flag must be set for the floppy and clear for the rest,
    // including the other vfat mount.
    for (const DriveItem& d : items)
        EXPECT_EQ(d.floppy, d.mountPoint == "/media/floppy") << d.mountPoint;
}

TEST(Drives, LaterMountOverTheSameFolderHidesTheEarlierOne) {
    FakeDevices devices;
    std::string table = Line(1, "8:1", "/", "/", "ext4", "/dev/sda1") +
                        Line(2, "0:30", "/", "/mnt", "tmpfs", "tmpfs") +
                        Line(3, "0:31", "/", "/mnt", "nfs", "srv:/x");
    const auto items = platform::ParseMountInfo(table, devices);
    // Three mounts give two drives: the tmpfs on /mnt is covered by the nfs mount that comes later
    // in the table, and only the one on top can be reached.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text(), "/mnt [srv:/x]");
}

TEST(Drives, BrokenLinesAreSkipped) {
    FakeDevices devices;
    // The broken lines are a single word, an empty line, one with too few fields, and one with
    // nothing after the dash. The good line stands among them, so the parser must carry on after a
    // bad one.
    const std::string table = "garbage\n\n1 2 3\n" + Line(4, "8:1", "/", "/", "ext4", "/dev/sda1") +
                              "5 1 8:2 / /x rw - \n";
    const auto items = platform::ParseMountInfo(table, devices);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].mountPoint, "/");
}

TEST(Drives, ThisMachineHasARootDriveAndNoPseudoFileSystems) {
    const auto items = platform::ReadDrives();
    // Which drives exist differs between machines, so only rules that hold everywhere are checked
    // here.
    ASSERT_FALSE(items.empty());
    for (const DriveItem& d : items) {
        EXPECT_NE(d.mountPoint, "/proc");
        EXPECT_NE(d.mountPoint, "/sys");
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The closing slash keeps a folder such as /process out of it.
        EXPECT_EQ(d.mountPoint.rfind("/proc/", 0), std::string::npos) << d.mountPoint;
    }
}

TEST(Drives, ContainerChrootBindMountedHomeAndAutomounterTables) {
    FakeDevices devices;
    devices.labels[{8, 1}] = "System";
    devices.labels[{254, 1}] = "host";
    struct Case {
        const char* what;
        std::string table;
        // Used when the table has no mount at "/": the root drive is then made from this device,
        // with its label if it has one.
        platform::DeviceNumbers root; // the device of the root folder
        std::vector<std::string> drives;
    };
    // Place matters as well as type: tmpfs on /run was a drive in the first test, but under /dev,
    // /proc and /sys it is none. A mount at "/" wins over the root device, so the container shows
    // "/ []" and not "host". Of two mounts with the same device and root the first stays, here
    // /home and not /var/home. An autofs map is left out, but a file system mounted below it or
    // over it is listed, such as /home/alice and /media/nas.
    const Case cases[] = {
        {"a container: overlay root, tmpfs over the kernel's folders, files and a folder bound "
         "in from the host",
         Line(600, "0:52", "/", "/", "overlay", "overlay") +
             Line(601, "0:55", "/", "/proc", "proc", "proc") +
             Line(602, "0:56", "/", "/dev", "tmpfs", "tmpfs") +
             Line(603, "0:57", "/", "/dev/pts", "devpts", "devpts") +
             Line(604, "0:58", "/", "/sys", "sysfs", "sysfs") +
             Line(605, "0:30", "/", "/sys/fs/cgroup", "cgroup2", "cgroup") +
             Line(606, "0:59", "/", "/dev/shm", "tmpfs", "shm") +
             Line(607, "0:60", "/", "/proc/acpi", "tmpfs", "tmpfs") +
             Line(608, "0:56", "/null", "/proc/kcore", "tmpfs", "tmpfs") +
             Line(609, "0:61", "/", "/sys/firmware", "tmpfs", "tmpfs") +
             // Bound files: the table does not tell them from folders; their walks find nothing.
             Line(610, "254:1", "/var/lib/docker/containers/c/hosts", "/etc/hosts", "ext4",
                  "/dev/vda1") +
             Line(611, "254:1", "/home/u/music", "/music", "ext4", "/dev/vda1"),
         {254, 1},
         {"/ []", "/etc/hosts [host]", "/music [host]"}},
        {"a chroot: no mount at /, the kernel's folders bound in, and the home",
         Line(100, "0:5", "/", "/proc", "proc", "proc") +
             Line(101, "0:6", "/", "/sys", "sysfs", "sysfs") +
             Line(102, "0:7", "/", "/dev", "devtmpfs", "udev") +
             Line(103, "0:8", "/", "/dev/pts", "devpts", "devpts") +
             Line(104, "8:1", "/home", "/home", "ext4", "/dev/sda1"),
         {8, 1},
         {"/ [System]", "/home [System]"}},
        {"a chroot on a file system without a device",
         Line(100, "0:5", "/", "/proc", "proc", "proc"),
         {0, 44},
         {"/ []"}},
        {"a home bound from another folder of the root's file system, and bound again",
         Line(20, "8:1", "/", "/", "ext4", "/dev/sda1") +
             Line(21, "8:1", "/srv/home", "/home", "ext4", "/dev/sda1") +
             Line(22, "8:1", "/srv/home", "/var/home", "ext4", "/dev/sda1"),
         {8, 1},
         {"/ [System]", "/home [System]"}},
        {"an automounter: maps not yet mounted are no drives, what they mounted is",
         Line(20, "8:1", "/", "/", "ext4", "/dev/sda1") +
             Line(30, "0:40", "/", "/net", "autofs", "/etc/auto.net") +
             Line(31, "0:41", "/", "/home", "autofs", "/etc/auto.home") +
             Line(32, "0:42", "/", "/home/alice", "nfs4", "server:/export/alice") +
             Line(33, "0:43", "/", "/mnt/archive", "autofs", "/etc/auto.direct") +
             Line(34, "0:44", "/", "/media/nas", "autofs", "systemd-1") +
             Line(35, "0:45", "/", "/media/nas", "cifs", "//nas/share"),
         {8, 1},
         {"/ [System]", "/home/alice [server:/export/alice]", "/media/nas [//nas/share]"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (const DriveItem& d : platform::ParseMountInfo(c.table, devices, c.root))
            texts.push_back(d.text());
        EXPECT_EQ(texts, c.drives) << c.what;
    }
    // The root folder without a mount of its own is a fixed drive.
    const auto chroot = platform::ParseMountInfo(cases[1].table, devices, cases[1].root);
    ASSERT_FALSE(chroot.empty());
    EXPECT_EQ(chroot[0].kind, DriveKind::Fixed);
}

TEST(Drives, AutomountPointsMountedOnAMount) {
    // id parent: the root, a home of its own, an automounter map on each, what
    // one of them mounted, a tmpfs with a blank in its mount point, a broken line.
    const std::string table = "20 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n"
                              "25 20 8:2 / /home rw shared:2 - ext4 /dev/sda2 rw\n"
                              "30 20 0:40 / /net rw shared:3 - autofs /etc/auto.net rw\n"
                              "31 25 0:41 / /home/shared rw shared:4 - autofs systemd-1 rw\n"
                              "32 31 0:42 / /home/shared rw - nfs4 server:/export rw\n"
                              "40 20 0:43 / /mnt/a\\040b rw - tmpfs tmpfs rw\n"
                              "41 40 0:44 / /mnt/a\\040b/x rw autofs\n";
    const struct {
        uint64_t mount;
        bool holds;
    } cases[] = {{20, true},  {25, true},  {30, false}, {31, false},
                 {32, false}, {40, false}, {99, false}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::HoldsAutomountPoint(table, c.mount), c.holds) << "mount " << c.mount;
}
