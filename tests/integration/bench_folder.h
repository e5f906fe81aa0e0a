// What the tests of orla-cli against orla-sim share: a folder of its own for each test, which is
// also the runtime folder its orla-cli locks in, so that tests running side by side never see
// each other's locks; the accessories' addresses and the success banner; looking into a text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "process.h"

namespace orla::test {

inline const std::string kFirst = "A0:B1:C2:D3:E4:F5";
inline const std::string kSecond = "A0:B1:C2:D3:E4:F6";
inline const std::string kBanner =
    "***********************    UPDATE SUCCESS    ***********************\n";

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class BenchFolderTest : public ::testing::Test {
  protected:
    // The folder is `prefix` and the test's name, in the test's temporary folder, made the
    // process's own so that two checkouts' suites can run at once.
    explicit BenchFolderTest(std::string prefix) : folderPrefix(std::move(prefix)) {}

    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterised test's name holds a '/'.
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        folder = std::filesystem::path(::testing::TempDir()) / OwnName(folderPrefix + name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }

    std::string Path(const std::string& name) const { return (folder / name).string(); }

    std::filesystem::path folder;

  private:
    std::string folderPrefix;
};

}  // namespace orla::test
