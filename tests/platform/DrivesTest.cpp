#include "platform/Drives.h"

#include <gtest/gtest.h>

#include <map>

using platform::DriveItem;
using platform::DriveKind;

namespace {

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
    EXPECT_EQ(kinds["/"], DriveKind::Fixed);
    EXPECT_EQ(kinds["/run"], DriveKind::Ram);
    EXPECT_EQ(kinds["/media/stick"], DriveKind::Removable);
    EXPECT_EQ(kinds["/mnt/share"], DriveKind::Network);
    EXPECT_EQ(kinds["/media/cd rom"], DriveKind::CdRom);
    EXPECT_EQ(kinds["/var/lib/docker/x"], DriveKind::Fixed);
    for (const DriveItem& d : items)
        EXPECT_EQ(d.floppy, d.mountPoint == "/media/floppy") << d.mountPoint;
}

TEST(Drives, LaterMountOverTheSameFolderHidesTheEarlierOne) {
    FakeDevices devices;
    std::string table = Line(1, "8:1", "/", "/", "ext4", "/dev/sda1") +
                        Line(2, "0:30", "/", "/mnt", "tmpfs", "tmpfs") +
                        Line(3, "0:31", "/", "/mnt", "nfs", "srv:/x");
    const auto items = platform::ParseMountInfo(table, devices);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text(), "/mnt [srv:/x]");
}

TEST(Drives, BrokenLinesAreSkipped) {
    FakeDevices devices;
    const std::string table = "garbage\n\n1 2 3\n" + Line(4, "8:1", "/", "/", "ext4", "/dev/sda1") +
                              "5 1 8:2 / /x rw - \n";
    const auto items = platform::ParseMountInfo(table, devices);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].mountPoint, "/");
}

TEST(Drives, ThisMachineHasARootDriveAndNoPseudoFileSystems) {
    const auto items = platform::ReadDrives();
    ASSERT_FALSE(items.empty());
    for (const DriveItem& d : items) {
        EXPECT_NE(d.mountPoint, "/proc");
        EXPECT_NE(d.mountPoint, "/sys");
        EXPECT_EQ(d.mountPoint.rfind("/proc/", 0), std::string::npos) << d.mountPoint;
    }
}
