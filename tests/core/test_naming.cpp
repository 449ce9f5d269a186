#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/convert/naming.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::TempDir;

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// The name with the highest collision number next_output_path can give it.
std::string numbered_for_test(const std::string& name) {
    return name.substr(0, name.size() - 5) + "-9999.webp";
}

long utf16_units(const std::string& text) {
    glong units = 0;
    gunichar2* utf16 = g_utf8_to_utf16(text.c_str(), -1, nullptr, &units, nullptr);
    g_free(utf16);
    return units;
}

TEST(SanitizeTitle, TableOfTitles) {
    struct Case {
        std::string typed;
        std::string base;
    };
    const std::vector<Case> cases = {
        {"写真 5/12", "写真-5-12"},
        {"  my..photo!.jpg ", "my-photo-jpg"},
        {"--_x_--", "x"},
        {"!!!", ""},
        {"   ", ""},
        {"***", ""},
        {"\u3000旅行\u3000", "旅行"},            // ideographic spaces trimmed
        {"ｶﾀｶﾅ　１２３", "ｶﾀｶﾅ１２３"},          // inner U+3000 is not a plain space: dropped
        {"trip\u3000２０２４", "trip２０２４"},  // full-width digits kept
        {"sun🌞set", "sunset"},                   // emoji dropped
        {"a\\b,c.d/e f", "a-b-c-d-e-f"},
        {"a - - b", "a-b"},
        {"_a_-_b_", "a_-_b"},
        {"e\u0301t\u00e9", "et\u00e9"},  // combining mark dropped, é kept
        {"Ⅻ章", "Ⅻ章"},                  // letter number (Nl) kept
        {"x\ty", "xy"},                  // tab is white space other than space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_title(c.typed), c.base) << "typed: " << c.typed;
    }
}

TEST(DesiredOutputName, SingleAndNumbered) {
    EXPECT_EQ(desired_output_name("trip", 1, 1), "trip.webp");
    EXPECT_EQ(desired_output_name("trip", 1, 2), "trip-001.webp");
    EXPECT_EQ(desired_output_name("trip", 42, 1200), "trip-042.webp");
    EXPECT_EQ(desired_output_name("trip", 999, 1200), "trip-999.webp");
    EXPECT_EQ(desired_output_name("trip", 1000, 1200), "trip-1000.webp");
}

TEST(NextOutputPath, FreeNameThenNumberedCandidates) {
    TempDir temp;
    const std::string folder = temp.dir().string();
    EXPECT_EQ(next_output_path(folder, "trip.webp"), temp.path("trip.webp"));
    touch(temp.path("trip.webp"));
    EXPECT_EQ(next_output_path(folder, "trip.webp"), temp.path("trip-001.webp"));
    touch(temp.path("trip-001.webp"));
    EXPECT_EQ(next_output_path(folder, "trip.webp"), temp.path("trip-002.webp"));
    // A numbered desired name that is taken gets a second number.
    EXPECT_EQ(next_output_path(folder, "trip-001.webp"), temp.path("trip-001-001.webp"));
    // A folder of that name occupies it too.
    std::filesystem::create_directory(temp.path("dir.webp"));
    EXPECT_EQ(next_output_path(folder, "dir.webp"), temp.path("dir-001.webp"));
}

TEST(NextOutputPath, TimeOfDayFallbackNeverReplaces) {
    TempDir temp;
    const std::string folder = temp.dir().string();
    touch(temp.path("a.webp"));
    for (int k = 1; k < 10000; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "a-%03d.webp", k);
        touch(temp.path(name));
    }
    auto noon = [] { return std::string("120000"); };
    EXPECT_EQ(next_output_path(folder, "a.webp", noon), temp.path("120000.webp"));
    touch(temp.path("120000.webp"));
    EXPECT_EQ(next_output_path(folder, "a.webp", noon), temp.path("120000-001.webp"));
    EXPECT_EQ(time_of_day_text().size(), 6u);
}

