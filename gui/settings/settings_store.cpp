// The settings store: every persisted choice, read tolerantly and written all at once.

#include <QSettings>
#include <QVariant>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/intake/folders.h"
#include "core/settings/setting_value.h"
#include "core/stamp/grid.h"
#include "settings/app_settings.h"

namespace {

// A value of the store that is not an integer where one must be. Ends the load.
struct BrokenSetting : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns Qt's variant into the plain value type that the core parsers take, so type tolerance is
// decided there and not at each key. A key absent from the store comes as an invalid variant and
// leaves as monostate, which keeps "not stored" apart from an empty text or a zero.
pictorelle::SettingValue setting_value_of(const QVariant& variant) {
    if (!variant.isValid() || variant.isNull()) {
        return std::monostate{};
    }
    // An INI store hands numbers and switches back as strings, so a saved quality of 85 usually
    // arrives as the text "85" and takes the default branch. The typed cases serve stores and
    // freshly set values that keep their type.
    switch (variant.typeId()) {
        case QMetaType::Bool:
            return variant.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            // Each integer width is widened to 64 bits here; whether the value fits an int is
            // checked later, in StoreReader::integer().
            return static_cast<std::int64_t>(variant.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return variant.toDouble();
        default:
            // The INI form reads "a, b" back as a list; its text is the items joined again.
            if (variant.typeId() == QMetaType::QStringList) {
                return variant.toStringList().join(QStringLiteral(", ")).toStdString();
            }
            return variant.toString().toStdString();
    }
}

QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

// Typed access to the store for the load. Each reader goes through raw() and then a core parser,
// with the fallback supplied per key. The reader keeps only a reference, so the store must outlive
// it.
class StoreReader {
  public:
    explicit StoreReader(QSettings& store) : _store(store) {}

    // Public because the stamp positions need the value before any fallback is applied: an absent
    // coordinate must stay absent rather than become a number.
    pictorelle::SettingValue raw(const QString& key) const {
        return setting_value_of(_store.value(key));
    }
    bool boolean(const QString& key, bool fallback) const {
        return pictorelle::setting_bool(raw(key), fallback);
    }
    double real(const QString& key, double fallback) const {
        return pictorelle::setting_float(raw(key), fallback);
    }
    // The strict reader: no value, or one outside 32 bits, throws BrokenSetting, and that makes
    // read_settings() drop the whole load. For example 3000000000 fits the 64-bit value but
    // exceeds 2147483647, so it throws instead of being cut to a wrong int.
    int integer(const QString& key, int fallback) const {
        const auto value = pictorelle::setting_int(raw(key), fallback);
        if (!value || *value < INT32_MIN || *value > INT32_MAX) {
            throw BrokenSetting("not an integer: " + key.toStdString());
        }
        return static_cast<int>(*value);
    }
    QString text(const QString& key, const QString& fallback = QString()) const {
        return qstr(pictorelle::setting_text(raw(key), fallback.toStdString()));
    }
    // The fallback is used twice: text() takes it for the stored value, then allowed_or() gets it
    // together with the permitted list. It should therefore be a member of that list itself.
    QString choice(const QString& key, std::initializer_list<std::string_view> allowed,
                   std::string_view fallback) const {
        return qstr(pictorelle::allowed_or(text(key, qstr(std::string(fallback))).toStdString(),
                                           allowed, fallback));
    }

  private:
    QSettings& _store;
};

// First candidate that is an existing folder, else the home folder.
QString first_existing_folder(std::initializer_list<QString> candidates,
                              const pictorelle::KnownFolders& known) {
    // The core function takes optional strings, so each candidate is wrapped. An empty candidate
    // is passed on as an empty text, not as a missing value.
    std::vector<std::optional<std::string>> texts;
    for (const QString& candidate : candidates) {
        texts.emplace_back(candidate.toStdString());
    }
    return qstr(pictorelle::first_existing_dir(texts, known.home));
}

// The sizes a load accepts; read_settings() replaces anything else with MAX_LONG_EDGE. A size
// added to the page's buttons has to be added here too, or it is lost at the next load. With 0 the
// preview source is not resized at all.
constexpr int RESIZE_CHOICES[] = {0, 1200, 1000, 800, 400};

// Keys that a load keeps; choice() is given "downloads" for the rest. At namespace scope the array
// behind the list lives as long as the list, so handing out copies of it is fine.
const std::initializer_list<std::string_view> OUTPUT_PRESET_KEYS = {
    "downloads", "pictures", "desktop", "input1", "input2", "custom"};

// The folder part of the defaults.
pictorelle::FolderSettings default_folder_settings(const pictorelle::KnownFolders& known,
                                                   const std::string& nas_root) {
    // The output folder is computed last because effective_output_dir() works from this record, so
    // the custom folder has to be filled in before it.
    pictorelle::FolderSettings folders;
    folders.nas_root = nas_root;
    const std::string input_default = pictorelle::input_slot_default(nas_root, known);
    folders.input_dirs = {input_default, input_default};
    folders.output_custom_dir = pictorelle::default_output_dir(known);
    folders.output_dir = pictorelle::effective_output_dir(folders, known);
    return folders;
}

// Reads the paths/ keys. A folder that has gone, a file or a path that is not absolute here
// (a Windows share path on Linux) gives way to the slot default; an unusable custom output
// folder to the default output folder when the output folder is computed.
void read_folder_settings(const StoreReader& read, const pictorelle::KnownFolders& known,
                          pictorelle::FolderSettings& f) {
    // Read first, because the slot default below is derived from this root and stands in for every
    // slot without a usable choice.
    f.nas_root = read.text(QStringLiteral("paths/nas_root")).trimmed().toStdString();
    f.remember_input_dirs = read.boolean(QStringLiteral("paths/remember_input_dirs"), true);
    f.remember_output_dir = read.boolean(QStringLiteral("paths/remember_output_dir"), true);
    const std::string slot_default = pictorelle::input_slot_default(f.nas_root, known);
    for (int slot = 0; slot < pictorelle::INPUT_SLOT_COUNT; ++slot) {
        // Slots count from 0 in memory and from 1 in the store: slot 0 is paths/input_dir_1.
        // write_settings() builds its keys the same way, and the two must stay in step.
        const QString n = QString::number(slot + 1);
        const QString stored = read.text(QStringLiteral("paths/input_dir_") + n);
        const bool user_set = read.boolean(QStringLiteral("paths/input_dir_user_set_") + n, false);
        // A stored folder counts only if remembering is on, the slot was marked as the user's
        // choice and the text is more than blanks. Otherwise the slot follows the default and
        // loses its mark, so the next save removes its folder key.
        if (f.remember_input_dirs && user_set && !stored.trimmed().isEmpty()) {
            // A folder that has gone keeps its slot user-set, so it is tried again later.
            f.input_dirs[slot] =
                pictorelle::first_existing_dir({stored.toStdString(), slot_default}, known.home);
            f.input_dir_user_set[slot] = true;
        } else {
            f.input_dirs[slot] = slot_default;
            f.input_dir_user_set[slot] = false;
        }
    }
    const std::string default_output = pictorelle::default_output_dir(known);
    f.output_preset_key =
        read.choice(QStringLiteral("paths/output_preset_key"), OUTPUT_PRESET_KEYS, "downloads")
            .toStdString();
    f.output_custom_dir =
        read.text(QStringLiteral("paths/output_custom_dir"), qstr(default_output)).toStdString();
    // Where the custom folder was when it was chosen, so that an unmounted drive is told apart
    // from a folder that is simply gone.
    const QString device = read.text(QStringLiteral("paths/output_custom_device")).trimmed();
    // Whether an identity was stored is judged by the parse: a missing key reads as empty text,
    // which is no number, so the identity is left empty rather than becoming device 0.
    bool device_ok = false;
    // The device number is kept as decimal text and parsed as 64-bit unsigned. Going through
    // integer() would refuse ids above 2147483647 and end the whole load.
    const qulonglong device_id = device.toULongLong(&device_ok);
    if (device_ok) {
        f.output_custom_fs = pictorelle::FolderFsIdentity{
            static_cast<decltype(pictorelle::FolderFsIdentity::device)>(device_id),
            read.boolean(QStringLiteral("paths/output_custom_mount_point"), false)};
    } else {
        f.output_custom_fs.reset();
    }
    f.subfolder_enabled = read.boolean(QStringLiteral("paths/subfolder_enabled"), false);
    f.subfolder_name = pictorelle::subfolder_segment(
        read.text(QStringLiteral("paths/subfolder_name"), QStringLiteral("webp")).toStdString());
    // Overrides what was just read, so a preset or custom folder left in the store has no effect
    // while remembering is off. The subfolder settings are not touched by this switch.
    if (!f.remember_output_dir) {
        f.output_preset_key = "downloads";
        f.output_custom_dir = default_output;
        f.output_custom_fs.reset();
    }
    // Derived from the fields above, not read, so it must stay after the override. Moved up, it
    // would be computed from a preset that is then discarded.
    f.output_dir = pictorelle::effective_output_dir(f, known);
}

}  // namespace

// Serves both as the base that read_settings() overwrites key by key and as the result after a
// damaged load. The folder fields depend on the machine's known folders, so they are filled in
// here.
AppSettings default_settings(const pictorelle::KnownFolders& known, const std::string& nas_root) {
    AppSettings settings;
    settings.folders = default_folder_settings(known, nas_root);
    settings.stamp.stamp_logo_dir = pictorelle::default_input_dir(known);
    return settings;
}

// Loads into a copy of the defaults and is all or nothing: any standard exception on the way
// throws away what was read so far, keeps only the share root and sets the damaged flag. One
// unreadable integer therefore resets the theme, folders and stamps as well. The store itself is
// not changed here.
SettingsRead read_settings(QSettings& store, const pictorelle::KnownFolders& known) {
    SettingsRead result;
    result.settings = default_settings(known);
    AppSettings& a = result.settings;
    try {
        const StoreReader read(store);

        // Taken straight from the store because it is binary: StoreReader would pass it through
        // setting_value_of(), which turns a byte array into text.
        a.window_geometry = store.value(QStringLiteral("window/geometry")).toByteArray();
        a.quality = read.integer(QStringLiteral("main/quality"), pictorelle::WEBP_QUALITY_DEFAULT);
        a.title = read.text(QStringLiteral("main/title"));

        read_folder_settings(read, known, a.folders);
        // The stored values are these Japanese words themselves, not neutral keys. Rewording one
        // here makes stores that hold the old word read as the fallback; the order and thumbnail
        // keys below work the same way.
        a.browser_sort_key =
            read.choice(QStringLiteral("browser/sort_key"), {"名前", "日付", "サイズ"}, "名前");
        a.browser_order_key =
            read.choice(QStringLiteral("browser/order_key"), {"昇順", "降順"}, "昇順");
        a.browser_thumb_size =
            read.choice(QStringLiteral("browser/thumb_size"), {"中", "大", "小"}, "中");

        a.theme_name = read.choice(QStringLiteral("app/theme"), {"dark", "light"}, "dark");
        a.keep_metadata_enabled = read.boolean(QStringLiteral("processing/keep_metadata"), false);
        // Two kinds of bad size are treated differently: a value that is no integer ends the load,
        // while an integer such as 900 gets through and is corrected by the list check below.
        a.resize_long_edge =
            read.integer(QStringLiteral("processing/resize_long_edge"), pictorelle::MAX_LONG_EDGE);
        // A stored size without a button reads as the default.
        if (std::find(std::begin(RESIZE_CHOICES), std::end(RESIZE_CHOICES), a.resize_long_edge) ==
            std::end(RESIZE_CHOICES)) {
            a.resize_long_edge = pictorelle::MAX_LONG_EDGE;
        }

        // Older versions had one stamp switch and a kind instead of two switches.
        pictorelle::StampSettings& st = a.stamp;
        const bool legacy_enabled = read.boolean(QStringLiteral("stamp/enabled"), false);
        const QString legacy_kind = read.text(QStringLiteral("stamp/kind"), QStringLiteral("text"));
        st.stamp_text_enabled = read.boolean(QStringLiteral("stamp/text_enabled"), false);
        st.stamp_logo_enabled = read.boolean(QStringLiteral("stamp/logo_enabled"), false);
        // The single switch counts only when both newer ones are off. That does not revive a stamp
        // the user switched off, because write_settings() saves stamp/enabled as "either is on",
        // hence false when both are off.
        if (!st.stamp_text_enabled && !st.stamp_logo_enabled && legacy_enabled) {
            if (legacy_kind == QLatin1String("logo")) {
                st.stamp_logo_enabled = true;
            } else {
                // Any kind other than "logo" ends up here, so an unknown word in the store still
                // switches a stamp on, as text.
                st.stamp_text_enabled = true;
            }
        }
        // Has to wait until both switches are final, including the step from the single switch.
        // The opacity step further down tests stamp_kind, which this function does not assign
        // directly.
        pictorelle::recompute_stamp_switches(st);

        // A cell index means something only on the grid it was counted on, so the grid is read
        // before any index. A store without grid keys is taken to use the legacy grid.
        const int grid_columns = read.integer(QStringLiteral("stamp/grid_columns"),
                                              pictorelle::LEGACY_STAMP_GRID_COLUMNS);
        const int grid_rows =
            read.integer(QStringLiteral("stamp/grid_rows"), pictorelle::LEGACY_STAMP_GRID_ROWS);
        // Multiplied in 64 bits because the stored numbers can be anything: 100000 by 100000 would
        // overflow an int.
        const long long product = static_cast<long long>(grid_columns) * grid_rows;
        // The lower bound of 1 matters as much as the upper one: a stored 0 would otherwise make
        // the modulo below divide by zero.
        const int grid_count = static_cast<int>(std::clamp<long long>(product, 1, INT32_MAX));
        // Without a stored index this is the last cell, so a grid of 12 cells gives 11. It is in
        // turn the fallback for the text stamp and the base for the logo's.
        const int legacy_index =
            read.integer(QStringLiteral("stamp/position_index"), grid_count - 1);
        int text_index = read.integer(QStringLiteral("stamp/text_position_index"), legacy_index);
        // The logo falls back to the cell after the legacy index, wrapping round, so the two
        // stamps do not start on the same cell of a grid with more than one. With 9 cells, 8 gives
        // 0. The second modulo handles negative input: -5 gives -4, then 5.
        const long long logo_fallback =
            ((static_cast<long long>(legacy_index) + 1) % grid_count + grid_count) % grid_count;
        int logo_index = read.integer(QStringLiteral("stamp/logo_position_index"),
                                      static_cast<int>(logo_fallback));
        // Both indexes are converted before the positions are loaded, because those calls receive
        // only the index and not the grid it came from.
        if (grid_columns != pictorelle::STAMP_GRID_COLUMNS ||
            grid_rows != pictorelle::STAMP_GRID_ROWS) {
            text_index = pictorelle::remap_stamp_grid_index(text_index, grid_columns, grid_rows);
            logo_index = pictorelle::remap_stamp_grid_index(logo_index, grid_columns, grid_rows);
        }

        // The coordinates go in raw, so load_stamp_position() can tell a missing one from a real
        // 0, and the cell index goes along with them.
        st.stamp_text_position = pictorelle::load_stamp_position(
            read.raw(QStringLiteral("stamp/text_position_x")),
            read.raw(QStringLiteral("stamp/text_position_y")), text_index);
        st.stamp_logo_position = pictorelle::load_stamp_position(
            read.raw(QStringLiteral("stamp/logo_position_x")),
            read.raw(QStringLiteral("stamp/logo_position_y")), logo_index);
        // Needs both positions loaded. It also stays ahead of the presets, whose index fallbacks
        // are taken from this record.
        pictorelle::ensure_distinct_stamp_positions(st);

        // The text field holds at most 32 characters; a longer stored text is cut.
        st.stamp_text =
            pictorelle::limit_stamp_text(read.text(QStringLiteral("stamp/text")).toStdString());
        st.stamp_logo_path = read.text(QStringLiteral("stamp/logo_path")).toStdString();
        // Tried in order: the stored folder, the default input folder, then home. A logo folder
        // that has been deleted or unplugged thus still leaves a usable starting folder.
        st.stamp_logo_dir = first_existing_folder({read.text(QStringLiteral("stamp/logo_dir")),
                                                   qstr(pictorelle::default_input_dir(known))},
                                                  known)
                                .toStdString();
        st.stamp_opacity = read.integer(QStringLiteral("stamp/opacity"), 100);
        // With the logo kind the stored opacity is replaced by full opacity. The text preset below
        // then inherits 100 if it has no opacity of its own.
        if (st.stamp_kind == "logo") {
            st.stamp_opacity = 100;
        }
        st.stamp_size_key =
            read.text(QStringLiteral("stamp/size_key"), QStringLiteral("medium")).toStdString();
        st.logo_size_key =
            read.text(QStringLiteral("stamp/logo_size_key"), QStringLiteral("medium"))
                .toStdString();
        st.stamp_text_color =
            read.text(QStringLiteral("stamp/text_color"), QStringLiteral("white")).toStdString();
        st.stamp_font_key =
            read.text(QStringLiteral("stamp/font_key"), QStringLiteral("yugothic")).toStdString();
        // Done before the presets are read, so that a text preset without a font key inherits a
        // concrete font and not "auto".
        if (st.stamp_font_key == "auto") {
            st.stamp_font_key = "yugothic";
        }

        // Guards the inherited fallbacks: the live value may have been stored as an empty text,
        // and the preset would otherwise take that over as its default.
        const auto or_default = [](const std::string& value, const char* fallback) {
            return QString::fromStdString(value.empty() ? std::string(fallback) : value);
        };
        // Each preset field falls back to the live stamp value read above, so a store without any
        // stamp_presets/ keys starts with presets that match the current stamp. That is why this
        // block must follow the live settings.
        pictorelle::TextStampPreset text_preset;
        const QString tp = QStringLiteral("stamp_presets/text/");
        text_preset.text =
            read.text(tp + "text", QString::fromStdString(st.stamp_text)).toStdString();
        // Only the inherited value is lifted from 0 to 100, so a preset does not begin invisible.
        // A live 60 is inherited as 60, and a 0 stored in the preset itself is kept.
        text_preset.opacity =
            read.integer(tp + "opacity", st.stamp_opacity == 0 ? 100 : st.stamp_opacity);
        text_preset.text_size_key =
            read.text(tp + "text_size_key", or_default(st.stamp_size_key, "medium")).toStdString();
        // The check is needed even with a fallback above, because the fallback does not test a
        // stored word: one that names no known size has to be replaced here. The colour below gets
        // the same treatment.
        if (!pictorelle::is_text_size_key(text_preset.text_size_key)) {
            text_preset.text_size_key = "medium";
        }
        text_preset.text_color =
            read.text(tp + "text_color", or_default(st.stamp_text_color, "white")).toStdString();
        if (!pictorelle::is_text_color_key(text_preset.text_color)) {
            text_preset.text_color = "white";
        }
        text_preset.font_key =
            read.text(tp + "font_key", or_default(st.stamp_font_key, "yugothic")).toStdString();
        text_preset.position_index =
            read.integer(tp + "position_index", st.stamp_text_position_index);
        // Resolved the same way as the live positions, but from the preset's own keys and index.
        // The resulting pair is copied into the preset, while its index stays as read.
        const pictorelle::NormalizedPosition text_preset_position = pictorelle::load_stamp_position(
            read.raw(tp + "position_x"), read.raw(tp + "position_y"), text_preset.position_index);
        text_preset.position_x = text_preset_position.x;
        text_preset.position_y = text_preset_position.y;

        pictorelle::LogoStampPreset logo_preset;
        const QString lp = QStringLiteral("stamp_presets/logo/");
        logo_preset.logo_path =
            read.text(lp + "logo_path", QString::fromStdString(st.stamp_logo_path)).toStdString();
        // Falls back to a plain 100 and not to the live opacity, unlike the text preset, so a
        // faded text stamp does not fade the logo too.
        logo_preset.opacity = read.integer(lp + "opacity", 100);
        logo_preset.logo_size_key =
            read.text(lp + "logo_size_key", or_default(st.logo_size_key, "medium")).toStdString();
        if (!pictorelle::is_logo_size_key(logo_preset.logo_size_key)) {
            logo_preset.logo_size_key = "medium";
        }
        logo_preset.position_index =
            read.integer(lp + "position_index", st.stamp_logo_position_index);
        const pictorelle::NormalizedPosition logo_preset_position = pictorelle::load_stamp_position(
            read.raw(lp + "position_x"), read.raw(lp + "position_y"), logo_preset.position_index);
        logo_preset.position_x = logo_preset_position.x;
        logo_preset.position_y = logo_preset_position.y;
        st.stamp_presets = pictorelle::StampPresets{text_preset, logo_preset};
    } catch (const std::exception&) {
        // The share root is machine setup rather than a choice: it outlives the reset,
        // whichever value it was that could not be read.
        const std::string nas_root =
            StoreReader(store).text(QStringLiteral("paths/nas_root")).trimmed().toStdString();
        // Lets the caller tell a reset from a first start; the settings alone look like defaults
        // in both cases.
        result.damaged = true;
        // Replaces the whole record, including the fields already filled through the reference, so
        // no half-read mixture gets out. Passing the root in lets the input slots be derived from
        // it again.
        result.settings = default_settings(known, nas_root);
    }
    return result;
}

// The counterpart of read_settings(): the key texts are repeated in both, so renaming one means
// changing both. Choices that are not to be remembered are removed, not just skipped, so old
// values do not return. The share root is not written, so its stored value stays as it is. There
// is no sync here; QSettings brings the changes to disk itself.
void write_settings(QSettings& s, const AppSettings& a) {
    s.setValue(QStringLiteral("window/geometry"), a.window_geometry);
    s.setValue(QStringLiteral("main/quality"), a.quality);
    s.setValue(QStringLiteral("main/title"), a.title);
    const pictorelle::FolderSettings& f = a.folders;
    s.setValue(QStringLiteral("paths/remember_input_dirs"), f.remember_input_dirs);
    s.setValue(QStringLiteral("paths/remember_output_dir"), f.remember_output_dir);
    s.setValue(QStringLiteral("paths/output_preset_key"), qstr(f.output_preset_key));
    s.setValue(QStringLiteral("paths/output_custom_dir"), qstr(f.output_custom_dir));
    // The two identity keys are written or removed together. A device number left behind would be
    // attached to a different custom folder at the next load.
    if (f.output_custom_fs) {
        s.setValue(QStringLiteral("paths/output_custom_device"),
                   QString::number(static_cast<qulonglong>(f.output_custom_fs->device)));
        s.setValue(QStringLiteral("paths/output_custom_mount_point"),
                   f.output_custom_fs->mount_point);
    } else {
        s.remove(QStringLiteral("paths/output_custom_device"));
        s.remove(QStringLiteral("paths/output_custom_mount_point"));
    }
    s.setValue(QStringLiteral("paths/subfolder_enabled"), f.subfolder_enabled);
    s.setValue(QStringLiteral("paths/subfolder_name"), qstr(f.subfolder_name));
    s.setValue(QStringLiteral("browser/sort_key"), a.browser_sort_key);
    s.setValue(QStringLiteral("browser/order_key"), a.browser_order_key);
    s.setValue(QStringLiteral("browser/thumb_size"), a.browser_thumb_size);
    for (int slot = 0; slot < pictorelle::INPUT_SLOT_COUNT; ++slot) {
        const QString n = QString::number(slot + 1);
        const QString dir_key = QStringLiteral("paths/input_dir_") + n;
        const QString user_set_key = QStringLiteral("paths/input_dir_user_set_") + n;
        const bool user_set = f.input_dir_user_set[slot];
        // A folder is saved only for a slot the user set. For the others just the false mark is
        // stored, so at the next load they follow the slot default, even if the share root has
        // changed by then.
        if (f.remember_input_dirs) {
            s.setValue(user_set_key, user_set);
            if (user_set) {
                s.setValue(dir_key, qstr(f.input_dirs[slot]));
            } else {
                s.remove(dir_key);
            }
        } else {
            // The mark goes along with the folder, so turning remembering on again later does not
            // bring back a choice from before.
            s.remove(dir_key);
            s.remove(user_set_key);
        }
    }
    if (f.remember_output_dir) {
        s.setValue(QStringLiteral("paths/output_dir"), qstr(f.output_dir));
    } else {
        s.remove(QStringLiteral("paths/output_dir"));
    }
    s.setValue(QStringLiteral("app/theme"), a.theme_name);
    s.setValue(QStringLiteral("processing/keep_metadata"), a.keep_metadata_enabled);
    s.remove(QStringLiteral("processing/exif_enabled"));
    s.setValue(QStringLiteral("processing/resize_long_edge"), a.resize_long_edge);
    const pictorelle::StampSettings& st = a.stamp;
    const auto q = [](const std::string& text) { return QString::fromStdString(text); };
    // "both" has to be tested first; after it, each single test means that stamp alone.
    const QString mode = st.stamp_text_enabled && st.stamp_logo_enabled ? QStringLiteral("both")
                         : st.stamp_text_enabled                        ? QStringLiteral("text")
                         : st.stamp_logo_enabled                        ? QStringLiteral("logo")
                                                                        : QStringLiteral("none");
    s.setValue(QStringLiteral("stamp/mode"), mode);
    // Must remain the "or" of the two switches: the load trusts this key when both switches read
    // false, and a stale true would turn a stamp back on.
    s.setValue(QStringLiteral("stamp/enabled"), st.stamp_text_enabled || st.stamp_logo_enabled);
    s.setValue(QStringLiteral("stamp/text_enabled"), st.stamp_text_enabled);
    s.setValue(QStringLiteral("stamp/logo_enabled"), st.stamp_logo_enabled);
    s.setValue(QStringLiteral("stamp/kind"), q(st.stamp_kind));
    // Holds the text stamp's index, the same value as the next key. When the separate indexes are
    // missing, the load uses it for the text and the cell after it for the logo.
    s.setValue(QStringLiteral("stamp/position_index"), st.stamp_text_position_index);
    s.setValue(QStringLiteral("stamp/text_position_index"), st.stamp_text_position_index);
    s.setValue(QStringLiteral("stamp/logo_position_index"), st.stamp_logo_position_index);
    s.setValue(QStringLiteral("stamp/text_position_x"), st.stamp_text_position.x);
    s.setValue(QStringLiteral("stamp/text_position_y"), st.stamp_text_position.y);
    s.setValue(QStringLiteral("stamp/logo_position_x"), st.stamp_logo_position.x);
    s.setValue(QStringLiteral("stamp/logo_position_y"), st.stamp_logo_position.y);
    s.setValue(QStringLiteral("stamp/text"), q(st.stamp_text));
    s.setValue(QStringLiteral("stamp/logo_path"), q(st.stamp_logo_path));
    s.setValue(QStringLiteral("stamp/remember_logo_dir"), true);
    s.setValue(QStringLiteral("stamp/logo_dir"), q(st.stamp_logo_dir));
    s.setValue(QStringLiteral("stamp/opacity"), st.stamp_opacity);
    s.setValue(QStringLiteral("stamp/size_key"), q(st.stamp_size_key));
    s.setValue(QStringLiteral("stamp/logo_size_key"), q(st.logo_size_key));
    s.setValue(QStringLiteral("stamp/text_color"), q(st.stamp_text_color));
    s.setValue(QStringLiteral("stamp/font_key"), q(st.stamp_font_key));

    // Writes the default word in place of an empty key, so the size, colour and font keys of the
    // presets are not stored blank. The preset's text and logo path go through q() instead,
    // because empty is a valid value there.
    const auto or_default = [&q](const std::string& value, const char* fallback) {
        return value.empty() ? QString::fromLatin1(fallback) : q(value);
    };
    const pictorelle::TextStampPreset& tp = st.stamp_presets.text;
    s.setValue(QStringLiteral("stamp_presets/text/text"), q(tp.text));
    s.setValue(QStringLiteral("stamp_presets/text/opacity"), tp.opacity);
    s.setValue(QStringLiteral("stamp_presets/text/text_size_key"),
               or_default(tp.text_size_key, "medium"));
    s.setValue(QStringLiteral("stamp_presets/text/text_color"), or_default(tp.text_color, "white"));
    s.setValue(QStringLiteral("stamp_presets/text/font_key"), or_default(tp.font_key, "yugothic"));
    // Both forms of the position are saved, since the load hands the coordinates and the index
    // together to load_stamp_position().
    s.setValue(QStringLiteral("stamp_presets/text/position_index"), tp.position_index);
    s.setValue(QStringLiteral("stamp_presets/text/position_x"), tp.position_x);
    s.setValue(QStringLiteral("stamp_presets/text/position_y"), tp.position_y);
    const pictorelle::LogoStampPreset& lp = st.stamp_presets.logo;
    s.setValue(QStringLiteral("stamp_presets/logo/logo_path"), q(lp.logo_path));
    s.setValue(QStringLiteral("stamp_presets/logo/opacity"), lp.opacity);
    s.setValue(QStringLiteral("stamp_presets/logo/logo_size_key"),
               or_default(lp.logo_size_key, "medium"));
    s.setValue(QStringLiteral("stamp_presets/logo/position_index"), lp.position_index);
    s.setValue(QStringLiteral("stamp_presets/logo/position_x"), lp.position_x);
    s.setValue(QStringLiteral("stamp_presets/logo/position_y"), lp.position_y);
}
