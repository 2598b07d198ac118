/*
 * Tests the desktop services: reading the mount table, moving files to the trash, user folders and
 * time formatting. Environment variables steer the last tests and stay set for the rest of the
 * process.
 */
#include "core/platform/platform.h"
#include "tests/support/temp_dir.h"
#include "ui/desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace lq;

TEST(Desktop, MountsTableKeepsRealFileSystemsRootFirst) {
    const std::string table =
        "proc /proc proc rw 0 0\n"
        "/dev/sdb1 /media/u/My\\040Disk vfat rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "/dev/sda2 / ext4 rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdc1 /run/media/u/USB exfat rw 0 0\n"
        "/dev/sda3 /data xfs rw 0 0\n"
        "/dev/sda3 /data xfs rw 0 0\n"
        "garbage\n";
    auto m = parse_mounts(table);
    // Of nine lines four remain: proc, sysfs and tmpfs are no real file systems, the second /data
    // is a duplicate and the last line is malformed. Root moves to the front, the others keep
    // their order, and \040 is decoded to a space.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].path, "/");
    EXPECT_EQ(m[0].fs_type, "ext4");
    EXPECT_EQ(m[1].path, "/media/u/My Disk");
    EXPECT_EQ(m[2].path, "/run/media/u/USB");
    EXPECT_EQ(m[3].path, "/data");
    EXPECT_FALSE(list_mounts().empty());
    EXPECT_EQ(list_mounts()[0].path, "/");
}

TEST(Desktop, TrashNeverDeletes) {
    lqtest::TempFolder d;
    // Puts the trash inside the temporary folder instead of the user's own.
    setenv("XDG_DATA_HOME", d.file("data").c_str(), 1);
    std::ofstream(d.file("影像.tif")) << "x";
    std::string err;
    bool ok = move_to_trash(d.file("影像.tif"), &err);
    if (ok) {
        EXPECT_FALSE(path_exists(d.file("影像.tif")));
        EXPECT_TRUE(path_exists(d.file("data/Trash/files/影像.tif")));
    } else {
        // A system may refuse the move; then the file must still be in place and a reason given.
        EXPECT_TRUE(path_exists(d.file("影像.tif"))) << err;
        EXPECT_FALSE(err.empty());
    }
    EXPECT_FALSE(move_to_trash(d.file("无此文件"), &err));
    EXPECT_EQ(err, "文件不存在：" + d.file("无此文件"));
}

TEST(Desktop, UserFoldersAndLocalTime) {
    EXPECT_FALSE(user_folder(UserFolder::Home).empty());
    setenv("TZ", "UTC", 1);
    // The C library picks up the changed TZ here.
    tzset();
    EXPECT_EQ(local_time_text(0), "1970-01-01 00:00");
    // 86400 + 3661 seconds is one day, one hour, one minute and one second.
    EXPECT_EQ(local_time_text(86400 + 3661, "%Y.%m.%d %H:%M:%S"), "1970.01.02 01:01:01");
}
