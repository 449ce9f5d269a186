// The stamp state: placement moves, the handlers of the stamp controls with their debounced
// application, and the presets that keep each stamp kind's settings while it is off.

#include "stamp/stamps.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "app/dialog_seam.h"
#include "core/common/constants.h"
#include "core/intake/folders.h"
#include "core/intake/paths.h"
#include "core/stamp/fonts.h"
#include "core/stamp/render.h"
#include "ui/elided_text.h"
#include "ui/spin_control.h"
#include "ui/themed_tool_tip.h"

namespace {

const QString LOGO_CHOOSER_TITLE = QStringLiteral("ロゴ画像を選択");
const QString LOGO_MISSING_TEXT = QStringLiteral("ロゴファイルが見つかりません");
const QString LOGO_UNREADABLE_TEXT = QStringLiteral("ロゴ画像を読み込めません");

// Debounce of each control, in milliseconds.
constexpr int TEXT_TYPING_DELAY_MS = 320;
constexpr int FONT_DELAY_MS = 150;
// Also used for the opacity spin box, where a held arrow produces many steps that one countdown
// merges into a single change.
constexpr int CHOICE_DELAY_MS = 120;
// What follows an applied change.
constexpr int APPLIED_ESTIMATE_DELAY_MS = 700;
constexpr int SWITCH_ESTIMATE_DELAY_MS = 500;
// Used by apply_change. Logo changes pass their own shorter preview delay to logo_changed: 30 ms
// after choosing a file, 60 ms after clearing it.
constexpr int APPLIED_PREVIEW_DELAY_MS = 120;

// A string_view need not end in a null character, so the length goes along with the pointer
// instead of letting Qt search for the end.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ss(const QString& text) {
    return text.toStdString();
}

// The stamp text as the field may hold it: at most STAMP_TEXT_MAX_LENGTH code points, cut only
// between characters as the user sees them (a flag or an emoji with its modifiers stays whole or
// goes whole), with no half of a surrogate pair left over.
QString fit_stamp_text(const QString& text) {
    // First pass: copy complete surrogate pairs and ordinary units, and drop any surrogate without
    // its partner. The grapheme search below then works on well-formed text.
    QString whole;
    whole.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            whole += c;
            // The pre-increment takes the low half and moves past it, so the loop does not meet it
            // again as a lone surrogate.
            whole += text.at(++i);
        } else if (!c.isSurrogate()) {
            whole += c;
        }
    }
    // Second pass: the finder reports boundaries as indexes into `whole`, in UTF-16 units, while
    // the limit counts code points. Both measures are therefore tracked side by side.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, whole);
    qsizetype start = 0;
    qsizetype keep = 0;
    int code_points = 0;
    // The finder starts at index 0, so the first call gives the end of the first character. It
    // returns -1 past the last one; empty text skips the loop and comes back empty.
    for (qsizetype end = clusters.toNextBoundary(); end != -1; end = clusters.toNextBoundary()) {
        // A flag emoji takes four UTF-16 units but two code points, so it counts as 2 here.
        const auto cluster = QStringView(whole).mid(start, end - start).toUcs4().size();
        // The test comes before the count grows. With one code point left, a flag costing 2 is
        // dropped whole, and the loop stops there, so no shorter character from further on is
        // pulled into the gap.
        if (code_points + cluster > pictorelle::STAMP_TEXT_MAX_LENGTH) break;
        code_points += static_cast<int>(cluster);
        keep = end;
        start = end;
    }
    return whole.left(keep);
}

bool is_file(const std::string& path) {
    return !path.empty() && pictorelle::safe_path_is_file(path);
}

