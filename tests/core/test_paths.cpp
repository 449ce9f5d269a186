/*
 * Pins down how path strings are normalised, compared and split, then checks the helpers that ask
 * the disk. The string rules take an explicit style, so Windows and POSIX behaviour are both
 * tested on whichever system runs the suite. They come in rising strength: the normal form and key
 * tidy separators and "." parts but keep letter case and "..", equality and identity also ignore
 * case in Windows style, and the comparable form resolves ".." as well. The disk tests build real
 * files in a temporary folder and expect false or zero, not an exception, when a path cannot be
 * used.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/intake/paths.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::TempDir;
using testing::write_bytes;

constexpr auto WIN = PathStyle::Windows;
constexpr auto POSIX = PathStyle::Posix;

// Repeated separators and "." parts vanish, but ".." stays: if a folder is a symbolic link, the
// text before ".." does not tell which folder it leads to. "C:\" keeps its separator because a
// bare "C:" means the current folder on that drive, which is why the two rows have different
// results. An empty path becomes "." and so never ends up as an empty string.
TEST(PathNormalForm, WindowsStyle) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:/Users/me/Pictures/a.jpg", "C:\\Users\\me\\Pictures\\a.jpg"},
        {"C:\\Users\\me\\Pictures\\a.jpg", "C:\\Users\\me\\Pictures\\a.jpg"},
        {"C:\\\\Users//me\\/a.jpg", "C:\\Users\\me\\a.jpg"},
        {"C:\\Users\\.\\me\\.\\a.jpg", "C:\\Users\\me\\a.jpg"},
        {"C:\\Users\\..\\me\\a.jpg", "C:\\Users\\..\\me\\a.jpg"},
        {"C:\\Photos\\", "C:\\Photos"},
        {"C:\\", "C:\\"},
        {"C:", "C:"},
        {"//server/share/dir/a.jpg", "\\\\server\\share\\dir\\a.jpg"},
        {"\\\\server\\share\\\\a.jpg", "\\\\server\\share\\a.jpg"},
        {"relative\\.\\a.JPG", "relative\\a.JPG"},
        {"./a.jpg", "a.jpg"},
        {"", "."},
        {".", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(normal_path_form(c.in, WIN), c.out) << c.in;
}

// Exactly two leading slashes are kept, since POSIX lets a system give them a special meaning,
// while three or more collapse to one: "//x/y" stays but "///x" becomes "/x".
TEST(PathNormalForm, PosixStyle) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/home/me/Pictures/a.jpg", "/home/me/Pictures/a.jpg"},
        {"/home//me///a.jpg", "/home/me/a.jpg"},
        {"/home/./me/./a.jpg", "/home/me/a.jpg"},
        {"/home/../me/a.jpg", "/home/../me/a.jpg"},
        {"/home/me/", "/home/me"},
        {"/", "/"},
        {"///x", "/x"},
        {"//x/y", "//x/y"},
        {"a\\b.jpg", "a\\b.jpg"},  // a backslash is an ordinary character here
        {"", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(normal_path_form(c.in, POSIX), c.out) << c.in;
}

TEST(PathKey, QtAndClipboardSpellingsShareOneKey) {
    EXPECT_EQ(path_key("C:/Users/me/a.jpg", WIN), path_key("C:\\Users\\me\\a.jpg", WIN));
    EXPECT_EQ(path_key("//nas/photos/a.jpg", WIN), path_key("\\\\nas\\photos\\a.jpg", WIN));
    // The key keeps letter case; only equality ignores it.
    EXPECT_NE(path_key("C:\\A.JPG", WIN), path_key("C:\\a.jpg", WIN));
}

// In the first row the two spellings differ only by separator for Windows, but for POSIX the
// second has no separator at all and is one long file name, so they differ.
TEST(PathsEqual, WindowsIgnoresCasePosixDoesNot) {
    const struct {
        const char* a;
        const char* b;
        bool windows;
        bool posix;
    } cases[] = {
        {"C:/Photos/a.jpg", "C:\\Photos\\a.jpg", true, false},
        {"C:\\Photos\\A.JPG", "c:\\photos\\a.jpg", true, false},
        {"/p/Ärger.jpg", "/p/ärger.jpg", true, false},     // non-ASCII case
        {"/p/STRASSE.jpg", "/p/straße.jpg", true, false},  // full case folding
        {"/p/./a.jpg", "/p//a.jpg", true, true},
        {"/p/x/../a.jpg", "/p/a.jpg", false, false},  // ".." is not resolved for identity
        {"/p/a.jpg", "/p/b.jpg", false, false},
        {"/p/a.jpg", "/p/a.jpg/", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths_equal(c.a, c.b, WIN), c.windows) << c.a << " vs " << c.b;
        EXPECT_EQ(paths_equal(c.a, c.b, POSIX), c.posix) << c.a << " vs " << c.b;
        // Identity strings must agree with paths_equal in both directions, or a lookup by identity
        // would merge or split files that a direct comparison treats otherwise.
        EXPECT_EQ(path_identity(c.a, WIN) == path_identity(c.b, WIN), c.windows);
    }
}

// A ".." removes the part before it if there is one. In "..\a\..\..\b" the second ".." cancels
// "a", the third finds only another ".." and stays, giving "..\..\b". Under a root there is
// nothing above, so the ".." in "C:\..\x" is dropped.
TEST(ComparablePath, ResolvesDotsAndFoldsCaseOnWindowsOnly) {
    const struct {
        const char* in;
        PathStyle style;
        const char* out;
    } cases[] = {
        {"C:/Out/Sub/../WebP/", WIN, "c:\\out\\webp"},
        {"C:\\", WIN, "c:\\"},
        {"C:\\..\\x", WIN, "c:\\x"},
        {"..\\a\\..\\..\\b", WIN, "..\\..\\b"},
        {"", WIN, "."},
        {"/Out/Sub/../WebP/", POSIX, "/Out/WebP"},
        {"/../x", POSIX, "/x"},
        {"a/./b/..", POSIX, "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(comparable_path(c.in, c.style), c.out) << c.in;
}

// The suffix runs from the last dot and is lowered, while the name keeps its case:
// "archive.tar.GZ" gives ".gz". A dot that starts or ends the name makes no suffix. A root has an
// empty name and is its own parent, and a bare name has the parent ".".
TEST(PathParts, NameParentAndSuffix) {
    const struct {
        const char* in;
        PathStyle style;
        const char* name;
        const char* parent;
        const char* suffix;
    } cases[] = {
        {"C:/Photos/IMG_1.JPG", WIN, "IMG_1.JPG", "C:\\Photos", ".jpg"},
        {"C:\\Photos\\.png", WIN, ".png", "C:\\Photos", ""},
        {"C:\\Photos\\archive.tar.GZ", WIN, "archive.tar.GZ", "C:\\Photos", ".gz"},
        {"C:\\Photos\\trailing.", WIN, "trailing.", "C:\\Photos", ""},
        {"C:\\", WIN, "", "C:\\", ""},
        {"/home/me/a.Heic", POSIX, "a.Heic", "/home/me", ".heic"},
        {"/home/me/dir.d/file", POSIX, "file", "/home/me/dir.d", ""},
        {"a.webp", POSIX, "a.webp", ".", ".webp"},
        {"/", POSIX, "", "/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_name_of(c.in, c.style), c.name) << c.in;
        EXPECT_EQ(parent_dir_of(c.in, c.style), c.parent) << c.in;
        EXPECT_EQ(lower_suffix(c.in, c.style), c.suffix) << c.in;
    }
}

TEST(FileHelpers, NeverFailOnOsErrors) {
    TempDir temp;
    const std::string file = write_bytes(temp.path("f.bin"), "12345");
    EXPECT_TRUE(safe_path_exists(file));
    EXPECT_TRUE(safe_path_is_file(file));
    EXPECT_EQ(safe_file_size(file), 5u);
    EXPECT_TRUE(safe_path_exists(temp.dir().string()));
    EXPECT_FALSE(safe_path_is_file(temp.dir().string()));

    // Three different failures: a name that does not exist, an empty path, and a path that goes
    // through a regular file as if it were a folder. The last gives another system error than
    // plain absence, and must still read as "not there".
    for (const std::string& missing : {temp.path("missing"), std::string(), file + "/below"}) {
        EXPECT_FALSE(safe_path_exists(missing)) << missing;
        EXPECT_FALSE(safe_path_is_file(missing)) << missing;
        EXPECT_EQ(safe_file_size(missing), 0u) << missing;
    }

    const std::string nested = temp.path("a/b/c");
    EXPECT_TRUE(safe_mkdir(nested));
    EXPECT_TRUE(safe_mkdir(nested));  // an existing folder is fine
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    EXPECT_FALSE(safe_mkdir(file));           // a file is in the way
    EXPECT_FALSE(safe_mkdir(file + "/sub"));  // a file is in the way of a parent
    EXPECT_FALSE(safe_mkdir(""));
}

// The name alone is not enough: "folder.jpg" is a folder and "gone.jpg" is never created, so both
// fail despite their suffix. The contents are plain text, which shows that the picture data is not
// examined. ".png" exists but counts as a name without suffix.
TEST(IsImagePath, ExistingRegularFileWithSupportedSuffix) {
    TempDir temp;
    for (const char* name : {"a.jpg", "b.JPEG", "c.Png", "d.webp", "e.HEIC", "f.bmp", ".png",
                             "g.gif", "h.jpg.txt", "noext", "画像 (1).jpg"}) {
        write_bytes(temp.path(name), "not checked here");
    }
    std::filesystem::create_directory(temp.path("folder.jpg"));
    const struct {
        const char* name;
        bool image;
    } cases[] = {
        {"a.jpg", true},     {"b.JPEG", true},     {"c.Png", true},        {"d.webp", true},
        {"e.HEIC", true},    {"f.bmp", true},      {"画像 (1).jpg", true}, {".png", false},
        {"g.gif", false},    {"h.jpg.txt", false}, {"noext", false},       {"folder.jpg", false},
        {"gone.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_image_path(temp.path(c.name)), c.image) << c.name;
}

// The text must survive the trip through a filesystem path as UTF-8. On Windows a narrow string
// would otherwise be read in the local code page and the Japanese part would be lost.
TEST(FsPath, Utf8RoundTrip) {
    const std::string text = "/tmp/写真/ä b.jpg";
    EXPECT_EQ(path_text(fs_path(text)), text);
}

}  // namespace
}  // namespace pictorelle