TEST(WebpNeedsReencode, EachReasonAlone) {
    struct Case {
        std::string source;
        OutputChanges changes;
        bool expected;
    };
    const OutputChanges none{85, 0, false, 0, false};
    const std::vector<Case> cases = {
        {"/in/a.webp", none, false},
        {"/in/a.WEBP", none, false},
        {"/in/a.jpg", none, true},
        {"/in/a.webp", {85, 1200, false, 0, false}, true},
        {"/in/a.webp", {85, 0, true, 0, false}, true},
        {"/in/a.webp", {85, 0, false, 90, false}, true},
        {"/in/a.webp", {85, 0, false, 360, false}, false},
        {"/in/a.webp", {85, 0, false, 0, true}, true},
        {"/in/a.webp", {84, 0, false, 0, false}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(webp_needs_reencode(c.source, c.changes), c.expected) << c.source;
    }
}

TEST(ClassifyOutputAction, ConvertProcessRenameSkip) {
    TempDir temp;
    const std::string out = temp.path("out");
    std::filesystem::create_directory(out);
    const OutputChanges unchanged{85, 0, false, 0, false};
    const OutputChanges resized{85, 1200, false, 0, false};

    auto a = classify_output_action(temp.path("a.jpg"), "trip", 1, 1, out, unchanged);
    EXPECT_EQ(a.action, "convert");
    EXPECT_EQ(a.destination, out + "/trip.webp");
    EXPECT_EQ(a.desired_name, "trip.webp");

    const std::string webp = testing::write_image(temp.path("a.webp"), 8, 8);
    auto p = classify_output_action(webp, "trip", 2, 3, out, resized);
    EXPECT_EQ(p.action, "process");
    EXPECT_EQ(p.destination, out + "/trip-002.webp");

    auto r = classify_output_action(webp, "trip", 2, 3, out, unchanged);
    EXPECT_EQ(r.action, "rename");
    EXPECT_EQ(r.destination, out + "/trip-002.webp");

    // A name says nothing about the content: a JPEG or a missing file named .webp is converted.
    testing::save_image(testing::test_card(8, 8), temp.path("jpeg.webp"), "jpg");
    EXPECT_EQ(classify_output_action(temp.path("jpeg.webp"), "trip", 2, 3, out, unchanged).action,
              "convert");
    EXPECT_EQ(classify_output_action(temp.path("gone.webp"), "trip", 2, 3, out, unchanged).action,
              "convert");

    // The source already is the destination: nothing to do, even by another spelling of the path.
    testing::write_image(out + "/trip.webp", 8, 8);
    auto s = classify_output_action(out + "/./trip.webp", "trip", 1, 1, out + "/", unchanged);
    EXPECT_EQ(s.action, "skip");
    // Posix names differ by letter case: another file, so it is copied under a free name.
    testing::write_image(out + "/Trip.webp", 8, 8);
    auto c = classify_output_action(out + "/Trip.webp", "trip", 1, 1, out, unchanged);
    EXPECT_EQ(c.action, "rename");
    EXPECT_EQ(c.destination, out + "/trip-001.webp");
    // Once it has to change it is never a skip: a new numbered file.
    auto q = classify_output_action(out + "/trip.webp", "trip", 1, 1, out, resized);
    EXPECT_EQ(q.action, "process");
    EXPECT_EQ(q.destination, out + "/trip-001.webp");
}

TEST(OutputBaseName, LongestNameFitsInBothPathForms) {
    struct Case {
        std::string base;
        int total;
        PathStyle style;
        std::string expected;
    };
    const std::string a300(300, 'a');
    std::string sha100;  // 写 is 3 UTF-8 bytes, 1 UTF-16 unit
    for (int i = 0; i < 100; ++i) sha100 += "写";
    std::string yoshi130;  // 𠮷 (outside the basic plane) is 4 UTF-8 bytes, 2 UTF-16 units
    for (int i = 0; i < 130; ++i) yoshi130 += "𠮷";
    auto repeat = [](const std::string& unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += unit;
        return out;
    };
    const std::vector<Case> cases = {
        // "-001-9999.webp" is 14 units: 241 left; one image needs only "-9999.webp".
        {a300, 3, PathStyle::Posix, std::string(241, 'a')},
        {a300, 1, PathStyle::Posix, std::string(245, 'a')},
        {a300, 10000, PathStyle::Posix, std::string(239, 'a')},  // five-digit numbers
        {a300, 3, PathStyle::Windows, std::string(241, 'a')},
        {sha100, 3, PathStyle::Posix, repeat("写", 80)},  // cut between characters
        {sha100, 3, PathStyle::Windows, sha100},
        {yoshi130, 3, PathStyle::Posix, repeat("𠮷", 60)},
        {yoshi130, 3, PathStyle::Windows, repeat("𠮷", 120)},
        {"trip", 3, PathStyle::Windows, "trip"},
        // Device names are files elsewhere, and only the whole name is a device on Windows.
        {"CON", 1, PathStyle::Windows, "CON_"},
        {"con", 5, PathStyle::Windows, "con_"},
        {"Aux", 1, PathStyle::Windows, "Aux_"},
        {"nul", 1, PathStyle::Windows, "nul_"},
        {"PRN", 1, PathStyle::Windows, "PRN_"},
        {"COM1", 1, PathStyle::Windows, "COM1_"},
        {"lpt9", 1, PathStyle::Windows, "lpt9_"},
        {"COM²", 1, PathStyle::Windows, "COM²_"},
        {"COM0", 1, PathStyle::Windows, "COM0"},
        {"COM10", 1, PathStyle::Windows, "COM10"},
        {"CONSOLE", 1, PathStyle::Windows, "CONSOLE"},
        {"CON", 1, PathStyle::Posix, "CON"},
    };
    for (const auto& c : cases) {
        const std::string got = output_base_name(c.base, c.total, c.style);
        EXPECT_EQ(got, c.expected) << c.base.substr(0, 12) << " total " << c.total;
        // The longest name of the run really fits.
        const std::string longest = numbered_for_test(desired_output_name(got, c.total, c.total));
        if (c.style == PathStyle::Posix) {
            EXPECT_LE(longest.size(), MAX_FILE_NAME_UNITS);
        } else {
            EXPECT_LE(utf16_units(longest), static_cast<long>(MAX_FILE_NAME_UNITS));
        }
    }
}

TEST(ClassifyOutputAction, SkipOnlyWhenTheSourceIsTheDestinationFile) {
    TempDir temp;
    const std::string out = temp.path("out");
    const std::string elsewhere = temp.path("elsewhere");
    std::filesystem::create_directories(elsewhere + "/deeper");
    std::filesystem::create_directory(out);
    std::filesystem::create_directory_symlink(elsewhere + "/deeper", out + "/link");
    // Real WebP content: only that is ever copied or skipped.
    testing::write_image(out + "/t.webp", 8, 8);
    testing::write_image(elsewhere + "/t.webp", 8, 8);
    const OutputChanges unchanged{85, 0, false, 0, false};

    // By text this is out/t.webp; on disk it is elsewhere/t.webp, which must be copied.
    auto other = classify_output_action(out + "/link/../t.webp", "t", 1, 1, out, unchanged);
    EXPECT_EQ(other.action, "rename");
    EXPECT_EQ(other.destination, out + "/t-001.webp");

    // A second name of the destination file is that file: nothing to copy.
    std::filesystem::create_symlink(out + "/t.webp", temp.path("alias.webp"));
    auto alias = classify_output_action(temp.path("alias.webp"), "t", 1, 1, out, unchanged);
    EXPECT_EQ(alias.action, "skip");
    EXPECT_EQ(alias.destination, out + "/t.webp");
}

TEST(CompressionSummary, LinesAndSigns) {
    EXPECT_EQ(compression_summary(0, 100), std::vector<std::string>{"圧縮率: 元サイズ不明"});
    EXPECT_EQ(compression_summary(-5, 100), std::vector<std::string>{"圧縮率: 元サイズ不明"});
    EXPECT_EQ(compression_summary(2048, 512),
              (std::vector<std::string>{"容量: 2.0 KB → 512 B", "削減 75.0%"}));
    EXPECT_EQ(compression_summary(1000, 1500),
              (std::vector<std::string>{"容量: 1000 B → 1.5 KB", "削減 -50.0%"}));
    EXPECT_EQ(compression_summary(3, 1),
              (std::vector<std::string>{"容量: 3 B → 1 B", "削減 66.7%"}));
    // Grown by a hair: the sign still tells that the output is larger; equal sizes show none.
    EXPECT_EQ(compression_summary(1000000, 1000001)[1], "削減 -0.0%");
    EXPECT_EQ(compression_summary(1000001, 1000000)[1], "削減 0.0%");
    EXPECT_EQ(compression_summary(4096, 4096)[1], "削減 0.0%");
}

TEST(ResultSummary, TableOfRuns) {
    struct Case {
        RunCounters counters;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{2, 2, 0, 0, 0, 1, 4096, 1024},
         {"変換結果: 変換 2枚 / 失敗 1枚", "容量: 4.0 KB → 1.0 KB", "削減 75.0%"}},
        {{4, 1, 1, 1, 1, 0, 1024, 1024},
         {"変換結果: 変換 1枚 / 加工保存 1枚 / リネーム成功 1枚 / スキップ 1枚 / 失敗 0枚",
          "容量: 1.0 KB → 1.0 KB", "削減 0.0%"}},
        {{1, 0, 0, 0, 1, 0, 0, 0},
         {"変換結果: スキップ 1枚 / 失敗 0枚", "容量: 変更なし（スキップ）"}},
        {{0, 0, 0, 0, 0, 3, 0, 0},
         {"処理できませんでした。", "変換結果: 失敗 3枚", "容量: 計算不可（変換成功なし）"}},
    };
    for (const auto& c : cases) EXPECT_EQ(result_summary_lines(c.counters), c.lines);
}

}  // namespace
}  // namespace pictorelle