// These two strings must match the values in on_off_options and the comparison with "true" in the
// switch handlers of create_controls. Otherwise a switch would show or report the wrong state.
QString on_off(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

QList<ChoiceOption> on_off_options() {
    return {{QStringLiteral("あり"), QStringLiteral("true")},
            {QStringLiteral("なし"), QStringLiteral("false")}};
}

// Works for any table whose entries have a `label` and a `key`; the text size and logo size tables
// both go through it.
template <typename Table>
QList<ChoiceOption> size_options(const Table& table) {
    QList<ChoiceOption> options;
    for (const auto& entry : table) options.append({qs(entry.label), qs(entry.key)});
    return options;
}

QList<ColorChoiceOption> colour_options() {
    QList<ColorChoiceOption> options;
    for (const auto& entry : pictorelle::STAMP_TEXT_COLOR_OPTIONS) {
        options.append(
            {qs(entry.label), qs(entry.key), QColor(qs(entry.swatch)), QColor(qs(entry.contrast))});
    }
    return options;
}

}  // namespace

// Sets up the countdown that queue_stamp_settings_change starts. The controls do not exist yet,
// which is why methods that can run before create_controls test the control pointers for null.
Stamps::Stamps(Dialogs& dialogs, QObject* parent) : QObject(parent), _dialogs(dialogs) {
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, [this] {
        // The flag is read and cleared before the change is applied. A change queued by a listener
        // during the application then keeps its own estimate request instead of having it wiped
        // afterwards.
        const bool estimate = std::exchange(_pending_estimate, false);
        on_stamp_settings_changed(estimate);
    });
}

// The state is replaced as a whole, then shown. It may differ from the argument afterwards: an
// unknown colour key or a font that is not on offer is replaced while the controls are filled.
void Stamps::apply_settings(const pictorelle::StampSettings& stamp) {
    _stamp = stamp;
    apply_state_to_controls();
    // Runs after the state is in place, since it works on `_stamp` itself. The label and the
    // enabled states are derived last, from the settled values.
    ensure_distinct_stamp_positions();
    update_stamp_logo_label();
    update_stamp_controls_enabled();
}

// ---- placement ----

void Stamps::ensure_distinct_stamp_positions() {
    // Clamps and re-derives the cells; two stamps may share a point.
    pictorelle::ensure_distinct_stamp_positions(_stamp);
}

// Shared by both stamps and by dragging and releasing. The result tells whether the position
// changed, even when a commit is signalled without any movement.
bool Stamps::apply_stamp_position_to_target(const QString& target, double x, double y, bool commit,
                                            bool main_refresh) {
    const bool changed = pictorelle::move_stamp_position(_stamp, ss(target), x, y);
    // A drag step that moves nothing stays silent, so listeners are not woken for it. A commit
    // continues regardless, because the end of a drag has to store the preset and be announced.
    if (!changed && !commit) {
        return false;
    }
    if (commit) {
        // The preset is stored at the commit and not at each drag step. Any target other than
        // "logo" is saved as the text stamp.
        save_current_stamp_preset(target == QLatin1String("logo") ? QStringLiteral("logo")
                                                                  : QStringLiteral("text"));
    }
    Q_EMIT position_changed(commit, main_refresh);
    return changed;
}

void Stamps::handle_stamp_preview_click(const QString& action, const QString& target, double x,
                                        double y) {
    switch (pictorelle::stamp_preview_action(ss(action), ss(target))) {
        case pictorelle::StampPreviewAction::Move:
            // A step within a drag: no preset is saved, and listeners are told that the main view
            // need not refresh yet.
            apply_stamp_position_to_target(target, x, y, false, false);
            break;
        case pictorelle::StampPreviewAction::Commit:
            // The moves have already carried the stamp here; the release still commits.
            apply_stamp_position_to_target(target, x, y, true, true);
            break;
        case pictorelle::StampPreviewAction::None:
            break;
    }
}

// ---- the logo ----

std::shared_ptr<vips::VImage> Stamps::load_cached_stamp_logo_image() const {
    // The caller receives its own VImage object. Copying one adds a reference to the same libvips
    // image and does not duplicate pixels. A logo that cannot be loaded gives null, which callers
    // must test for.
    auto logo = pictorelle::shared_stamp_logo_cache().load(_stamp.stamp_logo_path);
    return logo ? std::make_shared<vips::VImage>(*logo) : nullptr;
}

