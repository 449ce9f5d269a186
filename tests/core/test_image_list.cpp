/*
 * Exercises plan_add_files, which merges newly given paths into a list of images and reports what
 * it added, refused or found too large, and then the message texts made from such results. The
 * fixture writes real files into a temporary directory and hands in a date-key function that
 * counts its calls in key_reads. For sizes too big to encode, small helpers assemble PNG and BMP
 * headers by hand, with byte order and checksums in place. The message tests need no files and
 * pass plain strings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/common/constants.h"
#include "core/common/format.h"
#include "core/intake/image_list.h"
#include "core/intake/paths.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::TempDir;
using testing::write_bytes;
using testing::write_image;

using Paths = std::vector<std::string>;

class PlanAddFiles : public ::testing::Test {
  protected:
    std::string image(const std::string& name, int width = 8, int height = 8) {
        return write_image(temp.path(name), width, height);
    }
    // Date keys from a table, so that the order under test does not depend on file times.
    std::function<double(const std::string&)> keys(std::map<std::string, double> by_name) {
        // The function captures this to count into key_reads, so it must not be called once the
        // fixture is gone. The table is keyed by file name alone, which keeps the temporary
        // directory out of it.
        return [by_name = std::move(by_name), this](const std::string& path) {
            ++key_reads;
            const auto found = by_name.find(file_name_of(path));
            // A name not in the table gets 0.0, so keys({}) makes all dates equal and the order
            // then rests on the stability of the sort.
            return found == by_name.end() ? 0.0 : found->second;
        };
    }
    TempDir temp;
    int key_reads = 0;
};

TEST_F(PlanAddFiles, SkipsNonImagesAndPathsAlreadyListedWithoutNotes) {
    const std::string a = image("a.jpg");
    const std::string b = image("b.png");
    write_bytes(temp.path("notes.txt"), "text");
    std::filesystem::create_directory(temp.path("folder.jpg"));
    // The same file as a, written with a doubled slash and a "./", so a comparison of the raw text
    // would miss it.
    const std::string spelled_otherwise = temp.dir().string() + "//./a.jpg";

    // Of the seven given paths, b alone is new. The first is a in another spelling, the next three
    // are a text file, a folder with an image extension and a missing file, and b comes three
    // times, once with "/./" in it.
    const AddFilesOutcome outcome =
        plan_add_files({a},
                       {spelled_otherwise, temp.path("notes.txt"), temp.path("folder.jpg"),
                        temp.path("missing.jpg"), b, b, temp.dir().string() + "/./b.png"},
                       keys({}));

    EXPECT_EQ(outcome.files, (Paths{a, b}));
    EXPECT_EQ(outcome.added, 1);
    EXPECT_TRUE(outcome.unreadable_names.empty());
    EXPECT_TRUE(outcome.large_notes.empty());
    EXPECT_EQ(outcome.last_added_dir, normal_path_form(temp.dir().string()));
}

TEST_F(PlanAddFiles, LetterCaseNamesTwoFilesOnPosix) {
    // Where case is ignored, the second image would overwrite the first and there would be no two
    // files to list.
    if (NATIVE_PATH_STYLE != PathStyle::Posix) GTEST_SKIP() << "case-insensitive file system";
    const std::string lower = image("x.jpg");
    const std::string upper = image("X.jpg");
    const AddFilesOutcome outcome = plan_add_files({}, {lower, upper}, keys({}));
    EXPECT_EQ(outcome.files, (Paths{lower, upper}));
}

TEST_F(PlanAddFiles, StoresTheNormalFormOfTheGivenText) {
    image("a.jpg");
    const AddFilesOutcome outcome =
        plan_add_files({}, {temp.dir().string() + "//./a.jpg"}, keys({}));
    EXPECT_EQ(outcome.files, (Paths{temp.path("a.jpg")}));
}

TEST_F(PlanAddFiles, SortsStablyByDateKeyReadingEachKeyOnce) {
    for (const char* name : {"old.jpg", "mid1.jpg", "mid2.jpg", "new.jpg", "mid3.jpg", "mid0.jpg"})
        image(name);
    // The current list is itself out of order, as new.jpg has the key 30 and stands before two
    // entries with 20. Adding therefore sorts old and new entries together: the keys 30, 20, 20,
    // 20, 10, 20 put old.jpg first and new.jpg last, with the four equal ones left in sequence.
    const Paths current = {temp.path("new.jpg"), temp.path("mid1.jpg"), temp.path("mid2.jpg")};
    const AddFilesOutcome outcome = plan_add_files(
        current, {temp.path("mid3.jpg"), temp.path("old.jpg"), temp.path("mid0.jpg")},
        keys({{"old.jpg", 10},
              {"mid0.jpg", 20},
              {"mid1.jpg", 20},
              {"mid2.jpg", 20},
              {"mid3.jpg", 20},
              {"new.jpg", 30}}));
    // Equal keys keep the listed order first, then the given order.
    EXPECT_EQ(outcome.files,
              (Paths{temp.path("old.jpg"), temp.path("mid1.jpg"), temp.path("mid2.jpg"),
                     temp.path("mid3.jpg"), temp.path("mid0.jpg"), temp.path("new.jpg")}));
    EXPECT_EQ(outcome.added, 3);
    // Six files and six reads: the keys are fetched once up front. Reading them inside the
    // comparison would repeat the work for each pair compared.
    EXPECT_EQ(key_reads, 6);
    EXPECT_EQ(outcome.last_added_dir, normal_path_form(temp.dir().string()));
}

TEST_F(PlanAddFiles, DefaultDateKeyIsTheExifDate) {
    const std::string later = write_image(temp.path("later.jpg"), 8, 8,
                                          {{"exif-ifd2-DateTimeOriginal", "2022:01:01 00:00:00"}});
    const std::string earlier = write_image(
        temp.path("earlier.heic"), 8, 8, {{"exif-ifd2-DateTimeOriginal", "2021:01:01 00:00:00"}});
    // Without a third argument the dates come from the files. The later one is given first, so a
    // list left unsorted would fail, and the two formats show that HEIC dates are read as well.
    const AddFilesOutcome outcome = plan_add_files({}, {later, earlier});
    EXPECT_EQ(outcome.files, (Paths{earlier, later}));
}

TEST_F(PlanAddFiles, NothingAddedLeavesTheListExactlyAsItWas) {
    // Deliberately out of date order and with an entry that no longer exists: untouched.
    const Paths current = {image("z.jpg"), temp.path("gone.jpg"), image("a.jpg")};
    const std::string bad = write_bytes(temp.path("bad.png"), "not a png");
    // One path is unreadable and the other is already listed, so nothing is left to add.
    const AddFilesOutcome outcome = plan_add_files(current, {bad, current[0]}, keys({}));
    EXPECT_EQ(outcome.files, current);
    EXPECT_EQ(outcome.added, 0);
    EXPECT_FALSE(outcome.last_added_dir.has_value());
    EXPECT_EQ(outcome.unreadable_names, (Paths{"bad.png"}));
    // No key was read, so the sort was skipped altogether and did not merely happen to keep the
    // order.
    EXPECT_EQ(key_reads, 0);
}

TEST_F(PlanAddFiles, UnreadableFilesAreNamedInOrderAndNeverListed) {
    const std::string good = image("good.jpg");
    // The names carry image extensions, so it is the content that gets these files refused.
    const std::pair<const char*, std::string> refused[] = {
        {"svg.jpg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"},
        {"text.png", "plain text"},
        {"empty.webp", ""},
        {"pdf.jpg", "%PDF-1.4\n"},
    };
    Paths given;
    for (const auto& [name, bytes] : refused) given.push_back(write_bytes(temp.path(name), bytes));
    // Puts the readable file between text.png and empty.webp, so the names of the refused files
    // must keep their order across an accepted one.
    given.insert(given.begin() + 2, good);
    const AddFilesOutcome outcome = plan_add_files({}, given, keys({}));
    EXPECT_EQ(outcome.files, (Paths{good}));
    EXPECT_EQ(outcome.unreadable_names, (Paths{"svg.jpg", "text.png", "empty.webp", "pdf.jpg"}));
    // The message shows three names and then a word for "others"; the fourth, pdf.jpg, is not
    // named.
    EXPECT_EQ(unreadable_images_message(outcome.unreadable_names),
              "次の画像は読み込めないため除外しました。\nsvg.jpg、text.png、empty.webp ほか");
}

TEST_F(PlanAddFiles, PixelLimitIsInclusive) {
    const std::string at_limit = temp.path("at-limit.png");
    const std::string below = temp.path("below.png");
    // Black compresses to a few kilobytes, so the pixel count alone decides.
    testing::save_image(vips::VImage::black(8000, 5000), at_limit, "png");
    // One column less gives 39,995,000 pixels, just under the limit of 40,000,000.
    testing::save_image(vips::VImage::black(7999, 5000), below, "png");
    // Ties the image size above to the constant: if the limit moves, the test stops here instead
    // of failing in a puzzling way below.
    ASSERT_EQ(8000 * 5000, LARGE_IMAGE_PIXELS_WARNING);

    const AddFilesOutcome outcome = plan_add_files({}, {at_limit, below}, keys({}));
    EXPECT_EQ(outcome.files, (Paths{below}));
    EXPECT_EQ(outcome.large_notes,
              (Paths{"at-limit.png (8000x5000 / " +
                     format_size(static_cast<std::int64_t>(safe_file_size(at_limit))) + ")"}));
}

TEST_F(PlanAddFiles, FileSizeLimitIsInclusive) {
    // Bytes after the end of a JPEG are ignored by decoders, so padding keeps it valid.
    const std::string at_limit = image("at-limit.jpg", 16, 12);
    const std::string below = image("below.jpg", 16, 12);
    // At 16x12 the pixel count is far from its own limit, so the file size decides. The first file
    // is exactly at the limit and refused; the second is one byte smaller and accepted.
    testing::resize_file(at_limit, LARGE_IMAGE_FILESIZE_WARNING);
    testing::resize_file(below, LARGE_IMAGE_FILESIZE_WARNING - 1);

    const AddFilesOutcome outcome = plan_add_files({}, {at_limit, below}, keys({}));
    EXPECT_EQ(outcome.files, (Paths{below}));
    EXPECT_EQ(outcome.large_notes, (Paths{"at-limit.jpg (16x12 / 80.0 MB)"}));
    EXPECT_TRUE(outcome.unreadable_names.empty());
}

// Most significant byte first, as PNG stores its numbers: 13 becomes 0, 0, 0, 13. The casts keep
// the low eight bits and are required, since braces do not allow an implicit narrowing.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// Least significant byte first, as BMP stores its numbers: 54 becomes 54, 0, 0, 0.
std::string le32(std::uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// The CRC-32 that PNG chunks carry, computed bit by bit without a table. It starts from all ones
// and is inverted at the end; leaving out either step gives checksums that decoders reject.
std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // The unsigned type matters: a signed byte above 0x7F would be sign-extended and disturb the
    // upper bits of the checksum.
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // Subtracting the low bit from zero gives all ones or all zeros, so the polynomial is
        // applied just when the bit shifted out was 1, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims the given size; its pixel data is a few bytes, far too few.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    // The explicit length keeps the zero bytes, at which a plain literal would end. Two 4-byte
    // sizes and these 5 bytes make the 13 that is written as the chunk length.
    const std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5);
    // A chunk's checksum covers its type and data but not its length, which is why ihdr includes
    // the type and the empty chunks still need a checksum of their names.
    return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + ihdr + be32(crc32_of(ihdr)) + be32(0) +
           "IDAT" + be32(crc32_of("IDAT")) + be32(0) + "IEND" + be32(crc32_of("IEND"));
}

// A 24-bit BMP header claiming the given size (bottom-up when height > 0), without the pixels.
std::string bmp_claiming(std::uint32_t width, std::int32_t height) {
    // The file size field counts 54 header bytes and three bytes per pixel without row padding.
    // That is exact for the widths used here, whose rows of 60000 and 21000 bytes are multiples of
    // 4. A negative height keeps its bit pattern through the cast.
    return "BM" + le32(54 + width * 3u * static_cast<std::uint32_t>(std::abs(height))) + le32(0) +
           le32(54) + le32(40) + le32(width) + le32(static_cast<std::uint32_t>(height)) +
           std::string("\x01\0\x18\0", 4) + std::string(24, '\0') + std::string(64, '\0');
}

TEST_F(PlanAddFiles, HugeSizesInHeadersAreRefusedAsLargeWithoutDecoding) {
    // The sizes claim 10,000,000,000, 60,000,000 and 49,000,000 pixels, all above the limit. The
    // first product does not fit into 32 bits, so computing it in an int would overflow.
    const struct {
        const char* name;
        std::string bytes;
        const char* size_text;
    } cases[] = {
        {"huge.png", png_claiming(100000, 100000), "100000x100000"},
        // Wider than ImageMagick's policy allows: still "large", not "unreadable".
        {"wide.bmp", bmp_claiming(20000, 3000), "20000x3000"},
        {"top-down.bmp", bmp_claiming(7000, -7000), "7000x7000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_bytes(temp.path(c.name), c.bytes);
        const AddFilesOutcome outcome = plan_add_files({}, {path}, keys({}));
        EXPECT_TRUE(outcome.files.empty());
        // A file refused for its size must not be reported a second time as unreadable.
        EXPECT_TRUE(outcome.unreadable_names.empty());
        EXPECT_EQ(outcome.large_notes,
                  (Paths{std::string(c.name) + " (" + c.size_text + " / " +
                         format_size(static_cast<std::int64_t>(c.bytes.size())) + ")"}));
    }
}

TEST_F(PlanAddFiles, EveryRefusedPathIsNamedWithItsReasonInTheGivenOrder) {
    const std::string good = image("good.jpg");
    std::filesystem::create_directory(temp.path("folder.jpg"));
    // Printed raw, the newline would begin a second log line that looks like a genuine entry.
    const std::string forged = write_bytes(temp.path("bad\n[FAILED] forged.jpg"), "junk");
    // Printed raw, these control characters could change the title of a terminal window.
    const std::string titled = write_bytes(temp.path("t\x1B]0;pwned\x07.png"), "junk");
    const std::string large = write_bytes(temp.path("huge.png"), png_claiming(100000, 100000));
    const struct {
        std::string path;
        Refusal reason;
        std::string line;  // after "[REFUSED] {temp}/"
    } cases[] = {
        {temp.path("missing.jpg"), Refusal::Missing, "missing.jpg: ファイルがありません"},
        {temp.path("folder.jpg"), Refusal::Folder, "folder.jpg: フォルダです"},
        {write_bytes(temp.path("notes.txt"), "text"), Refusal::NotAnImage,
         "notes.txt: 対応していない種類のファイルです"},
        {forged, Refusal::Unreadable, "bad\\n[FAILED] forged.jpg: 読み込めない画像です"},
        {titled, Refusal::Unreadable, "t\\x1B]0;pwned\\x07.png: 読み込めない画像です"},
        {good, Refusal::AlreadyListed, "good.jpg: すでにリストにあります"},
        {large, Refusal::TooLarge,
         "huge.png: 極端に大きい画像です (100000x100000 / " +
             format_size(static_cast<std::int64_t>(safe_file_size(large))) + ")"},
#ifndef _WIN32
        // A pipe is never opened: opening one would wait for a writer forever.
        {temp.path("pipe.jpg"), Refusal::NotAFile, "pipe.jpg: 通常のファイルではありません"},
#endif
    };
#ifndef _WIN32
    // The table above holds just the path, so the pipe can be made here, but it must exist before
    // the plan runs or the reason would be a missing file.
    ASSERT_EQ(::mkfifo(temp.path("pipe.jpg").c_str(), 0600), 0);
#endif
    // The good image comes first in the same call, so its second mention among the cases counts as
    // already listed even though the current list is empty.
    Paths given{good};
    for (const auto& c : cases) given.push_back(c.path);

    const AddFilesOutcome outcome = plan_add_files({}, given, keys({}));
    EXPECT_EQ(outcome.files, (Paths{good}));
    // Stops the test on a wrong count, since the loop indexes refused by the position of the case.
    ASSERT_EQ(outcome.refused.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const RefusedFile& refused = outcome.refused[i];
        SCOPED_TRACE(cases[i].line);
        // The stored path stays raw, so it still names the file; the escapes appear in the printed
        // line alone.
        EXPECT_EQ(refused.path, cases[i].path);
        EXPECT_EQ(refused.reason, cases[i].reason);
        EXPECT_EQ(refusal_line(refused),
                  "[REFUSED] " + temp.dir().string() + "/" + cases[i].line + "\n");
    }
}

TEST(ImageListMessages, ControlCharactersInNamesShowAsEscapes) {
    EXPECT_EQ(unreadable_images_message({"a\n[FAILED] b.jpg", "t\x1B]0;x\x07.png"}),
              "次の画像は読み込めないため除外しました。\na\\n[FAILED] b.jpg、t\\x1B]0;x\\x07.png");
    // Escaping reaches beyond ASCII: U+2028 is a line separator and could break the line just as
    // "\r" can.
    EXPECT_EQ(large_images_message({"c\r\u2028.jpg (1x1 / 1 B)"}),
              "極端に大きい画像は安全のため追加しませんでした。\n4,000万ピクセル以上、または 80MB "
              "以上の画像は既定で除外します。\n\nc\\r\\u2028.jpg (1x1 / 1 B)");
}

TEST(ImageListMessages, ListAtMostThreeEntries) {
    EXPECT_EQ(unreadable_images_message({"a.jpg"}),
              "次の画像は読み込めないため除外しました。\na.jpg");
    EXPECT_EQ(unreadable_images_message({"a.jpg", "b.jpg", "c.jpg"}),
              "次の画像は読み込めないため除外しました。\na.jpg、b.jpg、c.jpg");

    const std::string large_head =
        "極端に大きい画像は安全のため追加しませんでした。\n4,000万ピクセル以上、または 80MB "
        "以上の画像は既定で除外します。\n\n";
    EXPECT_EQ(large_images_message({"a (1x1 / 1 B)"}), large_head + "a (1x1 / 1 B)");
    EXPECT_EQ(large_images_message({"a", "b", "c"}), large_head + "a\nb\nc");
    // With five entries three are shown and the other two counted. Exactly three, as above, get no
    // such tail. This message puts entries on lines of their own, unlike the one for unreadable
    // images.
    EXPECT_EQ(large_images_message({"a", "b", "c", "d", "e"}), large_head + "a\nb\nc\nほか 2 件");
}

TEST(ImageListMessages, ManyImagesFromThreeHundred) {
    // The limit is inclusive: 299 passes without a warning and 300 is the first count to get one.
    EXPECT_FALSE(needs_many_images_warning(299));
    EXPECT_TRUE(needs_many_images_warning(300));
    EXPECT_TRUE(needs_many_images_warning(301));
    EXPECT_EQ(many_images_message(300),
              "現在 300 枚あります。環境によっては動作が重くなる場合があります。");
}

}  // namespace
}  // namespace pictorelle
