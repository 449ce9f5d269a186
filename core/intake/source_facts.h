#pragma once

// The words for a source's facts (SourceFacts, read with the header by inspect_image_file).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/intake/image_probe.h"

namespace pictorelle {

// The description an ICC profile gives itself (v2 'desc' or v4 'mluc', English when offered),
// empty when the bytes hold none.
std::string icc_profile_description(const unsigned char* data, std::size_t length);

// The colour an image carries: from its embedded profile when it has one (the profile's colour
// space, then its description), else from how its pixels are to be read (`cmyk`, `grey`).
ColourProfile classify_colour(const unsigned char* icc, std::size_t icc_length, bool cmyk,
                              bool grey);

// The tooltip lines of a source, joined by "\n": 「形式: …」「サイズ: W×H px」「ファイル: …」
// 「色: …」, 「アニメーション: …」 for more than one frame (its first frame is what a conversion
// uses; with `frames_kept` the file is taken as it is, every frame), and the expected output with
// its change when `expected_output_bytes` is known (a growing output says so).
std::string source_facts_text(const SourceFacts& facts,
                              std::optional<std::int64_t> expected_output_bytes = std::nullopt,
                              bool frames_kept = false);

}  // namespace pictorelle