void Stamps::clear_stamp_logo_image_cache() {
    pictorelle::shared_stamp_logo_cache().clear();
}

// Opens the chooser in the folder of the current logo while that file exists, and otherwise in the
// folder remembered from the last choice.
void Stamps::choose_stamp_logo() {
    QString dir = qs(_stamp.stamp_logo_dir);
    if (is_file(_stamp.stamp_logo_path)) {
        dir = QFileInfo(qs(_stamp.stamp_logo_path)).absolutePath();
    }
    const QString chosen =
        _dialogs.seam().open_file(_dialogs.window(), LOGO_CHOOSER_TITLE, dir,
                                  qs(std::string(pictorelle::IMAGE_FILE_DIALOG_FILTER)));
    // An empty result means the user cancelled. The path, the folder and the preset stay as they
    // were, and no signal is sent.
    if (chosen.isEmpty()) {
        return;
    }
    _stamp.stamp_logo_path = ss(chosen);
    // The folder is stored apart from the path, so it outlives clear_stamp_logo and the next
    // chooser opens in the same place.
    _stamp.stamp_logo_dir = ss(QFileInfo(chosen).absolutePath());
    logo_changed(30);
}

// Empties the path alone. The remembered folder and the logo switch keep their values.
void Stamps::clear_stamp_logo() {
    _stamp.stamp_logo_path.clear();
    logo_changed(60);
}

// Common end of choosing and clearing a logo. It bypasses the debounce, since each is one
// deliberate action, and asks for an estimate with delay 0, which means at once; a negative value
// would mean none.
void Stamps::logo_changed(int preview_delay_ms) {
    // The cache goes first, so that a listener reacting to `changed` decodes the new file and
    // cannot be handed the previous image.
    clear_stamp_logo_image_cache();
    update_stamp_logo_label();
    save_current_stamp_preset(QStringLiteral("logo"));
    Q_EMIT changed(0, preview_delay_ms);
}

// ---- the user's changes ----

// Switches one stamp kind on or off, keeping its preset.
void Stamps::switch_stamp_kind(const QString& kind, bool enabled) {
    // Any kind other than "logo" is treated as text, here and in the choice of flag and switch
    // below.
    const bool logo = kind == QLatin1String("logo");
    bool& flag = logo ? _stamp.stamp_logo_enabled : _stamp.stamp_text_enabled;
    // `flag` is a reference into the state, so the old value has to be copied before the
    // assignment below overwrites it.
    const bool was_on = flag;
    // Saved while the kind is still on, so the preset holds its latest settings before it goes
    // off. A kind that was already off is not saved, which leaves its stored preset untouched.
    if (was_on) save_current_stamp_preset(kind);
    flag = enabled;
    set_choice_selector_value(logo ? _controls.logo_enabled : _controls.text_enabled,
                              on_off(enabled));
    // Switching on brings the kind's preset back into the state and the controls. The positions
    // are settled afterwards because the preset has just altered the state they depend on.
    if (enabled) {
        _stamp.stamp_kind = ss(kind);
        apply_stamp_preset(kind);
        ensure_distinct_stamp_positions();
    }
    // Asks for a file just when the logo goes from off to on without an existing one; choosing
    // "on" again does not reopen the dialog. The controls are refreshed first, so the logo fields
    // are already enabled while the dialog is open. After a cancel the logo stays switched on.
    if (logo && enabled && !was_on && !is_file(_stamp.stamp_logo_path)) {
        update_stamp_controls_enabled();
        choose_stamp_logo();
    }
    // A switch is applied directly, without the countdown, and with a shorter estimate delay than
    // debounced changes: 500 ms instead of 700.
    apply_change(SWITCH_ESTIMATE_DELAY_MS);
}

