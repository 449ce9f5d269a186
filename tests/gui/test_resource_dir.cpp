#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt, whose "signals" macro breaks GLib headers.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QString>
#include <filesystem>

#include "app/app_paths.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

TEST(ResourceFolder, BesideTheProgramFirstThenTheInstalledShareFolder) {
    fx::TempDir temp;
    const std::filesystem::path root = temp.dir();
    std::filesystem::create_directories(root / "build/assets");
    std::filesystem::create_directories(root / "usr/bin");
    std::filesystem::create_directories(root / "usr/share/pictorelle/assets");
    std::filesystem::create_directories(root / "bare/bin");
    std::filesystem::create_directories(root / "both/bin/assets");
    std::filesystem::create_directories(root / "both/share/pictorelle/assets");

    const auto dir = [&](const char* relative) { return q((root / relative).string()); };
    EXPECT_EQ(resource_dir_for(dir("build")), dir("build"));
    EXPECT_EQ(resource_dir_for(dir("usr/bin")), dir("usr/share/pictorelle"));
    EXPECT_EQ(resource_dir_for(dir("both/bin")), dir("both/bin"));
    // Neither: the program's folder, where the icon is simply missing (default icon, no error).
    EXPECT_EQ(resource_dir_for(dir("bare/bin")), dir("bare/bin"));
}

}  // namespace
