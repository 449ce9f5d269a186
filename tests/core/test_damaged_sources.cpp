// Damaged image data: it must fail with its own decoder's words, and never come out as pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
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


// The pixels of a HEIC file as the stock libvips tool decodes it, through libheif with its own
// built-in HEVC decoder (the one our loader used to get); empty when it refuses the file.
std::vector<std::uint8_t> stock_heic_pixels(const TempDir& temp, const std::string& path) {
    const std::string out = temp.path("stock.v");
    std::filesystem::remove(out);
    const std::string command =
        "vips heifload '" + path + "' '" + out + "' --fail-on error >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    VImage image = VImage::new_from_file(out.c_str()).copy_memory();
    std::size_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(image.data());
    size = VIPS_IMAGE_SIZEOF_IMAGE(image.get_image());
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

std::vector<std::uint8_t> loaded_rgb(const std::string& path) {
    VImage image = open_image(SourceFile(path), LoadMode::Full);
    EXPECT_EQ(image.bands(), 3);
    image = image.copy_memory();
    const auto* bytes = static_cast<const std::uint8_t*>(image.data());
    return std::vector<std::uint8_t>(bytes, bytes + VIPS_IMAGE_SIZEOF_IMAGE(image.get_image()));
}

TEST(DamagedSources, HeicSliceDataDamageFailsWhereTheStockDecoderGaveGarbage) {
    TempDir temp;
    const std::string good = testing::write_image(temp.path("card.heic"), 64, 48);
    const std::string bytes = read_bytes(good);
    // The offsets below are inside this file's one HEVC slice (its data runs from byte 524 to
    // 634), for the file the HEIC writer of Debian 12 makes of this card.
    ASSERT_EQ(bytes.size(), 825u) << "the HEIC writer changed: the damage offsets need a new look";
    ASSERT_EQ(bytes.substr(520, 4), std::string("\x00\x00\x00\x6f", 4));  // its length

    // A whole file decodes to the very pixels the stock decoder gives.
    const std::vector<std::uint8_t> stock = stock_heic_pixels(temp, good);
    ASSERT_EQ(stock.size(), 64u * 48u * 3u);
    EXPECT_EQ(loaded_rgb(good), stock);

    struct Damage {
        std::size_t at;
        unsigned char was;
        unsigned char now;
    };
    struct Case {
        std::string name;
        std::vector<Damage> damage;
        std::string cause;
    };
    // Each one the stock decoder turns into a picture without a word: some with blocks that were
    // never decoded and hold whatever the memory held.
    const std::vector<Case> cases = {
        {"slice-header.heic", {{530, 0x45, 0xbe}, {534, 0xc1, 0xe8}}, "parts of the picture are missing"},
        {"slice-data-593.heic", {{593, 0xd8, 0xf9}, {595, 0xea, 0x68}}, "parts of the picture are missing"},
        {"slice-data-609.heic", {{609, 0x84, 0xbb}, {611, 0x07, 0x84}}, "parts of the picture are missing"},
        {"slice-end.heic", {{624, 0xf5, 0xa0}, {628, 0x84, 0x2e}}, "CTB outside of image area"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        std::string damaged = bytes;
        for (const Damage& d : c.damage) {
            ASSERT_EQ(static_cast<unsigned char>(damaged[d.at]), d.was) << c.name;
            damaged[d.at] = static_cast<char>(d.now);
        }
        paths.push_back(write_bytes(temp.path(c.name), damaged));
        EXPECT_EQ(stock_heic_pixels(temp, paths.back()).size(), stock.size())
            << c.name << " is not damage the stock decoder lets through";
        const std::string failure = decode_failure(paths.back());
        EXPECT_NE(failure.find("damaged HEVC data: " + c.cause), std::string::npos)
            << c.name << ": " << (failure.empty() ? "decoded" : failure);
        EXPECT_NE(failure.find(paths.back()), std::string::npos) << failure;
    }

    // Decodes run side by side: each keeps its own result.
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                if (loaded_rgb(good) != stock) ++wrong[t];
                for (const std::string& path : paths) {
                    if (decode_failure(path).find("damaged HEVC data") == std::string::npos) {
                        ++wrong[t];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : wrong) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace pictorelle