void Stamps::set_stamp_text_enabled(bool enabled) {
    switch_stamp_kind(QStringLiteral("text"), enabled);
}

void Stamps::set_stamp_logo_enabled(bool enabled) {
    switch_stamp_kind(QStringLiteral("logo"), enabled);
}

// An empty key selects "medium". The buttons are set as well, so they agree with the state when
// the call does not come from a click.
void Stamps::set_stamp_size_key(const QString& key) {
    _stamp.stamp_size_key = key.isEmpty() ? "medium" : ss(key);
    set_choice_selector_value(_controls.text_size, qs(_stamp.stamp_size_key));
    queue_stamp_settings_change(CHOICE_DELAY_MS, true);
}

void Stamps::set_logo_size_key(const QString& key) {
    _stamp.logo_size_key = key.isEmpty() ? "medium" : ss(key);
    set_choice_selector_value(_controls.logo_size, qs(_stamp.logo_size_key));
    queue_stamp_settings_change(CHOICE_DELAY_MS, true);
}

// A colour change asks for no new estimate, unlike the size, font and opacity handlers. A request
// already waiting from another change still stands.
void Stamps::set_stamp_text_color(const QString& key) {
    _stamp.stamp_text_color = key.isEmpty() ? "white" : ss(key);
    set_choice_selector_value(_controls.colors, qs(_stamp.stamp_text_color));
    queue_stamp_settings_change(CHOICE_DELAY_MS, false);
}

void Stamps::set_stamp_text(const QString& typed) {
    const QString text = fit_stamp_text(typed);
    // The state gets the trimmed text while the field keeps its spaces. If the field were trimmed
    // too, the space in "A B" would vanish before the B could be typed.
    _stamp.stamp_text = ss(text.trimmed());
    // The field is rewritten only if the limit or the surrogate check altered the text, because
    // setText moves the cursor and drops the undo history.
    if (_controls.text != nullptr && _controls.text->text() != text) {
        // Without the blocker, setText would emit textChanged and call this method again from
        // within itself.
        const QSignalBlocker block(_controls.text);
        // Keeps the cursor where the user was typing, but inside the shortened text: a cursor at
        // 12 in a text cut to 10 units lands at 10.
        const int cursor = std::min(_controls.text->cursorPosition(), int(text.size()));
        _controls.text->setText(text);
        _controls.text->setCursorPosition(cursor);
    }
    // No estimate while typing; leaving the field or pressing Enter asks for one through the
    // editingFinished handler.
    queue_stamp_settings_change(TEXT_TYPING_DELAY_MS, false);
}

void Stamps::set_stamp_font_key(const QString& key) {
    _stamp.stamp_font_key = key.isEmpty() ? pictorelle::preferred_stamp_font_key() : ss(key);
    if (_controls.font != nullptr) {
        const int index = _controls.font->findData(qs(_stamp.stamp_font_key));
        // A key missing from the box leaves the selection alone. An entry that is already current
        // is skipped, which is the usual case when the box itself made the call.
        if (index >= 0 && index != _controls.font->currentIndex()) {
            const QSignalBlocker block(_controls.font);
            _controls.font->setCurrentIndex(index);
        }
    }
    queue_stamp_settings_change(FONT_DELAY_MS, true);
}

void Stamps::set_stamp_opacity(int opacity) {
    _stamp.stamp_opacity =
        std::clamp(opacity, pictorelle::STAMP_OPACITY_MIN, pictorelle::STAMP_OPACITY_MAX);
    // The spin box is corrected when the call came from code or the value was clamped. The blocker
    // keeps this from coming back as a second change.
    if (_controls.opacity != nullptr && _controls.opacity->value() != _stamp.stamp_opacity) {
        const QSignalBlocker block(_controls.opacity);
        _controls.opacity->setValue(_stamp.stamp_opacity);
    }
    queue_stamp_settings_change(CHOICE_DELAY_MS, true);
}

