/*
 * Checks how folder paths are shown, compared and accepted, and how the input, output and Explorer
 * folders are chosen from the settings and the known platform folders. The path-text tests pass a
 * style with each call, so Windows rules are tested on POSIX hosts too. The Folders fixture works
 * with real folders under a temporary directory, and its tests create them step by step, so later
 * expectations rest on folders made earlier in the same test. The drive test swaps the file system
 * for a fake disk: a folder is chosen, the disk changes, and the settings are then checked against
 * it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "core/intake/folders.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::TempDir;

constexpr auto WIN = PathStyle::Windows;
constexpr auto POSIX = PathStyle::Posix;

TEST(PathBreadcrumb, BothStyles) {
    // Runs of separators count as one and a trailing one adds no segment, so
    // "C:\Users\\me\Pictures\" gives four segments. A share keeps its two leading backslashes on
    // the server name: "//server/share" has the segments "\\server" and "share". Text made up of
    // nothing but separators shows as the root, and empty text shows the label for an unset
    // folder.
    const struct {
        const char* in;
        PathStyle style;
        const char* out;
    } cases[] = {
        {"", WIN, "未設定"},
        {"C:\\", WIN, "C:"},
        {"C:/Users/me", WIN, "C: > Users > me"},
        {"C:\\Users\\\\me\\Pictures\\", WIN, "C: > Users > me > Pictures"},
        {"\\\\server\\share", WIN, "\\\\server > share"},
        {"//server/share/photos/2024", WIN, "\\\\server > share > photos > 2024"},
        {"\\\\server", WIN, "\\\\server"},
        {"\\\\", WIN, "\\\\"},
        {"relative\\dir", WIN, "relative > dir"},
        {"\\", WIN, "\\"},
        // The long-path prefix is no folder of its own.
        {"\\\\?\\C:\\Users\\me", WIN, "C: > Users > me"},
        {"//?/unc/server/share/写真", WIN, "\\\\server > share > 写真"},
        {"", POSIX, "未設定"},
        {"/", POSIX, "/"},
        {"/home/me/Pictures", POSIX, "/ > home > me > Pictures"},
        {"//home//me/", POSIX, "/ > home > me"},
        {"/home/me/ダウンロード", POSIX, "/ > home > me > ダウンロード"},
        {"relative/dir", POSIX, "relative > dir"},
        // A backslash is an ordinary character in a POSIX name.
        {"/mnt/a\\b", POSIX, "/ > mnt > a\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_path_breadcrumb(c.in, c.style), c.out) << c.in;
}

TEST(PathComparisonForm, FoldsCaseOnWindowsOnly) {
    // Dot segments are resolved in the text, without a disk: in "C:/Users/Me/../You/./Pics\\" the
    // ".." removes "Me" and the "." vanishes, then separators are unified, trailing ones dropped
    // and letters lowered. A root keeps its separator, because "c:" alone would mean something
    // else, and empty text becomes ".".
    const struct {
        const char* in;
        PathStyle style;
        const char* out;
    } cases[] = {
        {"", WIN, "."},
        {"C:\\", WIN, "c:\\"},
        {"C:/Users/Me/../You/./Pics\\\\", WIN, "c:\\users\\you\\pics"},
        {"\\\\Server\\Share\\", WIN, "\\\\server\\share"},
        {"", POSIX, "."},
        {"/", POSIX, "/"},
        {"/home/Me/../You/./Pics//", POSIX, "/home/You/Pics"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_fs_path(c.in, c.style), c.out) << c.in;
}

TEST(UsableFolderText, AbsoluteInItsOwnStyleOnly) {
    // Surrounding blanks, the newline included, are trimmed before the text is judged. What is
    // accepted is otherwise returned as typed: "D:/photos" below keeps its forward slash.
    EXPECT_EQ(usable_folder_text("  /srv/photos \n", POSIX), "/srv/photos");
    EXPECT_EQ(usable_folder_text("\\\\nas\\photos", POSIX), "");  // a share path means nothing here
    EXPECT_EQ(usable_folder_text("photos", POSIX), "");
    EXPECT_EQ(usable_folder_text("   ", POSIX), "");
    EXPECT_EQ(usable_folder_text("\\\\nas\\photos", WIN), "\\\\nas\\photos");
    EXPECT_EQ(usable_folder_text("D:/photos", WIN), "D:/photos");
    // A drive letter without a separator is relative to the current folder of that drive, so it
    // does not count as absolute.
    EXPECT_EQ(usable_folder_text("D:photos", WIN), "");
}

class Folders : public ::testing::Test {
  protected:
    // Creates missing parents too, so make_dir("home/Pictures") also brings the home folder into
    // being. Calling it for an existing folder is harmless.
    std::string make_dir(const std::string& name) {
        const std::string path = temp.path(name);
        std::filesystem::create_directories(path);
        return path;
    }
    // Must stay declared before known, whose initializers call temp.path(): members are
    // initialized in the order of their declaration.
    TempDir temp;
    // Only the home folder exists until a test makes the others.
    KnownFolders known{temp.path("home"), temp.path("home/Downloads"), temp.path("home/Pictures"),
                       temp.path("home/Desktop")};
};

TEST_F(Folders, FirstExistingDirPassesOverMissingFilesAndRelativeCandidates) {
    make_dir("home");
    const std::string missing = temp.path("nowhere");
    const std::string file = temp.path("file.txt");
    testing::write_bytes(file, "x");
    // Each candidate fails for a reason of its own: no value, empty text, nothing at the path, a
    // file instead of a folder, a path of the other style, and a folder that exists but is given
    // relatively.
    EXPECT_EQ(
        first_existing_dir({std::nullopt, "", missing, file, "\\\\nas\\share", "."}, known.home),
        known.home);
    // The home folder is the answer even when it does not exist.
    EXPECT_EQ(first_existing_dir({missing}, temp.path("gone-home")), temp.path("gone-home"));
    const std::string real = make_dir("real");
    // The first existing candidate wins even though the home folder exists as well, and its
    // trailing slash is gone from the result.
    EXPECT_EQ(first_existing_dir({missing, real + "/", known.home}, known.home), real);
}

TEST_F(Folders, DefaultsTakeTheFirstExistingPlatformFolder) {
    // The folders appear one at a time, and the order matters: with Pictures made before
    // Downloads, the input default would go straight to Pictures and its Downloads step would go
    // untested.
    make_dir("home");
    EXPECT_EQ(default_input_dir(known), known.home);
    EXPECT_EQ(default_output_dir(known), known.home);
    make_dir("home/Downloads");
    EXPECT_EQ(default_input_dir(known), known.downloads);
    EXPECT_EQ(default_output_dir(known), known.downloads);
    make_dir("home/Pictures");
    EXPECT_EQ(default_input_dir(known), known.pictures);
    // Here the two defaults part: input prefers Pictures, while output stays with Downloads.
    EXPECT_EQ(default_output_dir(known), known.downloads);
}

TEST_F(Folders, OutputKeysResolveWithoutTestingExistence) {
    // Downloads and Desktop are deliberately not created, yet their keys must still resolve to
    // them. The unknown key "bogus" gives Downloads as well, although the default output folder
    // would be Pictures in this state.
    make_dir("home/Pictures");
    FolderSettings folders;
    folders.input_dirs = {make_dir("in1"), make_dir("in2")};
    folders.output_custom_dir = "  " + temp.path("custom") + " ";
    const struct {
        const char* key;
        std::string folder;
    } cases[] = {
        {"downloads", known.downloads},    {"pictures", known.pictures},
        {"desktop", known.desktop},        {"input1", folders.input_dirs[0]},
        {"input2", folders.input_dirs[1]}, {"custom", temp.path("custom")},
        {"bogus", known.downloads},
    };
    for (const auto& c : cases) {
        folders.output_preset_key = c.key;
        EXPECT_EQ(resolved_output_dir(folders, known), c.folder) << c.key;
    }
    // A blank or unusable custom folder falls back to the default output folder.
    folders.output_preset_key = "custom";
    for (const char* custom : {"", "   ", "\\\\nas\\out", "relative/out"}) {
        folders.output_custom_dir = custom;
        // With Downloads absent, the default output folder is Pictures, which tells this fallback
        // apart from the one for an unknown key.
        EXPECT_EQ(resolved_output_dir(folders, known), known.pictures) << custom;
    }
}

TEST_F(Folders, SubfolderIsOneMoreSegmentAndBlankMeansWebp) {
    FolderSettings folders;
    folders.output_preset_key = "custom";
    folders.output_custom_dir = temp.path("out");
    // While the subfolder is switched off, the chosen folder is used as it is, whatever the
    // subfolder name holds.
    EXPECT_EQ(effective_output_dir(folders, known), temp.path("out"));
    folders.subfolder_enabled = true;
    // The first entry spells out std::pair because a list of bare braces has no type to deduce;
    // the others are converted to it.
    for (const auto& [name, segment] :
         {std::pair{"", "webp"}, {"   ", "webp"}, {" web ", "web"}, {"webp", "webp"}}) {
        folders.subfolder_name = name;
        EXPECT_EQ(effective_output_dir(folders, known), temp.path("out/" + std::string(segment)))
            << '"' << name << '"';
    }
}

TEST_F(Folders, SubfolderNameThatIsNotOneFolderMeansWebp) {
    FolderSettings folders;
    folders.output_preset_key = "custom";
    folders.output_custom_dir = temp.path("out");
    folders.subfolder_enabled = true;
    // Both separators are refused on any platform, also at the end of a name, and "." and ".." are
    // refused after trimming. Dots alone do not condemn a name: "..x", "..." and ".webp" are
    // single ordinary folder names.
    const struct {
        const char* name;
        const char* segment;
    } cases[] = {
        {"../escape", "webp"}, {"..", "webp"},   {" .. ", "webp"}, {".", "webp"},
        {"a/b", "webp"},       {"a\\b", "webp"}, {"/abs", "webp"}, {"..\\up", "webp"},
        {"sub/", "webp"},      {"..x", "..x"},   {"...", "..."},   {".webp", ".webp"},
    };
    for (const auto& c : cases) {
        folders.subfolder_name = c.name;
        EXPECT_EQ(subfolder_segment(c.name), c.segment) << '"' << c.name << '"';
        // Checked again through the full path, so that joining the raw name instead of the segment
        // would be noticed.
        EXPECT_EQ(effective_output_dir(folders, known), temp.path("out/" + std::string(c.segment)))
            << '"' << c.name << '"';
    }
}

TEST_F(Folders, RecordingAnInputFolderMarksTheSlotAndMovesAFollowingOutput) {
    make_dir("home/Pictures");
    FolderSettings folders;
    folders.input_dirs = {known.pictures, known.pictures};
    // The output follows the second input slot, so recording a folder there must also refresh
    // output_dir.
    folders.output_preset_key = "input2";
    const std::string photos = make_dir("photos");

    record_input_dir(folders, photos, 7, known);  // clamped to slot 1
    EXPECT_EQ(folders.input_dirs[1], photos);
    EXPECT_TRUE(folders.input_dir_user_set[1]);
    EXPECT_FALSE(folders.input_dir_user_set[0]);
    EXPECT_EQ(folders.output_dir, photos);
    EXPECT_EQ(input_dir_label(folders, 1, POSIX),
              "入力先2: " + format_path_breadcrumb(photos, POSIX));
    // Slot 0 does hold a folder, but not one the user set, so its label still reads as unset.
    // Labels count slots from 1.
    EXPECT_EQ(input_dir_label(folders, 0, POSIX), "入力先1: 未設定");

    // A folder that has gone is replaced by the default input folder.
    record_input_dir(folders, temp.path("gone"), -3, known);
    // The index -3 is clamped to slot 0. The replacement still counts as set by the user, as the
    // next line shows.
    EXPECT_EQ(folders.input_dirs[0], known.pictures);
    EXPECT_TRUE(folders.input_dir_user_set[0]);
}

TEST_F(Folders, ExplorerTargetFallsBackThroughShareRootToDefaultInput) {
    make_dir("home/Pictures");
    FolderSettings folders;
    // Both slots name folders that do not exist, so the slot's own folder, which has priority,
    // drops out until the end of the test.
    folders.input_dirs = {temp.path("gone"), temp.path("gone")};
    EXPECT_EQ(nas_target_dir(folders, 0, known), known.pictures);
    folders.nas_root = "\\\\nas\\share";  // not a folder here
    EXPECT_EQ(nas_target_dir(folders, 0, known), known.pictures);
    EXPECT_EQ(input_slot_default(folders.nas_root, known), known.pictures);
    folders.nas_root = make_dir("share");
    // The share root now exists and comes before the default input folder, though Pictures is
    // still there.
    EXPECT_EQ(nas_target_dir(folders, 1, known), folders.nas_root);
    EXPECT_EQ(input_slot_default(folders.nas_root, known), folders.nas_root);
    folders.input_dirs[1] = make_dir("slot2");
    EXPECT_EQ(nas_target_dir(folders, 1, known), folders.input_dirs[1]);
}

TEST_F(Folders, ChosenOutputFolderBecomesCustomWithTheSubfolder) {
    make_dir("home/Downloads");
    FolderSettings folders;
    folders.subfolder_enabled = true;
    // Choosing a folder trims the text, switches the key to "custom" and recomputes output_dir in
    // one call; the subfolder appears in output_dir but not in output_custom_dir.
    set_custom_output_dir(folders, " " + temp.path("chosen") + "\t", known);
    EXPECT_EQ(folders.output_preset_key, "custom");
    EXPECT_EQ(folders.output_custom_dir, temp.path("chosen"));
    EXPECT_EQ(folders.output_dir, temp.path("chosen/webp"));
    // Blank text stores the default output folder itself as the custom folder, instead of leaving
    // the setting empty.
    set_custom_output_dir(folders, "  ", known);
    EXPECT_EQ(folders.output_custom_dir, known.downloads);
}

// A disk of folders by path, where a test mounts and unmounts a drive.
class FakeDisk {
  public:
    // Everything starts on device 1, the empty mount folder included. Device 2 is used for the
    // drive.
    FakeDisk() {
        add("/", 1);
        add("/home", 1);
        add("/home/me", 1);
        add("/media", 1);
        add("/media/usb", 1);  // the empty folder the drive mounts on
    }
    // Takes a new number from inodes_ on each call, so a path that is removed and added again is a
    // different folder.
    void add(const std::string& path, std::uint64_t device) {
        folders_[path] = {device, ++inodes_, true};
    }
    void remove(const std::string& path) { folders_.erase(path); }
    void mount_drive() {
        // Keeps the entry of the empty folder, so that unmounting brings back the same device and
        // number. Call this before unmount_drive(), which restores whatever hidden_ holds.
        hidden_ = folders_["/media/usb"];
        folders_["/media/usb"] = {2, 1, true};
        add("/media/usb/photos", 2);
    }
    void unmount_drive() {
        remove("/media/usb/photos");
        folders_["/media/usb"] = hidden_;
    }
    // The returned function reads the disk at the time of each call, so it sees later mounts and
    // removals. It holds a pointer to this object and must not outlive it. Paths are looked up
    // literally, without normalizing.
    FolderStatFn stat() const {
        return [this](const std::string& path) -> std::optional<FolderStat> {
            const auto found = folders_.find(path);
            if (found == folders_.end()) return std::nullopt;
            return found->second;
        };
    }

  private:
    std::map<std::string, FolderStat> folders_;
    FolderStat hidden_;
    // Counting starts above the number 1 that mount_drive() gives the root of the drive, so the
    // two do not collide.
    std::uint64_t inodes_ = 100;
};

TEST(CustomOutputDrive, MissingDriveIsToldApartFromADeletedFolder) {
    if (NATIVE_PATH_STYLE != PathStyle::Posix) GTEST_SKIP() << "POSIX paths";
    // The nearest folder still present tells the cases apart. After unmounting,
    // "/media/usb/photos" leads up to "/media/usb" on device 1, though it was chosen on device 2:
    // the drive is missing. After a plain deletion "/media/usb" is still on device 2, so the
    // folder alone is gone. "/media/usb/photos/2026" does not exist even when chosen, yet it
    // belongs to the drive.
    const struct {
        const char* chosen;
        std::function<void(FakeDisk&)> then;
        bool drive_missing;
    } cases[] = {
        {"/media/usb/photos", [](FakeDisk&) {}, false},
        {"/media/usb/photos", [](FakeDisk& d) { d.unmount_drive(); }, true},
        {"/media/usb/photos",
         [](FakeDisk& d) {
             // Unmounting puts the mount folder back, so the removal has to come second.
             d.unmount_drive();
             d.remove("/media/usb");  // the desktop removes the mount folder too
         },
         true},
        {"/media/usb/photos", [](FakeDisk& d) { d.remove("/media/usb/photos"); }, false},
        {"/media/usb/photos/2026", [](FakeDisk& d) { d.unmount_drive(); }, true},
        {"/media/usb/photos/2026", [](FakeDisk&) {}, false},
        {"/media/usb", [](FakeDisk&) {}, false},
        {"/media/usb", [](FakeDisk& d) { d.unmount_drive(); }, true},
        {"/media/usb",
         [](FakeDisk& d) {
             d.unmount_drive();
             d.remove("/media/usb");
         },
         true},
        {"/home/me", [](FakeDisk& d) { d.remove("/home/me"); }, false},
        {"/home/me/out", [](FakeDisk& d) { d.unmount_drive(); }, false},
    };
    const KnownFolders home{"/home/me", "/home/me", "/home/me", "/home/me"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        FakeDisk disk;
        // The drive must be mounted before the folder is chosen, since the choice records the file
        // system found at that moment.
        disk.mount_drive();
        FolderSettings folders;
        // The "webp" subfolder is absent from the fake disk, and that alone must not count as a
        // missing drive.
        folders.subfolder_enabled = true;
        set_custom_output_dir(folders, c.chosen, home, disk.stat());
        ASSERT_TRUE(folders.output_custom_fs.has_value());
        c.then(disk);
        EXPECT_EQ(custom_output_drive_missing(folders, disk.stat()), c.drive_missing);
        // Nothing is known of a folder chosen before the file system was recorded, and a
        // folder that is not in use does not matter.
        FolderSettings unrecorded = folders;
        unrecorded.output_custom_fs.reset();
        EXPECT_FALSE(custom_output_drive_missing(unrecorded, disk.stat()));
        FolderSettings other_key = folders;
        other_key.output_preset_key = "downloads";
        EXPECT_FALSE(custom_output_drive_missing(other_key, disk.stat()));
    }
}

TEST_F(Folders, RealFolderIdentityNamesItsDeviceAndMountPoint) {
#ifdef _WIN32
    GTEST_SKIP() << "no device numbers";
#endif
    const std::string chosen = make_dir("chosen");
    const auto identity = folder_fs_identity(chosen);
    ASSERT_TRUE(identity.has_value());
    // A newly made folder shares the device of its parent, which is why it is no mount point.
    EXPECT_EQ(identity->device, stat_folder(temp.dir().string())->device);
    EXPECT_FALSE(identity->mount_point);
    // A folder yet to be made is on its nearest existing parent's file system.
    EXPECT_EQ(folder_fs_identity(chosen + "/a/b"), (FolderFsIdentity{identity->device, false}));
    // The root has no parent on another device to differ from, but still counts as a mount point.
    EXPECT_TRUE(folder_fs_identity("/")->mount_point);
    // /dev/shm is a file system of its own on Linux machines that have it.
    const auto shm = stat_folder("/dev/shm");
    const auto dev = stat_folder("/dev");
    if (shm && dev && shm->device != dev->device) {
        EXPECT_EQ(folder_fs_identity("/dev/shm"), (FolderFsIdentity{shm->device, true}));
    }
}

}  // namespace
}  // namespace pictorelle
