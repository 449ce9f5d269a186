// Path rules in their Windows form, as the Windows program uses them natively.

#include <gtest/gtest.h>

#include "core/convert/naming.h"
#include "core/intake/folders.h"
#include "core/intake/paths.h"
#include "core/intake/source_file.h"
#include "win_fixtures.h"

namespace pictorelle {
namespace {

using wintest::TempFolder;
using wintest::write_file;

TEST(WinPaths, NativeStyleIsWindows) {
    // The expectations below hold only for this style, so another one stops the build.
    static_assert(NATIVE_PATH_STYLE == PathStyle::Windows);
    // Explorer, Qt and the clipboard spell one file in several ways; they share one key.
    EXPECT_EQ(path_key("C:/Users/me/写真/a.jpg"), "C:\\Users\\me\\写真\\a.jpg");
    // Doubled separators, "." steps and a separator at the end vanish from the key.
    EXPECT_EQ(path_key("C:\\Users\\me\\\\写真\\.\\a.jpg\\"), "C:\\Users\\me\\写真\\a.jpg");
    // The two leading separators stay, as they mark a network share.
    EXPECT_EQ(path_key("//nas/photos/a.jpg"), "\\\\nas\\photos\\a.jpg");
    // "C:" and "C:\" keep separate keys: the first means the current folder of that drive, the
    // second its root.
    EXPECT_EQ(path_key("C:"), "C:");
    EXPECT_EQ(path_key("C:\\"), "C:\\");
}

TEST(WinPaths, EqualityIgnoresLetterCaseAndSeparators) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"C:/Photos/a.jpg", "c:\\photos\\A.JPG", true},
        {"C:\\Fotos\\Ärger.jpg", "c:\\fotos\\ärger.JPG", true},
        {"C:\\写真\\ＡＢＣ.jpg", "C:\\写真\\ａｂｃ.jpg", true},  // full-width letters have case too
        {"C:\\写真\\a.jpg", "C:\\写真\\.\\a.jpg", true},
        {"\\\\NAS\\Share\\a.jpg", "//nas/share/a.jpg", true},
        {"C:\\x\\..\\a.jpg", "C:\\a.jpg", false},  // ".." is left to the file system
        {"C:\\a.jpg", "D:\\a.jpg", false},
        {"C:\\写真\\a.jpg", "C:\\写真\\b.jpg", false},
    };
    // Two paths must have the same identity exactly when paths_equal holds, so that a lookup by
    // identity and a direct comparison never disagree.
    for (const auto& c : cases) {
        EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " | " << c.b;
        EXPECT_EQ(path_identity(c.a) == path_identity(c.b), c.equal) << c.a << " | " << c.b;
    }
    // Unlike the identity above, this form also resolves "..": "x/.." drops out and both sides
    // name the same file in the same folder.
    EXPECT_EQ(comparable_path("C:/Out/x/../T.WEBP"), comparable_path("c:\\out\\t.webp"));
}

TEST(WinPaths, NameParentAndSuffix) {
    EXPECT_EQ(file_name_of("C:\\写真\\京都.JPG"), "京都.JPG");
    EXPECT_EQ(parent_dir_of("C:\\写真\\京都.JPG"), "C:\\写真");
    // The root keeps its separator, while the parent of a file directly in a share is the share
    // without one.
    EXPECT_EQ(parent_dir_of("C:\\a.jpg"), "C:\\");
    EXPECT_EQ(parent_dir_of("\\\\nas\\share\\a.jpg"), "\\\\nas\\share");
    EXPECT_EQ(lower_suffix("C:\\写真\\京都.JPEG"), ".jpeg");
    // The dot belongs to the folder "x.y", so the file has no suffix.
    EXPECT_EQ(lower_suffix("C:/x.y/noext"), "");
}

TEST(WinPaths, BreadcrumbsOfDrivesSharesAndLongPaths) {
    std::string long_path = "C:";
    std::string long_crumbs = "C:";
    // Each step adds 8 UTF-16 units or 22 UTF-8 bytes, 322 units and 882 bytes in the end, so the
    // path is too long by either count.
    for (int i = 0; i < 40; ++i) {
        long_path += "\\長いフォルダ名";
        long_crumbs += " > 長いフォルダ名";
    }
    ASSERT_GT(long_path.size(), 260u);
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"C:\\", "C:"},
        {"d:", "d:"},
        {"C:/Users/me/写真", "C: > Users > me > 写真"},
        {"\\\\nas\\共有", "\\\\nas > 共有"},
        {"//nas/共有/2024/京都/", "\\\\nas > 共有 > 2024 > 京都"},
        {long_path, long_crumbs},
        {"\\\\?\\" + long_path, long_crumbs},
        {"\\\\?\\UNC\\nas\\共有\\写真", "\\\\nas > 共有 > 写真"},
    };
    // The long-path prefix never shows: "\\?\" is dropped and "\\?\UNC\" turns back into "\\". A
    // server keeps its two backslashes in the first crumb.
    for (const auto& c : cases) EXPECT_EQ(format_path_breadcrumb(c.in), c.out) << c.in;

    FolderSettings folders;
    folders.input_dirs = {"C:\\写真", "\\\\nas\\共有"};
    // The flag decides, not the path: folder 0 has a path but was not set by the user, so its
    // label says that it is unset. Labels count from 1, indexes from 0.
    folders.input_dir_user_set = {false, true};
    EXPECT_EQ(input_dir_label(folders, 0), "入力先1: 未設定");
    EXPECT_EQ(input_dir_label(folders, 1), "入力先2: \\\\nas > 共有");
}