void Stamps::queue_stamp_settings_change(int delay_ms, bool request_estimate) {
    // The flag is set here and never reset, so one change that needs an estimate is enough for the
    // whole burst. Example: a size change followed 50 ms later by typing is applied once, 320 ms
    // after the typing, and still requests the estimate.
    if (request_estimate) {
        _pending_estimate = true;
    }
    // A restart replaces the countdown: a burst is applied once, after its last change.
    _timer->start(std::max(0, delay_ms));
}

// True from the moment a change is queued until its countdown ends or flush_pending_change takes
// it. The state already holds the new value during that time; what is outstanding is its
// application.
bool Stamps::change_pending() const {
    return _timer->isActive();
}

bool Stamps::flush_pending_change() {
    if (!_timer->isActive()) return false;
    // Stopped before applying, so that the countdown cannot apply the same change a second time.
    _timer->stop();
    const bool estimate = std::exchange(_pending_estimate, false);
    on_stamp_settings_changed(estimate);
    return true;
}

void Stamps::on_stamp_settings_changed(bool request_estimate) {
    // A negative delay tells the listeners of `changed` that no estimate is wanted; the previews
    // still follow.
    apply_change(request_estimate ? APPLIED_ESTIMATE_DELAY_MS : -1);
}

void Stamps::apply_change(int estimate_delay_ms) {
    // The order matters: the switches and positions are settled first, so the presets store the
    // settled state, and the signal goes out last, so a listener calling settings() reads the
    // finished result.
    pictorelle::recompute_stamp_switches(_stamp);
    ensure_distinct_stamp_positions();
    // A kind that is off is skipped, so its preset keeps the settings it had when it was switched
    // off.
    if (_stamp.stamp_text_enabled) save_current_stamp_preset(QStringLiteral("text"));
    if (_stamp.stamp_logo_enabled) save_current_stamp_preset(QStringLiteral("logo"));
    update_stamp_controls_enabled();
    Q_EMIT changed(estimate_delay_ms, APPLIED_PREVIEW_DELAY_MS);
}

// ---- presets ----

void Stamps::save_current_stamp_preset(const QString& kind) {
    pictorelle::save_current_stamp_preset(_stamp, ss(kind));
}

void Stamps::apply_stamp_preset(const QString& kind) {
    pictorelle::apply_stamp_preset(_stamp, ss(kind));
    // Both kinds share the one opacity control, so it is refreshed before the two paths part. The
    // blockers here keep the restored values from being queued as if the user had changed them.
    if (_controls.opacity != nullptr) {
        const QSignalBlocker block(_controls.opacity);
        _controls.opacity->setValue(_stamp.stamp_opacity);
    }
    // The logo path returns early, leaving the text, colour and font controls as they are.
    if (kind == QLatin1String("logo")) {
        set_choice_selector_value(_controls.logo_size, qs(_stamp.logo_size_key));
        update_stamp_logo_label();
        return;
    }
    if (_controls.text != nullptr) {
        const QSignalBlocker block(_controls.text);
        _controls.text->setText(qs(_stamp.stamp_text));
    }
    set_choice_selector_value(_controls.text_size, qs(_stamp.stamp_size_key));
    set_choice_selector_value(_controls.colors, qs(_stamp.stamp_text_color));
    sync_stamp_font_box();
}

// ---- controls ----

