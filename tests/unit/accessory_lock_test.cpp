// The per-accessory locks of orla-cli: where they live, that a held one is refused until its
// holder lets go, and that nothing on the command line reaches the lock file's path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "line/accessory_lock.h"

namespace orla::line {
namespace {

namespace fs = std::filesystem;

// A runtime folder of the test's own, as the session's environment names it.
fs::path FreshRuntimeFolder(const std::string& name) {
    const fs::path runtime = ::testing::TempDir() + name;
    fs::remove_all(runtime);
    fs::create_directories(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return runtime;
}

TEST(AccessoryLock, TheFolderIsTheUsersAlone) {
    const struct {
        const char* what;
        fs::perms existing;  // of a folder already there; none: not there yet
        bool usable;
    } cases[] = {
        {"made anew", fs::perms::none, true},
        {"already there, the user's alone", fs::perms::owner_all, true},
        {"already there, open to others", fs::perms::all, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path runtime = FreshRuntimeFolder("orla-lock-folder-test");
        if (c.existing != fs::perms::none) {
            fs::create_directory(runtime / "orla");
            fs::permissions(runtime / "orla", c.existing);
        }
        std::string error;
        const std::string folder = AccessoryLock::Folder(error);
        EXPECT_EQ(!folder.empty(), c.usable) << error;
        if (c.usable) {
            EXPECT_EQ(folder, (runtime / "orla").string());
            struct stat status {};
            ASSERT_EQ(stat(folder.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        } else {
            EXPECT_NE(error.find("is not a folder of yours alone"), std::string::npos) << error;
        }
    }
}

TEST(AccessoryLock, AHeldLockIsRefusedUntilItsHolderLetsGo) {
    FreshRuntimeFolder("orla-lock-test");
    std::string error;
    const std::string folder = AccessoryLock::Folder(error);
    ASSERT_FALSE(folder.empty()) << error;
    const hci::DeviceAddress address{0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0};
    const hci::DeviceAddress other{0x01, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0};

    std::string why;
    auto held = AccessoryLock::TryTake(folder, address, why);
    ASSERT_TRUE(held) << why;
    EXPECT_TRUE(fs::exists(fs::path(folder) / "A0B1C2D3E4F5.lock"));
    EXPECT_FALSE(AccessoryLock::TryTake(folder, address, why));
    EXPECT_EQ(why, "another orla-cli on this machine is updating it");
    EXPECT_TRUE(AccessoryLock::TryTake(folder, other, why)) << why;

    // Moved, it is still held; let go, it is free.
    std::optional<AccessoryLock> moved = std::move(held);
    held.reset();
    EXPECT_FALSE(AccessoryLock::TryTake(folder, address, why));
    moved.reset();
    EXPECT_TRUE(AccessoryLock::TryTake(folder, address, why)) << why;
}

}  // namespace
}  // namespace orla::line
