/*
 * Checks the taskbar id by reading it back from the process, and the stamp font lookup against a
 * fonts folder of its own. The font test points WINDIR at a temporary folder and adds files step
 * by step, so the fonts of the machine do not matter. WINDIR belongs to the whole process, so the
 * old value is put back at the end.
 */
#include <gtest/gtest.h>
#include <shobjidl.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/common/constants.h"
#include "core/stamp/fonts.h"
#include "platform/app_id.h"
#include "win_fixtures.h"

namespace {

TEST(WinPlatform, TaskbarIdentityIsOurs) {
    set_windows_app_id();
    PWSTR id = nullptr;
    const HRESULT result = GetCurrentProcessExplicitAppUserModelID(&id);
    // Wine answers E_NOTIMPL; Windows itself must give the id back.
    if (result == E_NOTIMPL) GTEST_SKIP() << "no taskbar identity in this Windows";
    ASSERT_EQ(result, S_OK);
    const std::wstring expected(pictorelle::APP_ID.begin(), pictorelle::APP_ID.end());
    EXPECT_EQ(std::wstring(id), expected);
    // The system allocated the string, and the caller has to free it.
    CoTaskMemFree(id);
}

// The stamp fonts are files of the Windows fonts folder, looked for anew on every call.
TEST(WinFonts, TableFilesInTheWindowsFontsFolder) {
    using pictorelle::FontFace;
    pictorelle::wintest::TempFolder windows;
    const std::string fonts = windows.path("Fonts");
    ASSERT_TRUE(pictorelle::safe_mkdir(fonts));
    const char* saved = std::getenv("WINDIR");
    const std::string previous = saved == nullptr ? "" : saved;
    // The backslash at the end must not lead to a doubled one in the fonts path.
    ASSERT_EQ(_putenv_s("WINDIR", (windows.path() + "\\").c_str()), 0);

    EXPECT_EQ(pictorelle::windows_fonts_dir(), fonts);
    EXPECT_EQ(pictorelle::stamp_font_candidates("meiryo"),
              (std::vector<FontFace>{{fonts + "\\meiryo.ttc", 0}, {fonts + "\\meiryob.ttc", 0}}));
    // Without any font file there are no options, yet the preferred key is still a usable name.
    EXPECT_TRUE(pictorelle::available_stamp_font_options().empty());
    EXPECT_EQ(pictorelle::preferred_stamp_font_key(), "yugothic");

    pictorelle::wintest::write_file(fonts + "\\MEIRYOB.TTC", "x");
    pictorelle::wintest::write_file(fonts + "\\msgothic.ttc", "x");
    // The first candidate is missing, so the second is taken, found despite its upper-case name.
    EXPECT_EQ(pictorelle::resolve_stamp_font_candidate("meiryo"),
              (FontFace{fonts + "\\meiryob.ttc", 0}));
    const auto options = pictorelle::available_stamp_font_options();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].second, "meiryo");
    EXPECT_EQ(options[1].second, "msgothic");
    EXPECT_EQ(pictorelle::preferred_stamp_font_key(), "meiryo");

    // An empty value removes the variable, which also restores one that was unset.
    _putenv_s("WINDIR", previous.c_str());
}

}  // namespace