void Stamps::create_controls(QWidget* parent) {
    const ChoiceSelector text_switch = create_choice_selector(
        on_off_options(),
        [this](const QString& value) { set_stamp_text_enabled(value == QLatin1String("true")); },
        parent);
    const ChoiceSelector text_size = create_choice_selector(
        size_options(pictorelle::STAMP_SIZE_OPTIONS),
        [this](const QString& value) { set_stamp_size_key(value); }, parent);
    const ChoiceSelector logo_switch = create_choice_selector(
        on_off_options(),
        [this](const QString& value) { set_stamp_logo_enabled(value == QLatin1String("true")); },
        parent);
    const ChoiceSelector logo_size = create_choice_selector(
        size_options(pictorelle::LOGO_SIZE_PRESETS),
        [this](const QString& value) { set_logo_size_key(value); }, parent);
    const ChoiceSelector colours = create_color_palette_selector(
        colour_options(), [this](const QString& value) { set_stamp_text_color(value); }, 5, parent);
    // The button lists go into `_controls` for setting values and enabling. The widgets that hold
    // the buttons are gathered in `_control_widgets` further down, for hiding.
    _controls.text_enabled = text_switch.buttons;
    _controls.text_size = text_size.buttons;
    _controls.logo_enabled = logo_switch.buttons;
    _controls.logo_size = logo_size.buttons;
    _controls.colors = colours.buttons;

    _controls.text = new QLineEdit(parent);
    _controls.text->setObjectName(QStringLiteral("edit_stamp_text"));
    _controls.text->setPlaceholderText(QStringLiteral("例: 楽天"));
    // No maxLength: it counts UTF-16 units and cuts emoji in half; set_stamp_text keeps the
    // field within the limit in characters.
    install_custom_tooltip(
        _controls.text,
        QStringLiteral("日本語も入力できます。文字は全角10文字程度がおすすめです。"));
    // textChanged also fires when code calls setText, unlike textEdited. Code that fills this
    // field must therefore block its signals, as the other methods here do.
    connect(_controls.text, &QLineEdit::textChanged, this,
            [this](const QString& text) { set_stamp_text(text); });
    // Fires on Enter or when the field loses focus. The delay of 0 cuts short a typing countdown
    // of 320 ms and adds the estimate that typing leaves out.
    connect(_controls.text, &QLineEdit::editingFinished, this,
            [this] { queue_stamp_settings_change(0, true); });

    _controls.font = new QComboBox(parent);
    _controls.font->setObjectName(QStringLiteral("combo_stamp_font"));
    _controls.font->setMaxVisibleItems(10);
    install_custom_tooltip(_controls.font,
                           QStringLiteral("一般的な Windows 11 で使いやすい日本語・英数字対応フォ"
                                          "ントだけを表示します。"));
    // The box is still empty here. Adding the first entry changes the current index, so
    // sync_stamp_font_box has to block signals, or filling the box would overwrite the stored font
    // key.
    connect(_controls.font, &QComboBox::currentIndexChanged, this, [this](int index) {
        set_stamp_font_key(index >= 0 ? _controls.font->itemData(index).toString() : QString());
    });

    _controls.logo_path = new ElidedLineEdit(parent);
    _controls.logo_path->setObjectName(QStringLiteral("edit_stamp_logo_path"));
    // The field only displays; the path changes through the two buttons, and the text shown may be
    // a message instead of a path.
    _controls.logo_path->setReadOnly(true);
    _controls.logo_path->setPlaceholderText(QStringLiteral("ロゴ画像を選択してください"));
    _controls.choose_logo = new QPushButton(QStringLiteral("参照"), parent);
    _controls.choose_logo->setObjectName(QStringLiteral("btn_choose_stamp_logo"));
    _controls.clear_logo = new QPushButton(QStringLiteral("クリア"), parent);
    _controls.clear_logo->setObjectName(QStringLiteral("btn_clear_stamp_logo"));
    connect(_controls.choose_logo, &QPushButton::clicked, this, [this] { choose_stamp_logo(); });
    connect(_controls.clear_logo, &QPushButton::clicked, this, [this] { clear_stamp_logo(); });

    _controls.opacity = new QSpinBox(parent);
    _controls.opacity->setObjectName(QStringLiteral("spin_stamp_opacity"));
    // Set before the handler is connected, because a range that excludes the initial value changes
    // it and would otherwise reach set_stamp_opacity as a user's change.
    _controls.opacity->setRange(pictorelle::STAMP_OPACITY_MIN, pictorelle::STAMP_OPACITY_MAX);
    install_custom_tooltip(_controls.opacity,
                           QStringLiteral("文字スタンプとロゴ画像の透明度を共通で調整します。"));
    connect(_controls.opacity, &QSpinBox::valueChanged, this,
            [this](int value) { set_stamp_opacity(value); });

    // Must come after all controls are made and their tooltips installed: it uses the pointers
    // without null tests and reads the tooltip texts back as descriptions.
    name_stamp_controls();

    _control_widgets = {text_switch.widget,   text_size.widget,    logo_switch.widget,
                        logo_size.widget,     colours.widget,      _controls.text,
                        _controls.font,       _controls.logo_path, _controls.choose_logo,
                        _controls.clear_logo, _controls.opacity};
    // Out of sight until the settings page puts them in its layout.
    for (QWidget* widget : _control_widgets) {
        if (widget != nullptr) widget->hide();
    }
    // The handlers are connected by now, so filling in the state relies on blocked signals to
    // avoid queuing a change at startup.
    apply_state_to_controls();
    update_stamp_logo_label();
    update_stamp_controls_enabled();
}