TEST(WinPaths, FoldersInTheWindowsForm) {
    TempFolder temp;
    std::string forward = temp.path("出力");
    ASSERT_TRUE(safe_mkdir(forward));
    for (char& c : forward) c = c == '\\' ? '/' : c;
    // Of these folders only the first exists, so the default output folder below has to be that
    // one.
    const KnownFolders known{temp.path(), temp.path("missing"), temp.path("missing"), ""};
    // The empty entry and "relative" are passed over, and the hit comes back with backslashes
    // although it was given with slashes.
    EXPECT_EQ(first_existing_dir({std::nullopt, "relative", forward}, known.home),
              temp.path("出力"));
    EXPECT_EQ(default_output_dir(known), temp.path());

    FolderSettings folders;
    set_custom_output_dir(folders, forward + "/", known);
    folders.subfolder_enabled = true;
    // A blank name counts as none, and the subfolder becomes "webp".
    folders.subfolder_name = " ";
    EXPECT_EQ(effective_output_dir(folders, known), temp.path("出力") + "\\webp");
    // "Me/.." cancels out, letters become lower case, full-width ones too, and the last separator
    // goes. A drive root keeps it.
    EXPECT_EQ(normalize_fs_path("C:/Users/Me/../写真/ＡＢＣ/"), "c:\\users\\写真\\ａｂｃ");
    EXPECT_EQ(normalize_fs_path("C:\\"), "c:\\");
}

TEST(WinPaths, FileHelpersOnRealFiles) {
    TempFolder temp;
    const std::string image = temp.path("京都 夜.JPG");
    // Three bytes are no whole image, so is_image_path must answer without decoding.
    write_file(image, "\xFF\xD8\xFF");
    EXPECT_TRUE(is_image_path(image));
    EXPECT_TRUE(safe_path_is_file(image));
    EXPECT_EQ(safe_file_size(image), 3u);
    EXPECT_FALSE(is_image_path(temp.path()));
    EXPECT_FALSE(safe_path_exists(temp.path("missing.jpg")));
    // "?" cannot occur in a Windows file name. The helpers answer false or 0 for it and do not
    // throw.
    EXPECT_FALSE(safe_path_exists("C:\\bad?name"));
    EXPECT_EQ(safe_file_size("C:\\bad?name"), 0u);
}

TEST(WinSourceFile, OpensReadsAndKnowsItsFile) {
    TempFolder temp;
    const std::string path = temp.path("源.webp");
    write_file(path, "RIFF....WEBPVP8 ");
    SourceFile file(path);
    EXPECT_EQ(file.size(), 16u);
    EXPECT_EQ(file.read_all(), "RIFF....WEBPVP8 ");
    char buffer[8];
    // Of the 16 bytes only 4 lie behind offset 12, so a request for 8 gives 4. Past the end the
    // answer is 0, not an error.
    EXPECT_EQ(file.read_at(12, buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "VP8 ");
    EXPECT_EQ(file.read_at(100, buffer, sizeof buffer), 0u);

    // Another spelling and a second (hard) link name the same file; a copy does not.
    std::string other_spelling = path;
    for (char& c : other_spelling) c = c == '\\' ? '/' : c;
    EXPECT_TRUE(same_existing_file(path, other_spelling));
    ASSERT_TRUE(
        CreateHardLinkW(fs_path(temp.path("link.webp")).c_str(), fs_path(path).c_str(), nullptr));
    EXPECT_TRUE(same_existing_file(path, temp.path("link.webp")));
    FileIdentity identity;
    ASSERT_TRUE(file_identity(temp.path("link.webp"), identity));
    // The identity looked up through the link's name equals the one of the file opened under its
    // first name.
    EXPECT_EQ(identity, file.identity());
    write_file(temp.path("copy.webp"), "RIFF....WEBPVP8 ");
    // Equal bytes do not make the same file, and a missing file is the same as none.
    EXPECT_FALSE(same_existing_file(path, temp.path("copy.webp")));
    EXPECT_FALSE(same_existing_file(path, temp.path("missing.webp")));
}

TEST(WinSourceFile, RefusesWhatIsNoRegularFile) {
    TempFolder temp;
    // A folder, a missing file and a device all end in the same exception type, so a caller needs
    // one handler.
    EXPECT_THROW(SourceFile(temp.path()), SourceOpenError);
    EXPECT_THROW(SourceFile(temp.path("missing.jpg")), SourceOpenError);
    EXPECT_THROW(SourceFile("NUL"), SourceOpenError);  // a device, whatever the folder
}

TEST(WinNaming, TitlesAndDeviceNames) {
    // Ideographic spaces at the ends are cut; blanks and the slash inside become hyphens. The star
    // below disappears without one.
    EXPECT_EQ(sanitize_title("　京都 旅行 2024/05　"), "京都-旅行-2024-05");
    EXPECT_EQ(sanitize_title("a★b"), "ab");
    // "con" names a device in any letter case and gets an underscore. Only the whole name counts,
    // so "CONSOLE" stays.
    EXPECT_EQ(output_base_name("con", 3), "con_");
    EXPECT_EQ(output_base_name("CONSOLE", 3), "CONSOLE");
    // 255 UTF-16 units on Windows: 300 kanji are cut to what "-001-9999.webp" leaves room for.
    std::string long_title;
    for (int i = 0; i < 300; ++i) long_title += "写";
    // "-001-9999.webp" takes 14 units and 255 - 14 = 241. Each kanji is one unit but three bytes,
    // hence 241 * 3 for the byte-based substr.
    EXPECT_EQ(output_base_name(long_title, 3), long_title.substr(0, 241 * 3));
}

}  // namespace
}  // namespace pictorelle
