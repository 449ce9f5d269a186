#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt, whose "signals" macro breaks GLib headers.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QDir>
#include <QUrl>
#include <filesystem>
#include <string>

#include "adding_wait.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "intake/file_list_widget.h"
#include "intake/image_list.h"
#include "recording_dialogs.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Runs a block with the process in another current folder, and returns to the old one.
class CurrentDir {
  public:
    explicit CurrentDir(const std::filesystem::path& dir)
        : _saved(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CurrentDir() { std::filesystem::current_path(_saved); }

  private:
    std::filesystem::path _saved;
};

TEST(CommandLineFiles, ImagePathsAreTakenAndEverythingElseIsIgnored) {
    fx::TempDir temp;
    std::filesystem::create_directory(temp.path("sub dir"));
    const std::string a = fx::write_image(temp.path("a.jpg"), 8, 6);
    const std::string b = fx::write_image(temp.path("sub dir/b photo.PNG"), 8, 6);
    const std::string c = fx::write_image(temp.path("c.webp"), 8, 6);
    const std::string txt = fx::write_bytes(temp.path("notes.txt"), "hello");
    std::filesystem::create_directory(temp.path("folder.jpg"));

    const CurrentDir here(temp.dir());
    const QStringList found = image_paths_from_arguments({
        "--help",                                                      // no options exist
        "-platform",                                                   // nor Qt's, once consumed
        q(a),                                                          // absolute
        "sub dir/b photo.PNG",                                         // relative to the folder
        QUrl::fromLocalFile(q(c)).toString(),                          // file URL, as %U passes
        "file://otherhost/x.jpg",                                      // not a local file
        "https://example.invalid/d.jpg",                               // remote
        q(txt), q(temp.path("folder.jpg")), q(temp.path("gone.jpg")),  // not image files
        "",
        "sub dir/../a.jpg",  // the same file again, in the same form (adding skips it)
    });
    EXPECT_EQ(found, QStringList({q(a), q(b), q(c), q(a)}));
}

TEST(CommandLineFiles, FilesOpenedWithTheProgramAreListedAsADropWouldList) {
    fx::TempDir temp;
    const std::string later = fx::write_image(temp.path("later.jpg"), 8, 6);
    const std::string earlier = fx::write_image(temp.path("earlier.png"), 8, 6);
    fx::set_mtime(later, 1'700'000'000.0);
    fx::set_mtime(earlier, 1'600'000'000.0);
    const std::string broken = fx::write_bytes(temp.path("broken.jpg"), "not a photo");

    MainWindow window;
    auto log = record_dialogs(window);
    open_files_from_arguments(window, {q(later), q(earlier), q(broken)});
    EXPECT_TRUE(wait_for_adds(window.image_list()));

    const QStringList& files = window.image_list().files();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0], q(earlier));  // date order, as after any drop
    EXPECT_EQ(files[1], q(later));
    auto* listw = find_widget<FileDropListWidget>(window, "listw");
    ASSERT_NE(listw, nullptr);
    EXPECT_EQ(listw->count(), 2);
    EXPECT_EQ(listw->currentRow(), 0);
    // The refusal a drop shows.
    ASSERT_EQ(log->warnings.size(), 1u);
    EXPECT_EQ(log->warnings[0].title, "読めない画像を除外しました");

    // Nothing usable on the command line leaves the window as it was.
    MainWindow empty;
    auto empty_log = record_dialogs(empty);
    open_files_from_arguments(empty, {"--verbose", q(temp.path("missing.jpg"))});
    EXPECT_TRUE(wait_for_adds(empty.image_list()));
    EXPECT_TRUE(empty.image_list().files().isEmpty());
    EXPECT_TRUE(empty_log->warnings.empty());
}

}  // namespace