// Names for assistive technology, unique on the settings page where the controls sit.
void Stamps::name_stamp_controls() {
    // Reads the tooltip text back from the widget, so the spoken description and the visible
    // tooltip share one wording.
    const auto tip = [](QWidget* widget) {
        return widget->property("customTooltipText").toString();
    };
    name_choice_buttons(_controls.text_enabled, QStringLiteral("文字スタンプ"));
    name_choice_buttons(_controls.text_size, QStringLiteral("文字サイズ"));
    name_choice_buttons(_controls.logo_enabled, QStringLiteral("ロゴスタンプ"));
    name_choice_buttons(_controls.logo_size, QStringLiteral("ロゴサイズ"));
    name_choice_buttons(_controls.colors, QStringLiteral("文字色"));
    _controls.text->setAccessibleName(QStringLiteral("スタンプ文字"));
    _controls.text->setAccessibleDescription(tip(_controls.text));
    _controls.font->setAccessibleName(QStringLiteral("文字フォント"));
    _controls.font->setAccessibleDescription(tip(_controls.font));
    _controls.logo_path->setAccessibleName(QStringLiteral("ロゴ画像のパス"));
    _controls.choose_logo->setAccessibleName(QStringLiteral("ロゴ画像を参照"));
    _controls.clear_logo->setAccessibleName(QStringLiteral("ロゴ画像をクリア"));
    name_spin_control(_controls.opacity, QStringLiteral("共通透明度"), tip(_controls.opacity));
}

void Stamps::sync_stamp_font_box() {
    QComboBox* combo = _controls.font;
    if (combo == nullptr) {
        return;
    }
    // Held for the whole method: clearing, refilling and selecting would each report an index
    // change, and set_stamp_font_key would replace the key that is about to be looked up.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const auto& [label, key] : pictorelle::available_stamp_font_options()) {
        combo->addItem(QString::fromStdString(label), QString::fromStdString(key));
    }
    int index = combo->findData(QString::fromStdString(_stamp.stamp_font_key));
    // Fallbacks in order: the stored key, the preferred font, then the first entry. With an empty
    // list the index stays -1, nothing is selected and the state keeps the preferred key.
    if (index < 0) {
        _stamp.stamp_font_key = pictorelle::preferred_stamp_font_key();
        index = combo->findData(QString::fromStdString(_stamp.stamp_font_key));
    }
    if (index < 0 && combo->count() > 0) {
        index = 0;
    }
    combo->setCurrentIndex(index);
    if (index >= 0) {
        // Writes the selected entry's key back, so that the state and the box name the same font
        // even when the first entry had to stand in.
        _stamp.stamp_font_key = combo->itemData(index).toString().toStdString();
    }
}

