// Sources that are not what they were when listed: FIFOs, vanished files and the like. Nothing
// may block, and each reaches the caller as one clear failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/convert/batch.h"
#include "core/convert/prepare.h"
#include "core/convert/safe_write.h"
#include "core/intake/image_list.h"
#include "core/intake/image_loader.h"
#include "core/intake/image_probe.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::TempDir;

// Names come in the directory's own order, unsorted. The tests here compare only against an empty
// list or a single name, so order does not matter; a comparison with two or more names would need
// a sort first.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Runs `call`; if it is still running after a grace period and has one of the FIFOs open for
// reading, a writer end is opened and closed so that a blocked read ends. True when that rescue
// was needed, i.e. the call blocked on a FIFO.
bool blocked_on_fifo(const std::vector<std::string>& fifos, const std::function<void()>& call) {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        // The predicate is tested before waiting, so a call that finished before this thread got
        // here is noticed at once. A call that ends within two seconds never has its FIFOs
        // touched.
        std::unique_lock<std::mutex> lock(mutex);
        if (done_signal.wait_for(lock, std::chrono::seconds(2), [&] { return done; })) return;
        // The lock is dropped around the opens so that the calling thread can set `done`
        // meanwhile, and is held again whenever `done` is read.
        while (!done) {
            lock.unlock();
            // Succeeds only while some reader holds the FIFO open.
            for (const std::string& fifo : fifos) {
                // With O_NONBLOCK an open for writing fails at once when the FIFO has no reader.
                // Without it the watchdog would block here itself and the join below would never
                // return.
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    rescued = true;
                    ::close(fd);
                }
            }
            lock.lock();
            // The attempt repeats every 50 ms until the call ends, because one call may open a
            // FIFO several times or go on to the next FIFO and block again.
            done_signal.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
        }
    });
    // Exceptions are swallowed so that control reaches the join: destroying a thread that is still
    // joinable ends the program. A test that wants the error has to catch it inside `call`.
    try {
        call();
    } catch (...) {
    }
    {
        // Setting the flag under the lock keeps the watchdog from testing `done`, missing the
        // notification and then sleeping out its full wait.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    done_signal.notify_all();
    // The watchdog uses this function's locals by reference, so it must have ended before they go;
    // the join also settles the value of `rescued`.
    watchdog.join();
    return rescued;
}

// FIFOs and other sources go straight into the scratch folder while results go into its subfolder
// `out`, so a listing of `out` shows nothing but what the code under test left there.
class FifoSource : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_vips_started();
        out = temp.path("out");
        std::filesystem::create_directory(out);
    }
    std::string make_fifo(const std::string& name) {
        const std::string path = temp.path(name);
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    TempDir temp;
    std::string out;
};

// Each reader is watched separately, so a failure tells which of them blocked. The first two must
// also answer that the FIFO is no image; for the date lookup only the return matters.
TEST_F(FifoSource, EveryReaderRefusesWithoutBlocking) {
    const std::string jpg = make_fifo("p.jpg");
    const std::string webp = make_fifo("q.webp");

    EXPECT_FALSE(
        blocked_on_fifo({jpg}, [&] { EXPECT_EQ(sniff_image_format(jpg), ImageFormat::Unknown); }));
    EXPECT_FALSE(blocked_on_fifo({jpg}, [&] { EXPECT_FALSE(inspect_image_file(jpg).readable); }));
    EXPECT_FALSE(blocked_on_fifo({jpg}, [&] { exif_datetime_ts(jpg); }));

    // The messages are collected inside the lambdas because blocked_on_fifo discards whatever
    // escapes from the call. An empty string afterwards means that nothing of the expected type
    // was thrown.
    std::string load_error;
    EXPECT_FALSE(blocked_on_fifo({jpg}, [&] {
        try {
            load_source_image(jpg, 0);
        } catch (const SourceLoadError& e) {
            load_error = e.cause();
        }
    }));
    EXPECT_NE(load_error.find("not a regular file"), std::string::npos) << load_error;

    std::string estimate_error;
    EXPECT_FALSE(blocked_on_fifo({jpg}, [&] {
        try {
            encoded_size_in_memory(jpg, PrepSettings{}, 85);
        } catch (const std::exception& e) {
            estimate_error = e.what();
        }
    }));
    EXPECT_FALSE(estimate_error.empty());

    std::string copy_error;
    EXPECT_FALSE(blocked_on_fifo({webp}, [&] {
        try {
            copy_to_new_file(webp, out, "x.webp");
        } catch (const std::exception& e) {
            copy_error = e.what();
        }
    }));
    EXPECT_NE(copy_error.find("not a regular file"), std::string::npos) << copy_error;
    // The copy has to be refused before it creates anything under the new name, or an empty x.webp
    // would be left here.
    EXPECT_TRUE(names_in(out).empty());
}

