/*
 * Finds the font files behind the stamp font keys and a substitute face for single characters. A
 * key becomes an ordered list of candidate faces, the first one whose file exists is its answer,
 * and the option list and the preferred key are built from those answers. Outside Windows the
 * candidates come from fontconfig, whose current configuration and the per-character cache are
 * shared state under one lock. The public functions take that lock and the helpers expect it to be
 * held; it is not recursive, so a function that takes it must not be called while holding it.
 */
#include "core/stamp/fonts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "core/intake/paths.h"
#include "core/stamp/stamp_settings.h"

#ifndef _WIN32
#include <fontconfig/fontconfig.h>
#endif

namespace pictorelle {

namespace {

// Folds byte by byte. Family names and face ids are compared only after both sides have gone
// through it.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The result is either the caller's own view or the constant, so it lives no longer than the text
// passed in.
std::string_view known_key(std::string_view key) {
    return is_font_key(key) ? key : DEFAULT_STAMP_FONT_KEY;
}

#ifdef _WIN32

std::vector<std::string_view> windows_files(std::string_view key) {
    if (key == "meiryo") return {"meiryo.ttc", "meiryob.ttc"};
    if (key == "msgothic") return {"msgothic.ttc"};
    if (key == "msmincho") return {"msmincho.ttc"};
    if (key == "uddigital") return {"UDDigiKyokashoN-R.ttc"};
    // Reached by the default key and by any key without a branch above.
    return {"YuGothM.ttc", "YuGothR.ttc", "YuGothB.ttc"};
}

#else

// Families tried in order: the Windows family first (a user may have installed it), then
// look-alikes. The IPA fonts share the MS fonts' metrics.
struct FamilyPlan {
    std::vector<std::string_view> families;
    // When false, a key with none of its families installed gets no face at all and drops out of
    // the options.
    bool any_japanese_sans = false;  // then the registry's own sans-serif choice with lang=ja
};

FamilyPlan family_plan(std::string_view key) {
    if (key == "meiryo") return {{"Meiryo", "メイリオ", "Noto Sans CJK JP"}, true};
    if (key == "msgothic") return {{"MS Gothic", "ＭＳ ゴシック", "IPAGothic"}, false};
    if (key == "msmincho") return {{"MS Mincho", "ＭＳ 明朝", "IPAMincho"}, false};
    if (key == "uddigital") {
        return {{"UD Digi Kyokasho N-R", "UD デジタル 教科書体 N-R", "UD Digi Kyokasho N"}, false};
    }
    return {{"Yu Gothic", "游ゴシック", "YuGothic", "Noto Sans CJK JP"}, true};
}

// fontconfig is thread-safe in recent versions; one lock keeps older ones and the reload safe.
std::mutex& fc_mutex() {
    static std::mutex m;
    return m;
}

// Call with fc_mutex() held, since `started` is a plain flag. A failed FcInit leaves it false, so
// the next call tries again.
FcConfig* fc_config() {
    static bool started = false;
    if (!started) {
        started = FcInit() == FcTrue;
    }
    return FcConfigGetCurrent();
}

// A font can list several family names, for instance an English and a Japanese one, so each is
// compared until the index runs out.
bool has_family(FcPattern* font, std::string_view family) {
    const std::string wanted = lower(std::string(family));
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
        if (lower(reinterpret_cast<const char*>(value)) == wanted) return true;
    }
    return false;
}

bool covers_japanese(FcPattern* font) {
    FcLangSet* langs = nullptr;
    if (FcPatternGetLangSet(font, FC_LANG, 0, &langs) != FcResultMatch || !langs) return false;
    // Only an exact language match counts; a font that merely differs by territory is refused.
    return FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
}

// Copies the path into the result, because the string fontconfig hands out belongs to the pattern
// and goes away with it.
std::optional<FontFace> face_of(FcPattern* font) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    // Variable-font instances carry the instance in the upper bits; the base face serves.
    return FontFace{reinterpret_cast<const char*>(file), index & 0xFFFF};
}

// Best regular face of a pattern; `accept` decides whether the registry's answer is what was
// asked for (a match is always returned, even a far one).
template <typename Accept>
std::optional<FontFace> match(FcConfig* config, FcPattern* pattern, Accept accept) {
    // Both substitutions must run before the match: they apply the configuration's rules and fill
    // in the properties the pattern leaves open. They change `pattern`, which the caller still
    // owns and destroys.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(config, pattern, &result);
    std::optional<FontFace> face;
    // The face has to be taken before the font pattern is destroyed on the next line.
    if (font && accept(font)) face = face_of(font);
    if (font) FcPatternDestroy(font);
    return face;
}

// A property the font does not state counts as false.
bool is_true(FcPattern* font, const char* property) {
    FcBool value = FcFalse;
    return FcPatternGetBool(font, property, 0, &value) == FcResultMatch && value == FcTrue;
}

bool covers(FcPattern* font, char32_t c) {
    FcCharSet* chars = nullptr;
    return FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) == FcResultMatch && chars &&
           FcCharSetHasChar(chars, c) == FcTrue;
}

// Answers per character, asked for again only after the registry is re-read. Guarded by
// fc_mutex().
std::map<char32_t, std::optional<FontFace>>& fallback_cache() {
    static std::map<char32_t, std::optional<FontFace>> cache;
    return cache;
}

