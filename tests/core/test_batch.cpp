/*
 * Runs real batches over image files made in a scratch folder and checks the names, bytes,
 * counters, outcomes and messages that come out. Most tests go through the BatchRun fixture, whose
 * `run` hands the sources to run_batch under the title "trip" and records progress and failures.
 * The recorder keeps growing over the runs of one test, so a test that counts failures again
 * clears it first. Other tests call the encoder and the file writers directly. Changes to
 * process-wide state, such as the umask or the file size limit, are undone after use or made in a
 * forked child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/mux.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/convert/batch.h"
#include "core/convert/encode.h"
#include "core/convert/safe_write.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::read_bytes;
using testing::resize_file;
using testing::TempDir;
using testing::write_bytes;
using testing::write_image;
using vips::VImage;

using testing::names_in;

// The lambda holds its own copy of the settings, so the provider stays usable after the argument
// is gone.
PrepSettingsProvider fixed(PrepSettings settings) {
    return [settings](const std::string&) { return settings; };
}

// Both callbacks keep a pointer to this object, so it has to stay in place for as long as a run
// may call them.
struct Recorder {
    std::vector<std::pair<int, int>> progress;
    std::vector<std::pair<std::string, std::string>> failures;
    BatchProgress on_progress() {
        return [this](int done, int total) { progress.emplace_back(done, total); };
    }
    BatchFailure on_failure() {
        return [this](const std::string& s, const std::string& e) { failures.emplace_back(s, e); };
    }
};

// Lowers the file size limit while it lives, with SIGXFSZ ignored so that a write past the limit
// fails instead of ending the test program. Restores both however the test leaves the scope.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored before the limit drops, so there is no moment at which a write past it
    // could kill the process.
    explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        if (getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
        rlimit small = old_;
        // Only the soft limit is lowered. The hard limit stays as it was, which is what lets the
        // destructor raise the soft one again without privileges.
        small.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        // Undone in reverse order: the limit goes up again before the signal gets its old handler
        // back. If lowering had failed there is no limit to restore, but the handler was replaced
        // either way.
        if (set_) setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Tests must assert this before relying on the limit; without it the writes would simply
    // succeed.
    bool set() const { return set_; }

  private:
    rlimit old_{};
    bool set_ = false;
    void (*old_handler_)(int);
};

class BatchRun : public ::testing::Test {
  protected:
    // Sources are written to the scratch folder itself and results to `out`, so names_in(out)
    // lists no source unless a test puts one there.
    void SetUp() override {
        out = temp.path("out");
        std::filesystem::create_directory(out);
    }
    // A single source is written as trip.webp, several as trip-001.webp, trip-002.webp and so on
    // by their place in `files`.
    BatchResult run(const std::vector<std::string>& files, PrepSettings settings = {},
                    int quality = 85, int method = 6) {
        return run_batch(files, {"trip", out, quality, method}, fixed(std::move(settings)),
                         recorder.on_progress(), recorder.on_failure());
    }
    TempDir temp;
    std::string out;
    Recorder recorder;
};

TEST_F(BatchRun, FailingImageLeavesItsNumberFree) {
    const std::string a = write_image(temp.path("a.jpg"), 800, 600);
    // The first 1500 bytes of a good JPEG: a file that starts like an image but cannot be read to
    // its end.
    const std::string b = write_bytes(temp.path("b.jpg"), read_bytes(a).substr(0, 1500));
    const std::string c = write_image(temp.path("c.png"), 300, 200);
    BatchResult result = run({a, b, c});

    EXPECT_EQ(names_in(out), (std::vector<std::string>{"trip-001.webp", "trip-003.webp"}));
    EXPECT_EQ(result.counters.converted, 2);
    EXPECT_EQ(result.counters.failed, 1);
    // Finished counts the images that came to a good end, here the two conversions; the failed one
    // is left out.
    EXPECT_EQ(result.counters.finished, 2);
    EXPECT_EQ(result.written,
              (std::vector<std::string>{out + "/trip-001.webp", out + "/trip-003.webp"}));
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.failures[0].first, b);
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with".
    EXPECT_EQ(recorder.failures[0].second.rfind("画像を読み込めません: b.jpg (", 0), 0u)
        << recorder.failures[0].second;
    // Each image reports twice, before its work and after it, and a failed image advances the
    // count as well: {1, 3} and {2, 3} belong to the damaged second source.
    EXPECT_EQ(recorder.progress,
              (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {1, 3}, {2, 3}, {2, 3}, {3, 3}}));
    // The damaged file's size is left out of the source total, so both totals cover the same two
    // images and can be compared.
    EXPECT_EQ(
        result.counters.source_bytes,
        static_cast<std::int64_t>(std::filesystem::file_size(a) + std::filesystem::file_size(c)));
    EXPECT_EQ(result.counters.output_bytes,
              static_cast<std::int64_t>(std::filesystem::file_size(out + "/trip-001.webp") +
                                        std::filesystem::file_size(out + "/trip-003.webp")));
    EXPECT_EQ(result_summary_lines(result.counters)[0], "変換結果: 変換 2枚 / 失敗 1枚");
    VImage first = VImage::new_from_file((out + "/trip-001.webp").c_str());
    EXPECT_EQ(first.width(), 800);
}

TEST_F(BatchRun, RepeatedRunsNeverOverwrite) {
    const std::string a = write_image(temp.path("a.jpg"), 640, 480);
    write_bytes(out + "/trip.webp", "someone else's file");
    // A known mask makes the expected mode independent of the environment: 0666 without the bits
    // of 022 is 0644. It is put back right after the one run that needs it.
    const mode_t old_mask = umask(022);
    run({a});
    umask(old_mask);
    // A new file like any other, not one readable by its owner only.
    EXPECT_EQ(std::filesystem::status(out + "/trip-001.webp").permissions(),
              std::filesystem::perms(0644));
    run({a});
    EXPECT_EQ(read_bytes(out + "/trip.webp"), "someone else's file");
    EXPECT_EQ(names_in(out),
              (std::vector<std::string>{"trip-001.webp", "trip-002.webp", "trip.webp"}));
    // Despite its name this holds trip-001.webp, the first run's file. The next run has to move on
    // to 003 and leave these bytes alone.
    const std::string second = read_bytes(out + "/trip-001.webp");
    run({a});
    EXPECT_EQ(read_bytes(out + "/trip-001.webp"), second);
    EXPECT_TRUE(std::filesystem::exists(out + "/trip-003.webp"));
}

// The number belongs to the image's place in the list, so a taken name does not push the first
// image on to 002. It keeps 001 and gets a second number behind it, and the other two are not
// shifted.
TEST_F(BatchRun, TakenNumberedNameGetsSecondNumber) {
    const std::string a = write_image(temp.path("a.jpg"), 64, 48);
    const std::string b = write_image(temp.path("b.jpg"), 64, 48);
    const std::string c = write_image(temp.path("c.jpg"), 64, 48);
    write_bytes(out + "/trip-001.webp", "taken");
    BatchResult result = run({a, b, c});
    EXPECT_EQ(result.counters.converted, 3);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"trip-001-001.webp", "trip-001.webp",
                                                       "trip-002.webp", "trip-003.webp"}));
    EXPECT_EQ(read_bytes(out + "/trip-001.webp"), "taken");
}

TEST_F(BatchRun, UnchangedWebpIsCopiedOrSkipped) {
    const std::string source = write_image(temp.path("in.webp"), 200, 100);
    // A time far in the past, so that equal times on source and copy cannot come from both having
    // just been written.
    testing::set_mtime(source, 1600000000.0);
    PrepSettings keep_size;
    keep_size.resize_long_edge = 0;
    keep_size.keep_metadata = true;  // the whole file, its EXIF included

    BatchResult copied = run({source}, keep_size);
    EXPECT_EQ(copied.counters.copied, 1);
    EXPECT_EQ(read_bytes(out + "/trip.webp"), read_bytes(source));
    EXPECT_EQ(std::filesystem::last_write_time(out + "/trip.webp"),
              std::filesystem::last_write_time(source));
    // The copy keeps the whole file, metadata included, so the two totals must be equal.
    EXPECT_EQ(copied.counters.source_bytes, copied.counters.output_bytes);

    // That copy is now exactly the destination of a one-image run: nothing to do.
    BatchResult skipped = run({out + "/trip.webp"}, keep_size);
    EXPECT_EQ(skipped.counters.skipped, 1);
    EXPECT_EQ(skipped.counters.finished, 1);
    EXPECT_EQ(result_summary_lines(skipped.counters),
              (std::vector<std::string>{"変換結果: スキップ 1枚 / 失敗 0枚",
                                        "容量: 変更なし（スキップ）"}));
    EXPECT_EQ(names_in(out), std::vector<std::string>{"trip.webp"});

    // Any change re-encodes, even when the image is already small enough.
    BatchResult processed = run({source}, PrepSettings{});
    // A WebP source that is encoded again counts as processed, not as converted. Its name is
    // trip-001.webp because the copy above already holds trip.webp.
    EXPECT_EQ(processed.counters.processed, 1);
    EXPECT_NE(read_bytes(out + "/trip-001.webp"), read_bytes(source));
}

// A chunk of a WebP file, or empty when it has none of that name.
std::string webp_chunk(const std::string& webp, const char* fourcc) {
    // The mux is created without copying, so it points into `webp`, which must stay alive until
    // the mux is deleted.
    WebPData data{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
    WebPMux* mux = WebPMuxCreate(&data, 0);
    EXPECT_NE(mux, nullptr);
    if (!mux) return {};
    WebPData chunk{};
    std::string out;
    // "image" is no chunk name but this helper's word for the encoded picture, taken from the
    // first frame.
    if (std::string(fourcc) == "image") {
        WebPMuxFrameInfo frame{};
        if (WebPMuxGetFrame(mux, 1, &frame) == WEBP_MUX_OK) {
            out.assign(reinterpret_cast<const char*>(frame.bitstream.bytes), frame.bitstream.size);
            WebPDataClear(&frame.bitstream);  // a copy the caller owns
        }
    } else if (WebPMuxGetChunk(mux, fourcc, &chunk) == WEBP_MUX_OK) {
        // These bytes belong to the mux, so they are copied out before it is deleted and are not
        // freed separately.
        out.assign(reinterpret_cast<const char*>(chunk.bytes), chunk.size);
    }
    WebPMuxDelete(mux);
    return out;
}

TEST_F(BatchRun, CopiedWebpLeavesShootingDataBehindUnlessKept) {
    // A still WebP with a colour profile, EXIF (with a GPS directory) and XMP chunks.
    VImage card = testing::test_card(120, 80);
    void* encoded = nullptr;
    std::size_t encoded_size = 0;
    // Saved stripped, so the file starts without metadata and the chunks added below are the only
    // ones the run can find.
    ASSERT_EQ(
        vips_webpsave_buffer(card.get_image(), &encoded, &encoded_size, "strip", TRUE, nullptr), 0);
    // The encoder's buffer is the caller's to release, so it is copied into a string and freed at
    // once.
    const std::string plain(static_cast<const char*>(encoded), encoded_size);
    g_free(encoded);
    VipsBlob* profile = VImage::profile_load("srgb");
    std::size_t profile_size = 0;
    const auto* profile_bytes = static_cast<const char*>(vips_area_get_data(
        reinterpret_cast<VipsArea*>(profile), &profile_size, nullptr, nullptr, nullptr));
    // The bytes still belong to the profile blob and have to be copied before the reference is
    // given up.
    const std::string icc(profile_bytes, profile_size);
    vips_area_unref(reinterpret_cast<VipsArea*>(profile));
    // The length of 30 is given explicitly because the block contains zero bytes, at which a plain
    // C string would end.
    const std::string exif(
        "II*\0\x08\0\0\0\x01\0\x25\x88\x04\0\x01\0\0\0\x1a\0\0\0\0\0\0\0"
        "\0\0\0\0",
        30);
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    WebPData image{reinterpret_cast<const uint8_t*>(plain.data()), plain.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    ASSERT_NE(mux, nullptr);
    // The first element is a full std::pair so that the list's type can be deduced for the other
    // two. The blank in "XMP " counts: chunk names are four characters long.
    for (auto [fourcc, bytes] : {std::pair{"ICCP", &icc}, {"EXIF", &exif}, {"XMP ", &xmp}}) {
        WebPData chunk{reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()};
        ASSERT_EQ(WebPMuxSetChunk(mux, fourcc, &chunk, 1), WEBP_MUX_OK);
    }
    WebPData assembled{};
    // Assembling allocates a buffer of its own, so the mux may go first; the buffer is cleared
    // once it has been written to the source file.
    ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
    WebPMuxDelete(mux);
    const std::string source =
        write_bytes(temp.path("in.webp"),
                    std::string(reinterpret_cast<const char*>(assembled.bytes), assembled.size));
    WebPDataClear(&assembled);
    testing::set_mtime(source, 1600000000.0);
    const std::string original = read_bytes(source);

    PrepSettings settings;
    settings.resize_long_edge = 0;
    settings.keep_metadata = false;
    BatchResult stripped = run({source}, settings);
    // Dropping the metadata still counts as a copy, since the picture itself is not encoded again.
    ASSERT_EQ(stripped.counters.copied, 1);
    const std::string copy = read_bytes(out + "/trip.webp");
    EXPECT_EQ(webp_chunk(copy, "EXIF"), "");
    EXPECT_EQ(webp_chunk(copy, "XMP "), "");
    // The colour profile stays even when metadata goes, as the pixel values are read through it.
    EXPECT_EQ(webp_chunk(copy, "ICCP"), icc);
    // An identical bitstream shows that the picture was carried over without a new encoding. The
    // next check rules out that the two match only because both lookups came back empty.
    EXPECT_EQ(webp_chunk(copy, "image"), webp_chunk(original, "image"));
    EXPECT_FALSE(webp_chunk(original, "image").empty());
    // The counter has to give the size of the stripped file, not that of the larger source.
    EXPECT_EQ(stripped.counters.output_bytes, static_cast<std::int64_t>(copy.size()));
    EXPECT_EQ(std::filesystem::last_write_time(out + "/trip.webp"),
              std::filesystem::last_write_time(source));

    settings.keep_metadata = true;
    EXPECT_EQ(run({source}, settings).counters.copied, 1);
    // With metadata kept the copy is the source byte for byte. It goes to trip-001.webp because
    // the first run's trip.webp is still there.
    EXPECT_EQ(read_bytes(out + "/trip-001.webp"), original);
}

TEST_F(BatchRun, JpegNamedWebpIsConvertedNotCopied) {
    const std::string source = temp.path("photo.webp");
    // The format argument overrides the suffix, giving JPEG data under a .webp name. A decision
    // made on the name alone would copy it as it is.
    testing::save_image(testing::test_card(200, 100), source, "jpg");
    PrepSettings keep_size;  // nothing else would make a WebP source change
    keep_size.resize_long_edge = 0;
    BatchResult result = run({source}, keep_size);
    EXPECT_EQ(result.counters.converted, 1);
    EXPECT_EQ(result.counters.copied, 0);
    const std::string written = read_bytes(out + "/trip.webp");
    // Asserted first because substr throws when it starts past the end. The two tags sit at bytes
    // 0 to 3 and 8 to 11, with the container's size between them.
    ASSERT_GE(written.size(), 12u);
    EXPECT_EQ(written.substr(0, 4), "RIFF");
    EXPECT_EQ(written.substr(8, 4), "WEBP");
}

TEST_F(BatchRun, DamagedWebpIsAFailureNotACopy) {
    const std::string good = write_image(temp.path("good.webp"), 300, 200);
    // Both damaged files are made from these bytes. The one with the gap skips 500 bytes after the
    // middle, so the image has to be large enough for its second half to hold more than that.
    const std::string bytes = read_bytes(good);
    const std::string cut = write_bytes(temp.path("cut.webp"), bytes.substr(0, bytes.size() / 2));
    // A piece missing from the middle while the container still claims the old size.
    const std::string gap =
        write_bytes(temp.path("gap.webp"),
                    bytes.substr(0, bytes.size() / 2) + bytes.substr(bytes.size() / 2 + 500));
    // An animation whose first frame is whole and whose second is garbage.
    std::string animation = read_bytes(testing::write_animated_webp(temp, "anim.webp", 120, 80));
    // The last ANMF tag in the file starts the second of the two frames, so everything before it
    // stays whole.
    const std::size_t second = animation.rfind("ANMF");
    ASSERT_NE(second, std::string::npos);
    // The first 60 bytes from the tag on and the last 8 of the file are left alone, so the chunk's
    // name and size still read correctly. XOR with a nonzero value changes each byte in between.
    for (std::size_t k = second + 60; k < animation.size() - 8; ++k) animation[k] ^= '\xA5';
    const std::string anim = write_bytes(temp.path("anim-bad.webp"), animation);
    PrepSettings keep_size;
    keep_size.resize_long_edge = 0;
    BatchResult result = run({cut, gap, anim, good}, keep_size);
    EXPECT_EQ(result.counters.failed, 3);
    EXPECT_EQ(result.counters.copied, 1);
    // The sound file is the fourth source, so it is the only result and carries number 004.
    EXPECT_EQ(names_in(out), std::vector<std::string>{"trip-004.webp"});
    ASSERT_EQ(recorder.failures.size(), 3u);
    // The box text leads each line; the loader's cause follows in brackets.
    EXPECT_TRUE(recorder.failures[0].second.starts_with("画像を読み込めません: cut.webp ("));
    EXPECT_TRUE(recorder.failures[1].second.starts_with("画像を読み込めません: gap.webp ("));
    EXPECT_TRUE(recorder.failures[2].second.starts_with("画像を読み込めません: anim-bad.webp ("));
}

TEST_F(BatchRun, LongTitleStillWritesEveryImage) {
    const std::string a = write_image(temp.path("a.png"), 40, 30);
    const std::string b = write_image(temp.path("b.png"), 40, 30);
    std::string title;
    // Longer than the 255 bytes checked below, so the title has to be shortened, and with three
    // bytes to a character a cut could fall inside one.
    for (int i = 0; i < 120; ++i) title += "写";  // 360 bytes of UTF-8
    for (int pass = 0; pass < 2; ++pass) {        // the second run adds collision numbers
        BatchResult result = run_batch({a, b}, {title, out, 85, 4}, fixed(PrepSettings{}),
                                       recorder.on_progress(), recorder.on_failure());
        EXPECT_EQ(result.counters.converted, 2) << "pass " << pass;
    }
    EXPECT_TRUE(recorder.failures.empty());
    const std::vector<std::string> names = names_in(out);
    // Two runs of two images give four different names, so the numbers must survive the
    // shortening; if they were cut away the names would collide.
    ASSERT_EQ(names.size(), 4u);
    for (const std::string& name : names) {
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.rfind("写写写", 0), 0u) << name;
    }
}

TEST_F(BatchRun, WriteFailureLeavesNoFileBehind) {
    const std::string a = write_image(temp.path("a.jpg"), 800, 600);
    // Beside the JPEG, which is encoded, this one is copied unchanged, so both ways of writing
    // meet the limit.
    const std::string b = write_image(temp.path("b.webp"), 800, 600);
    PrepSettings keep_size;
    keep_size.resize_long_edge = 0;
    // Let every file write fail part way: the file size limit stops it after 100 bytes.
    BatchResult result;
    {
        // The sources are written before the limit starts, and the block ends it before the
        // checks, as it would also hold for whatever else this process writes to a file.
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.set());
        result = run({a, b}, keep_size);
    }

    EXPECT_EQ(result.counters.failed, 2);
    EXPECT_TRUE(result.written.empty());
    EXPECT_TRUE(names_in(out).empty());
    ASSERT_EQ(recorder.failures.size(), 2u);
    // With no image finished there are no sizes to compare, and the summary says so instead of
    // giving a figure.
    EXPECT_EQ(result_summary_lines(result.counters).back(), "容量: 計算不可（変換成功なし）");
}

TEST_F(BatchRun, MissingOrUnwritableFolderFailsEachImage) {
    const std::string a = write_image(temp.path("a.jpg"), 64, 48);
    // Calls run_batch directly because the fixture's `run` sends everything to `out`, which
    // exists.
    BatchResult missing =
        run_batch({a}, {"trip", temp.path("nowhere"), 85, 6}, fixed({}), {}, recorder.on_failure());
    EXPECT_EQ(missing.counters.failed, 1);
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_FALSE(recorder.failures[0].second.empty());

    // An existing folder that takes no file fails each image too, before anything is decoded,
    // and with the folder's reason. Root writes through permission bits, so for root (as CI
    // runs) the folder is a read-only mount.
    const std::string damaged = write_bytes(temp.path("cut.jpg"), read_bytes(a).substr(0, 100));
    recorder.failures.clear();
    // A local object, so the folder is writable again before the fixture removes its scratch
    // folder.
    testing::ReadOnlyFolder read_only(out);
    // Skipping ends the test here; the checks on the missing folder have already run.
    if (!read_only.ok()) GTEST_SKIP() << read_only.reason();
    BatchResult denied = run({a, damaged});
    EXPECT_EQ(denied.counters.failed, 2);
    EXPECT_TRUE(names_in(out).empty());
    ASSERT_EQ(recorder.failures.size(), 2u);
    for (const auto& [source, error] : recorder.failures) {
        // The folder is named, not the image that was never read.
        EXPECT_NE(error.find(out), std::string::npos) << error;
        EXPECT_EQ(error.find("画像を読み込めません"), std::string::npos) << error;
    }
}

TEST_F(BatchRun, StaleTemporaryFilesOfOurOwnGoWhenARunStarts) {
    // 7200 seconds back, so that age does not protect the leftovers made with this time.
    const double two_hours_ago = static_cast<double>(std::time(nullptr)) - 7200;
    auto old_file = [&](const std::string& name) {
        const std::string path = write_bytes(out + "/" + name, "left over");
        testing::set_mtime(path, two_hours_ago);
        return path;
    };
    // These two have the full form: a leading dot, eight characters after the dash and .tmp at the
    // end. Of the names kept below, "notours" has only seven characters, one lacks the dot and one
    // has a further suffix.
    old_file(".pictorelle-ab12cd34.tmp");
    old_file(".pictorelle-zz99zz99.tmp");
    // Not ours by name, or too young to be anything but another run's: they stay.
    old_file(".pictorelle-notours.tmp");
    old_file("pictorelle-ab12cd34.tmp");
    old_file(".pictorelle-ab12cd34.tmp.webp");
    // The name has the full form as well, so only its fresh modification time keeps it.
    write_bytes(out + "/.pictorelle-young123.tmp", "in use");
    // A link of that name is not a file we wrote; neither it nor its target is touched.
    const std::string target = write_bytes(temp.path("target"), "keep");
    std::filesystem::create_symlink(target, out + "/.pictorelle-link1234.tmp");

    const std::string a = write_image(temp.path("a.jpg"), 40, 30);
    run({a});
    EXPECT_EQ(names_in(out),
              (std::vector<std::string>{".pictorelle-ab12cd34.tmp.webp", ".pictorelle-link1234.tmp",
                                        ".pictorelle-notours.tmp", ".pictorelle-young123.tmp",
                                        "pictorelle-ab12cd34.tmp", "trip.webp"}));
    EXPECT_EQ(read_bytes(target), "keep");
}

// Where a folder takes no unnamed files, a crashed writer leaves its named one behind; the name
// says whose it was, so the next write there need not wait an hour to clear it.
TEST_F(BatchRun, TemporaryFileOfAGoneWriterGoesWithTheNextWrite) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs none of the exit handlers and flushes none of the
    // buffers it inherited from the test program.
    if (child == 0) _exit(0);
    int status = 0;
    // Once the child has been waited for, its process number no longer belongs to a running
    // process, which is what marks its file as abandoned.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string gone = write_bytes(out + "/" + temp_file_name_for(child), "left over");
    // Both files are equally new, so age cannot tell them apart; only the process number in the
    // name does. This one carries the number of the running test.
    const std::string live = write_bytes(out + "/" + temp_file_name_for(getpid()), "in use");

    write_new_file(out, "k.webp", "data");
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::exists(live));
}

TEST_F(BatchRun, WriterKilledMidWayLeavesNoFile) {
    // Far more than the 4096 bytes allowed in the child, so the limit strikes in the middle of the
    // data.
    const std::string bytes(200000, 'x');
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file size limit kills the writer part way, as a crash or kill -9 would.
        rlimit small{4096, 4096};
        // Set in the child only, so the test program's own limits stay as they are and nothing has
        // to be restored.
        setrlimit(RLIMIT_FSIZE, &small);
        // The default action ends the process, the opposite of FileSizeLimit, which ignores the
        // signal to get an ordinary write error.
        std::signal(SIGXFSZ, SIG_DFL);
        try {
            write_new_file(out, "k.webp", bytes);
        } catch (...) {
        }
        // Should the writer survive, the child still stops here and does not carry on as a second
        // copy of the test program; the WIFSIGNALED check then fails.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(names_in(out).empty());
}

TEST(FailureLine, ControlCharactersCannotForgeALine) {
    // A line break inside the path comes out as a backslash and an n, so the only real line break
    // is the one that ends the entry. Newline, return and tab get their short forms, other control
    // bytes a hexadecimal one such as \x1B.
    EXPECT_EQ(failure_line("/p/bad\n[FAILED] C:\\x.jpg: forged", "no\rpe\t\x1b[2J"),
              "[FAILED] /p/bad\\n[FAILED] C:\\x.jpg: forged: no\\rpe\\t\\x1B[2J\n");
    // C1 controls and the Unicode line separators; other text, Japanese included, stays.
    EXPECT_EQ(escape_control_characters("a\xC2\x85"
                                        "b\xE2\x80\xA8"
                                        "c\x7F 写真\xC3\xA9"),
              "a\\u0085b\\u2028c\\x7F 写真\xC3\xA9");
}

TEST_F(BatchRun, FailuresSayWhyAndNameTheDestination) {
    const std::string cut = write_image(temp.path("cut.png"), 300, 200);
    resize_file(cut, 200);
    BatchResult result = run({cut});
    EXPECT_EQ(result.counters.failed, 1);
    ASSERT_EQ(recorder.failures.size(), 1u);
    // The box-facing text first, then the decoder's own words.
    const std::string& error = recorder.failures[0].second;
    // `error` refers to an entry of the recorder, so both checks on it have to come before the
    // list is cleared below.
    EXPECT_EQ(error.rfind("画像を読み込めません: cut.png (", 0), 0u) << error;
    EXPECT_NE(error.find("PNG"), std::string::npos) << error;

    // A write that fails names the file the user would have got, never our temporary file.
    recorder.failures.clear();
    const std::string a = write_image(temp.path("a.jpg"), 400, 300);
    {
        // The limit makes the write fail after reading and encoding have succeeded, so the message
        // comes from the writing step.
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.set());
        run({a});
    }
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_NE(recorder.failures[0].second.find(out + "/trip.webp"), std::string::npos)
        << recorder.failures[0].second;
    EXPECT_EQ(recorder.failures[0].second.find(".pictorelle-"), std::string::npos);
}

TEST_F(BatchRun, SettingsAreAskedPerImageAndEstimateMatchesTheFile) {
    const std::string a = write_image(temp.path("a.jpg"), 1000, 500);
    const std::string b = write_image(temp.path("b.jpg"), 1000, 500);
    std::vector<std::string> asked;
    auto provider = [&](const std::string& source) {
        // The provider is called once more for the estimate further down, so the list of requests
        // is compared before that call.
        asked.push_back(source);
        PrepSettings s;
        s.resize_long_edge = 400;
        if (source == b) s.rotation = 90;
        return s;
    };
    BatchResult result =
        run_batch({a, b}, {"trip", out, 70, 4}, provider, {}, recorder.on_failure());
    EXPECT_EQ(asked, (std::vector<std::string>{a, b}));
    ASSERT_EQ(result.counters.converted, 2);
    VImage second = VImage::new_from_file((out + "/trip-002.webp").c_str());
    // 1000 x 500 brought to a long edge of 400 is 400 x 200, and the quarter turn asked for this
    // image alone makes it 200 x 400.
    EXPECT_EQ(second.width(), 200);
    EXPECT_EQ(second.height(), 400);
    // Same settings, quality 70 and method 4 as in the run, so the estimate must equal the file
    // size to the byte.
    EXPECT_EQ(encoded_size_in_memory(b, provider(b), 70, 4),
              std::filesystem::file_size(out + "/trip-002.webp"));
}

// One run in which each source ends differently: encoded, failed, copied and written under another
// name. The outcomes stay in source order with the failure included, so index i always means
// source i.
TEST_F(BatchRun, EachImageKeepsItsOutcome) {
    const std::string photo = write_image(temp.path("a.jpg"), 120, 80);
    const std::string damaged = write_bytes(temp.path("b.jpg"), read_bytes(photo).substr(0, 700));
    const std::string webp = write_image(temp.path("c.webp"), 60, 40);
    const std::string png = write_image(temp.path("d.png"), 50, 50);
    write_bytes(out + "/trip-004.webp", "taken");
    PrepSettings keep_size;
    keep_size.resize_long_edge = 0;
    BatchResult result = run({photo, damaged, webp, png}, keep_size);

    using Kind = ImageOutcome::Kind;
    ASSERT_EQ(result.outcomes.size(), 4u);
    EXPECT_EQ(result.folder, out);
    const ImageOutcome& converted = result.outcomes[0];
    EXPECT_EQ(converted.source, photo);
    EXPECT_EQ(converted.kind, Kind::converted);
    EXPECT_EQ(converted.output, out + "/trip-001.webp");
    // The number given by the place in the list is part of the normal name; only a further number
    // for a taken name counts as renamed.
    EXPECT_FALSE(converted.renamed);
    EXPECT_EQ(converted.output_bytes,
              static_cast<std::int64_t>(std::filesystem::file_size(converted.output)));
    EXPECT_EQ(converted.source_bytes,
              static_cast<std::int64_t>(std::filesystem::file_size(photo)));

    const ImageOutcome& failed = result.outcomes[1];
    EXPECT_EQ(failed.kind, Kind::failed);
    ASSERT_EQ(recorder.failures.size(), 1u);
    // The outcome carries the same text that the failure callback received.
    EXPECT_EQ(failed.error, recorder.failures[0].second);
    EXPECT_TRUE(failed.output.empty());

    EXPECT_EQ(result.outcomes[2].kind, Kind::copied);
    EXPECT_EQ(result.outcomes[2].output, out + "/trip-003.webp");

    // Its name was taken: written under the next free one.
    const ImageOutcome& renamed = result.outcomes[3];
    EXPECT_EQ(renamed.kind, Kind::converted);
    EXPECT_TRUE(renamed.renamed);
    EXPECT_EQ(renamed.output, out + "/trip-004-001.webp");

    // Skipped: the image already is its destination.
    const std::string in_place = write_bytes(out + "/trip.webp", read_bytes(webp));
    BatchResult again = run({in_place}, keep_size);
    ASSERT_EQ(again.outcomes.size(), 1u);
    EXPECT_EQ(again.outcomes[0].kind, Kind::skipped);
    EXPECT_EQ(again.outcomes[0].output, in_place);
}

// What the estimate expects of each image is what the run writes for it: the encoding, the copy of
// a WebP that needs no change, and nothing but an error for an image the run fails.
TEST_F(BatchRun, ExpectedOutputIsWhatTheRunWrites) {
    const std::string photo = write_image(temp.path("a.jpg"), 300, 200);
    const std::string webp = write_image(temp.path("b.webp"), 60, 40);
    const std::string png = write_image(temp.path("c.png"), 90, 90);
    const std::string damaged = write_bytes(temp.path("d.jpg"), read_bytes(photo).substr(0, 700));
    PrepSettings keep_size;
    keep_size.resize_long_edge = 0;
    // Quality 85 and method 4 are given here and again to expected_output_bytes, since another
    // value in either place would change the encoded size.
    const BatchResult result = run_batch({photo, webp, png, damaged}, {"trip", out, 85, 4},
                                         [&](const std::string&) { return keep_size; }, {},
                                         recorder.on_failure());
    ASSERT_EQ(result.outcomes.size(), 4u);
    EXPECT_EQ(result.outcomes[1].kind, ImageOutcome::Kind::copied);
    // Only the first three sources have an output to compare; the damaged fourth is checked on its
    // own below.
    for (std::size_t i = 0; i < 3; ++i) {
        const ImageOutcome& outcome = result.outcomes[i];
        SCOPED_TRACE(outcome.source);
        EXPECT_EQ(expected_output_bytes(outcome.source, keep_size, 85, 4), outcome.output_bytes);
    }
    EXPECT_EQ(result.outcomes[3].kind, ImageOutcome::Kind::failed);
    EXPECT_ANY_THROW(expected_output_bytes(damaged, keep_size, 85, 4));
}

// The written bytes must describe the image that was encoded; a file whose header says anything
// else is refused and no file, temporary or published, stays.
TEST(WrittenWebpCheck, HeaderDisagreeingWithTheEncodedImageIsRefused) {
    TempDir temp;
    const std::string folder = temp.path("out");
    std::filesystem::create_directory(folder);
    WebpShape encoded;
    // The encoder also reports the shape of what it encoded, and the writer later holds the file's
    // header against that shape.
    const std::string bytes =
        encode_webp(testing::test_card(40, 30), webp_save_params("x.png", 85, 4, false), &encoded);
    EXPECT_EQ(encoded, (WebpShape{40, 30, false}));
    // A lossy WebP without extras: "RIFF" size "WEBP" "VP8 " size, then the frame tag (3 bytes),
    // the start code (3 bytes) and the 14-bit width.
    ASSERT_EQ(bytes.substr(12, 4), "VP8 ");
    std::string wider = bytes;
    // The fields before the width take 20 bytes of container and chunk headers plus 3 and 3, so
    // byte 26 is its low byte. Changing it from 40 to 41 makes the header claim one column more
    // while everything else stays.
    wider[26] = static_cast<char>(41);

    struct Case {
        const char* what;
        std::string bytes;
        WebpShape expected;
    };
    // The first case alters the bytes and keeps the right expectation, the next two keep the bytes
    // and alter the expectation, and the last is a container without an image.
    const Case refused[] = {
        {"header width altered", wider, encoded},
        {"alpha expected", bytes, WebpShape{40, 30, true}},
        {"other height expected", bytes, WebpShape{40, 31, false}},
        {"not a WebP", std::string("RIFF\x10\0\0\0WEBPjunk", 16), encoded},
    };
    for (const Case& c : refused) {
        EXPECT_THROW(write_new_webp(folder, "a.webp", c.bytes, c.expected), std::runtime_error)
            << c.what;
        EXPECT_TRUE(names_in(folder).empty()) << c.what;
    }
    // The same name as in the refused writes. That it comes out as plain a.webp shows that none of
    // them used it up.
    const WrittenFile written = write_new_webp(folder, "a.webp", bytes, encoded);
    EXPECT_EQ(read_bytes(written.path), bytes);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.webp"});
}

TEST(WrittenWebpCheck, EncoderReportsAlphaOnlyWhenItKeepsIt) {
    WebpShape translucent;
    // The fourth band is a constant 200, below the full 255, so the transparency is real and has
    // to be kept.
    encode_webp(testing::test_card(16, 12, 4), webp_save_params("x.png", 85, 4, false),
                &translucent);
    EXPECT_EQ(translucent, (WebpShape{16, 12, true}));
    WebpShape opaque;
    // Here the alpha is 255 throughout and says nothing, so the encoder may drop it. The cast is
    // needed because adding a constant leaves the pixels in a wider format than 8 bits.
    vips::VImage solid = testing::test_card(16, 12).bandjoin(vips::VImage::black(16, 12) + 255)
                             .cast(VIPS_FORMAT_UCHAR);
    const std::string bytes =
        encode_webp(solid, webp_save_params("x.png", 85, 4, false), &opaque);
    EXPECT_EQ(opaque, (WebpShape{16, 12, false}));
    // The reported shape has to fit the file's own header. Reporting the input's four bands as
    // alpha would make the writer refuse a good file.
    EXPECT_NO_THROW(check_webp_shape(bytes, opaque));
}

}  // namespace
}  // namespace pictorelle