// The two FIFOs take different roads, one to be decoded and one to be copied unchanged. The good
// image comes last, so it is converted only if the run survives both, and it keeps the number of
// its place: third of three gives t-003.
TEST_F(FifoSource, BatchRunFailsEachFifoAndGoesOn) {
    const std::string good = testing::write_image(temp.path("a.jpg"), 40, 30);
    const std::string jpg = make_fifo("p.jpg");
    const std::string webp = make_fifo("q.webp");
    PrepSettings unchanged;
    unchanged.resize_long_edge = 0;  // the WebP would be copied
    std::vector<std::string> errors;
    BatchResult result;
    const bool blocked = blocked_on_fifo({jpg, webp}, [&] {
        result = run_batch(
            {jpg, webp, good}, {"t", out, 85, 4}, [&](const std::string&) { return unchanged; }, {},
            [&](const std::string&, const std::string& e) { errors.push_back(e); });
    });
    EXPECT_FALSE(blocked);
    EXPECT_EQ(result.counters.failed, 2);
    EXPECT_EQ(result.counters.converted, 1);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"t-003.webp"});
}

// A PNG whose header claims `width` x `height`, with a token of image data.
std::string png_claiming(int width, int height) {
    // Builds one PNG chunk: the length of the data alone, then type and data, then a CRC over type
    // and data but not over the length. Numbers go out highest byte first, so the 13 data bytes of
    // IHDR give the length 00 00 00 0D.
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string out;
        for (int shift : {24, 16, 8, 0}) out += static_cast<char>((data.size() >> shift) & 0xFF);
        const std::string body = type + data;
        out += body;
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        for (int shift : {24, 16, 8, 0}) out += static_cast<char>((crc >> shift) & 0xFF);
        return out;
    };
    std::string ihdr;
    // Width and height are four bytes each, highest first: 60000 is 0xEA60 and becomes 00 00 EA
    // 60.
    for (int value : {width, height}) {
        for (int shift : {24, 16, 8, 0}) ihdr += static_cast<char>((value >> shift) & 0xFF);
    }
    // The explicit lengths here and on the image data keep the zero bytes, at which a plain C
    // string would end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
           chunk("IEND", "");
}

// Every kind of bad source, made here, through the whole road: listing (refusals), then the
// run (failures). Each gives exactly one of the two, and nothing lands in the output folder.
TEST_F(FifoSource, EveryBadSourceIsOneRefusalOrOneFailure) {
    // `make` sets up what the listing sees and `after_listing` changes it before the run. Sources
    // that are bad from the start use `nothing` for the second step.
    struct Case {
        const char* name;
        std::function<std::string(const std::string& path)> make;  // returns the path to list
        std::function<void(const std::string& path)> after_listing;
    };
    auto photo = [](const std::string& path) { return testing::write_image(path, 120, 90); };
    auto nothing = [](const std::string&) {};
    const Case cases[] = {
        {"cut.jpg",
         [&](const std::string& p) {
             photo(p);
             // Keeps the first six tenths in whole-number arithmetic: 1000 bytes become 600.
             testing::resize_file(p, std::filesystem::file_size(p) * 6 / 10);
             return p;
         },
         nothing},
        {"svg-named.jpg",
         [](const std::string& p) {
             return testing::write_bytes(p, "<svg xmlns='http://www.w3.org/2000/svg'/>");
         },
         nothing},
        {"empty.png", [](const std::string& p) { return testing::write_bytes(p, ""); }, nothing},
        {"huge-header.png",
         [](const std::string& p) { return testing::write_bytes(p, png_claiming(60000, 60000)); },
         nothing},
        {"bomb.png",
         [](const std::string& p) {
             // 48 megapixels of one colour: a few hundred kilobytes on disk.
             vips::VImage::black(8000, 6000)
                 .cast(VIPS_FORMAT_UCHAR)
                 .pngsave(p.c_str(), vips::VImage::option()->set("compression", 1));
             return p;
         },
         nothing},
        {"becomes-fifo.jpg", photo,
         [](const std::string& p) {
             std::filesystem::remove(p);
             // A failed ASSERT leaves only this lambda; the loop below still goes on with the
             // case.
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
        {"vanishes.jpg", photo, [](const std::string& p) { std::filesystem::remove(p); }},
        {"cut-after-listing.webp", photo,
         [](const std::string& p) { testing::resize_file(p, std::filesystem::file_size(p) / 2); }},
        {"becomes-folder.jpg", photo,
         [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(temp.path(c.name));
        const AddFilesOutcome listed = plan_add_files({}, {path});
        // A refusal may arrive in either list, as unreadable or as too large; which one it is does
        // not matter here.
        const std::size_t refusals = listed.unreadable_names.size() + listed.large_notes.size();
        c.after_listing(path);
        std::vector<std::string> failures;
        BatchResult result;
        EXPECT_FALSE(blocked_on_fifo({path}, [&] {
            // Only the files the listing accepted are run, so a refused source gives 1 + 0 in the
            // sum below and an accepted one 0 + 1. A source that is both dropped silently and
            // never reported would give 0.
            result = run_batch(
                listed.files, {"bad", out, 85, 4},
                [](const std::string&) { return PrepSettings{}; }, {},
                [&](const std::string&, const std::string& e) { failures.push_back(e); });
        }));
        EXPECT_EQ(refusals + failures.size(), 1u)
            << "refusals " << refusals << ", failures " << failures.size();
        EXPECT_EQ(result.counters.finished, 0);
        for (const std::string& e : failures) EXPECT_FALSE(e.empty());
        // `out` is shared by all the cases and not emptied between them, so a file left by one
        // case would fail the later ones too.
        EXPECT_TRUE(names_in(out).empty());
    }
}

}  // namespace
}  // namespace pictorelle