std::optional<FontFace> sorted_fallback(FcConfig* config, char32_t c) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
    if (!pattern) return std::nullopt;
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    // The pattern keeps its own hold on the set, so the local one can be released at once.
    FcCharSetDestroy(wanted);
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off; with trimming, fonts that add no new characters to those before
    // them would be left out of the list.
    FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    std::optional<FontFace> face;
    for (int i = 0; sorted && i < sorted->nfont && !face; ++i) {
        FcPattern* font = sorted->fonts[i];
        // The sort puts close faces first but lists every font; coverage is only one criterion.
        if (covers(font, c) && is_true(font, FC_OUTLINE) && is_true(font, FC_SCALABLE)) {
            // A font without a file path gives no face, and the loop then moves on to the next
            // one.
            face = face_of(font);
        }
    }
    if (sorted) FcFontSetDestroy(sorted);
    return face;
}

#endif

}  // namespace

std::optional<FontFace> fallback_font_for(char32_t c) {
#ifdef _WIN32
    (void)c;
    return std::nullopt;
#else
    std::lock_guard lock(fc_mutex());
    auto& cache = fallback_cache();
    // An empty answer is cached too, so a character no font covers costs a single sort until the
    // next reload.
    if (const auto found = cache.find(c); found != cache.end()) return found->second;
    FcConfig* config = fc_config();
    std::optional<FontFace> face = config ? sorted_fallback(config, c) : std::nullopt;
    cache.emplace(c, face);
    return face;
#endif
}

std::string windows_fonts_dir() {
    const char* windir = std::getenv("WINDIR");
    // An empty WINDIR counts as unset. Trailing separators are dropped next, so "D:\Win\" gives
    // "D:\Win\Fonts" without a doubled backslash.
    std::string base = windir && *windir ? windir : "C:\\Windows";
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    return base + "\\Fonts";
}

std::vector<FontFace> stamp_font_candidates(std::string_view font_key) {
    const std::string_view key = known_key(font_key);
    std::vector<FontFace> faces;
#ifdef _WIN32
    for (std::string_view file : windows_files(key)) {
        faces.push_back({windows_fonts_dir() + "\\" + std::string(file), 0});
    }
#else
    // Held for the whole lookup, so a reload cannot replace the configuration while its patterns
    // are in use.
    std::lock_guard lock(fc_mutex());
    FcConfig* config = fc_config();
    if (!config) return faces;
    const FamilyPlan plan = family_plan(key);
    for (std::string_view family : plan.families) {
        FcPattern* pattern = FcPatternCreate();
        // fontconfig needs a terminated string, which a view does not promise.
        const std::string name(family);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        // Without the family check an absent family would be answered with some unrelated closest
        // font.
        auto face = match(config, pattern, [&](FcPattern* f) { return has_family(f, family); });
        FcPatternDestroy(pattern);
        // An English and a Japanese spelling often lead to the same face, which is kept once, at
        // its earliest place.
        if (face && std::find(faces.begin(), faces.end(), *face) == faces.end()) {
            faces.push_back(*face);
        }
    }
    // Comes last so that a named family wins. The language check is needed because the closest
    // match may lack Japanese.
    if (plan.any_japanese_sans) {
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
        if (pattern) {
            FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
            auto face = match(config, pattern, covers_japanese);
            FcPatternDestroy(pattern);
            if (face && std::find(faces.begin(), faces.end(), *face) == faces.end()) {
                faces.push_back(*face);
            }
        }
    }
#endif
    return faces;
}

std::optional<FontFace> resolve_stamp_font_candidate(std::string_view font_key) {
    for (const FontFace& face : stamp_font_candidates(font_key)) {
        // On Windows the candidates are only built names. Elsewhere a file may have vanished since
        // the registry was read.
        if (safe_path_is_file(face.path)) return face;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> available_stamp_font_options() {
    std::vector<std::pair<std::string, std::string>> options;
    std::set<std::string> taken;
    for (const StampFontOption& option : STAMP_FONT_OPTIONS) {
        const auto face = resolve_stamp_font_candidate(option.key);
        if (!face) continue;
        // Two keys can end at the same look-alike, such as Noto Sans CJK JP for both "meiryo" and
        // the default key; the one earlier in the table keeps it. The face index is part of the id
        // because one collection file holds several faces.
        const std::string id = lower(face->path + ":" + std::to_string(face->face_index));
        if (!taken.insert(id).second) continue;
        options.emplace_back(std::string(option.label), std::string(option.key));
    }
    return options;
}

std::string preferred_stamp_font_key() {
    // Resolves every key in the table, so a caller that also needs the list can take its first
    // entry instead.
    const auto options = available_stamp_font_options();
    return options.empty() ? std::string(DEFAULT_STAMP_FONT_KEY) : options.front().second;
}

void reload_font_configuration() {
#ifndef _WIN32
    std::lock_guard lock(fc_mutex());
    // Makes sure fontconfig has been started before it is re-read. The cache is cleared under the
    // same lock, so no lookup can pair the new registry with old answers.
    fc_config();
    FcInitReinitialize();
    fallback_cache().clear();
#endif
}

}  // namespace pictorelle
