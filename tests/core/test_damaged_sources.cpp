// Damaged image data: it must fail with its own decoder's words, and never come out as pixels.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/intake/image_loader.h"
#include "core/intake/source_file.h"
#include "fixtures.h"

namespace pictorelle {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using vips::VImage;

// The failure text of a full decode at 1/shrink, or empty when the file decoded.
std::string decode_failure(const std::string& path, int shrink = 1) {
    try {
        open_image(SourceFile(path), LoadMode::Full, shrink);
    } catch (const ImageLoadError& e) {
        return e.what();
    }
    return {};
}

TEST(DamagedSources, ImagesFailingTogetherEachKeepTheirOwnCause) {
    TempDir temp;
    struct Bad {
        std::string path;
        std::string cause;  // what only this file's decoder says
    };
    std::vector<Bad> bad;
    const auto cut = [&](const std::string& format, std::size_t keep, const std::string& cause) {
        const std::string whole = temp.path("whole." + format);
        testing::write_image(whole, 200, 150);
        const std::string path = temp.path("cut." + format);
        write_bytes(path, read_bytes(whole).substr(0, keep));
        bad.push_back({path, cause});
    };
    cut("png", 2000, "libpng read error");
    cut("webp", 300, "unable to parse image");
    cut("heic", 400, "heif");
    for (const Bad& b : bad) ASSERT_NE(decode_failure(b.path).find(b.cause), std::string::npos);

    // Every failure shares libvips' one error buffer; each thread must still read its own.
    constexpr int ROUNDS = 60;
    std::vector<std::vector<std::string>> texts(bad.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < bad.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) texts[t].push_back(decode_failure(bad[t].path));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < bad.size(); ++t) {
        for (const std::string& text : texts[t]) {
            EXPECT_NE(text.find(bad[t].cause), std::string::npos) << text;
            for (std::size_t other = 0; other < bad.size(); ++other) {
                if (other == t) continue;
                EXPECT_EQ(text.find(bad[other].cause), std::string::npos) << text;
            }
        }
    }
}

TEST(DamagedSources, JpegScanDataWarningsFailWhileStrayBytesBeforeATablePass) {
    TempDir temp;
    ensure_vips_started();
    VImage noisy = (testing::test_card(640, 480) +
                    VImage::gaussnoise(640, 480, VImage::option()->set("seed", 7)) * 0.3)
                       .cast(VIPS_FORMAT_UCHAR);
    const std::string good = temp.path("good.jpg");
    noisy.jpegsave(good.c_str(), VImage::option()->set("Q", 90));
    const std::string bytes = read_bytes(good);
    ASSERT_EQ(decode_failure(good), "");

    // The symbols of the first two Huffman tables (luminance DC and AC), and the frame header.
    const std::size_t dht = bytes.find("\xFF\xC4");
    const std::size_t dc = dht + 2 + 2 + 1 + 16;
    const std::size_t ac = bytes.find("\xFF\xC4", dht + 2) + 2 + 2 + 1 + 16;
    const std::size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(dht, std::string::npos);
    ASSERT_NE(sof, std::string::npos);
    const auto changed = [&](std::size_t at, std::string with) {
        std::string out = bytes;
        out.replace(at, with.size(), with);
        return out;
    };
    const std::string eoi = "\xFF\xD9";
    struct Case {
        std::string name;
        std::string bytes;
        bool loads;
        int max_shrink = 8;  // a single row cannot be decoded smaller
    };
    const std::vector<Case> cases = {
        {"huffman-dc-symbols.jpg", changed(dc + 2, "\x07\x08"), false},
        {"huffman-ac-symbols-6.jpg", changed(ac + 6, "\x21\x31"), false},
        {"huffman-ac-symbols-20.jpg", changed(ac + 20, "\x05\x71"), false},
        {"sof-65500x1.jpg", changed(sof + 5, std::string("\x00\x01\xFF\xDC", 4)), false, 1},
        {"truncated.jpg", bytes.substr(0, bytes.size() / 2), false},
        {"truncated-with-eoi.jpg", bytes.substr(0, bytes.size() / 2) + eoi, false},
        {"junk-before-dht.jpg", bytes.substr(0, dht) + std::string("\0\0", 2) + bytes.substr(dht),
         true},
        {"pad-before-eoi.jpg", bytes.substr(0, bytes.size() - 2) + "pad" + eoi, true},
    };
    for (const Case& c : cases) {
        const std::string path = write_bytes(temp.path(c.name), c.bytes);
        // A reduced decode (as for a smaller output) reads the same data and must judge alike.
        for (int shrink : {1, 8}) {
            if (shrink > c.max_shrink) continue;
            const std::string failure = decode_failure(path, shrink);
            if (c.loads) {
                EXPECT_EQ(failure, "") << c.name << " at 1/" << shrink;
            } else {
                EXPECT_NE(failure, "") << "damaged " << c.name << " accepted at 1/" << shrink;
            }
        }
    }
}

}  // namespace
}  // namespace pictorelle