void Stamps::apply_state_to_controls() {
    set_choice_selector_value(_controls.text_enabled, on_off(_stamp.stamp_text_enabled));
    set_choice_selector_value(_controls.logo_enabled, on_off(_stamp.stamp_logo_enabled));
    if (_controls.text != nullptr) {
        const QSignalBlocker block(_controls.text);
        // A stored text does not pass through set_stamp_text, so the length limit is applied to
        // the field here.
        _controls.text->setText(fit_stamp_text(QString::fromStdString(_stamp.stamp_text)));
    }
    if (_controls.opacity != nullptr) {
        const QSignalBlocker block(_controls.opacity);
        _controls.opacity->setValue(_stamp.stamp_opacity);
    }
    set_choice_selector_value(_controls.text_size, QString::fromStdString(_stamp.stamp_size_key));
    set_choice_selector_value(_controls.logo_size, QString::fromStdString(_stamp.logo_size_key));
    sync_stamp_font_box();
    // An unknown key is replaced in the state too, not just in the buttons, so that the colour
    // shown is the one the state holds.
    if (!pictorelle::is_text_color_key(_stamp.stamp_text_color)) {
        _stamp.stamp_text_color = "white";
    }
    set_choice_selector_value(_controls.colors, QString::fromStdString(_stamp.stamp_text_color));
}

void Stamps::update_stamp_controls_enabled() {
    const bool text = _stamp.stamp_text_enabled;
    const bool logo = _stamp.stamp_logo_enabled;
    // The two switches stay enabled whatever the state; otherwise a stamp that is off could not be
    // turned on again.
    for (const auto& [value, button] : _controls.text_enabled) button->setEnabled(true);
    for (const auto& [value, button] : _controls.logo_enabled) button->setEnabled(true);
    for (const auto& [value, button] : _controls.text_size) button->setEnabled(text);
    for (const auto& [value, button] : _controls.colors) button->setEnabled(text);
    if (_controls.text != nullptr) _controls.text->setEnabled(text);
    for (const auto& [value, button] : _controls.logo_size) button->setEnabled(logo);
    for (QWidget* widget :
         {static_cast<QWidget*>(_controls.choose_logo), static_cast<QWidget*>(_controls.clear_logo),
          static_cast<QWidget*>(_controls.logo_path)}) {
        if (widget != nullptr) widget->setEnabled(logo);
    }
    // Opacity applies to both stamps, so either one being on is enough. The font box stays enabled
    // even with the text stamp off.
    if (_controls.opacity != nullptr) _controls.opacity->setEnabled(text || logo);
    if (_controls.font != nullptr) _controls.font->setEnabled(true);
}

void Stamps::update_stamp_logo_label() {
    // Shows one of four cases: no logo, file missing, file unreadable, or the path as a
    // breadcrumb. In the last three the tooltip carries the full path, so a message in the field
    // still tells which file is meant.
    QLineEdit* field = _controls.logo_path;
    if (field == nullptr) {
        return;
    }
    const QString path = qs(_stamp.stamp_logo_path);
    if (path.isEmpty()) {
        field->setText(QString());
        field->setToolTip(QString());
    } else if (!is_file(_stamp.stamp_logo_path)) {
        field->setText(LOGO_MISSING_TEXT);
        field->setToolTip(path);
    } else if (!pictorelle::stamp_logo_usable(_stamp.stamp_logo_path)) {
        // Stamps leave such a logo out without a word; the user learns it here, once.
        field->setText(LOGO_UNREADABLE_TEXT);
        field->setToolTip(path);
    } else {
        field->setText(qs(pictorelle::format_path_breadcrumb(_stamp.stamp_logo_path)));
        field->setToolTip(path);
    }
    // Runs after the branches, because it passes on the tooltip text that they have just set; with
    // no logo that text is empty.
    install_custom_tooltip(field, field->toolTip());
}
