// The settings page: its controls and texts, what each choice changes in the next conversion,
// the live stamp preview with its dragging, both themes on both pages, and a restart.

// libvips (through GLib) must come before Qt.
// clang-format off
#include "../core/fixtures.h"
// clang-format on

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "adding_wait.h"
#include "app/main_window.h"
#include "conversion_wait.h"
#include "convert/conversion.h"
#include "core/common/constants.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "interactive_wait.h"
#include "preview/previews.h"
#include "recording_dialogs.h"
#include "settings/settings_page.h"
#include "stamp/settings_stamp_preview.h"
#include "stamp/stamps.h"
#include "ui/stable_hover_line_edit.h"
#include "ui/theme.h"
#include "ui/theme_palette.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;
namespace fs = std::filesystem;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Mouse events as the window system delivers them: the button that changed and those held after.
void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, const QPoint& at) {
    // Qt reports the buttons held after the event: a press includes the new button and a release
    // leaves none. A move always claims the left button, so it stands for a drag and cannot stand
    // for plain hovering.
    Qt::MouseButtons held = Qt::NoButton;
    if (type == QEvent::MouseButtonPress) held = button;
    if (type == QEvent::MouseMove) held = Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    // sendEvent() delivers at once and does not take ownership, so the event can live on the stack
    // and its effects can be checked as soon as the helper returns.
    QApplication::sendEvent(w, &event);
}
void press(QWidget* w, const QPoint& at, Qt::MouseButton b = Qt::LeftButton) {
    mouse(w, QEvent::MouseButtonPress, b, at);
}
void move_to(QWidget* w, const QPoint& at) {
    mouse(w, QEvent::MouseMove, Qt::NoButton, at);
}
void release(QWidget* w, const QPoint& at, Qt::MouseButton b = Qt::LeftButton) {
    mouse(w, QEvent::MouseButtonRelease, b, at);
}
// Press and release at the same point with no move between them, so a widget that reports drags
// sees one that goes nowhere.
void click(QWidget* w, const QPoint& at, Qt::MouseButton b = Qt::LeftButton) {
    press(w, at, b);
    release(w, at, b);
}

// Gives null for a value that has no button. Several callers click the result directly, so they
// must pass a value the selector offers.
QPushButton* button_of(const ChoiceButtons& buttons, const QString& value) {
    for (const auto& [v, button] : buttons) {
        if (v == value) return button;
    }
    return nullptr;
}

// Keeps the order of the buttons. Comparing the result with a list of one value checks both that
// this value is selected and that no other is.
QStringList checked_values(const ChoiceButtons& buttons) {
    QStringList values;
    for (const auto& [v, button] : buttons) {
        if (button->isChecked()) values << v;
    }
    return values;
}

// The label of the page that shows exactly `text` (or, with `part`, contains it).
QLabel* label_with_text(const QWidget& root, const QString& text, bool part = false) {
    // The first match wins. A missing text is recorded as a failure here, and null is returned, so
    // the caller still has to check the pointer before using it.
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (part ? label->text().contains(text) : label->text() == text) return label;
    }
    ADD_FAILURE() << "no label " << text.toStdString();
    return nullptr;
}

// Opens the settings store under the program's own organisation and application names. Each call
// deletes the previous QSettings, which writes out what it still held, so a reference from an
// earlier call must not be used after the next one.
QSettings& store() {
    static QSettings* s = nullptr;
    delete s;
    s = new QSettings(QString::fromUtf8(pictorelle::SETTINGS_ORG.data()),
                      QString::fromUtf8(pictorelle::SETTINGS_APP.data()));
    return *s;
}

// Renders the widget into an image and reads one point. Widget coordinates match image pixels only
// at a device pixel ratio of 1.
QColor pixel(QWidget* widget, int x, int y) {
    return widget->grab().toImage().pixelColor(x, y);
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    // A folder that does not exist counts as empty, so tests can ask before the first conversion
    // has written something.
    if (!fs::is_directory(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().string());
    // The directory iterator gives no fixed order, so the names are sorted to keep the results
    // stable.
    std::sort(names.begin(), names.end());
    return names;
}

// A shown window with its own temporary folder and recorded dialogs. Members are destroyed in
// reverse order, so the window goes before the folder it writes to; keep temp declared ahead of
// window, and window ahead of log, which is made from it.
struct SettingsPageTest : ::testing::Test {
    fx::TempDir temp;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log = record_dialogs(window);

    void SetUp() override {
        window.folders().set_output_dir(q(temp.path("out")));
        window.resize(1600, 1000);
        window.show();
        // Lets the show and the resize take effect, so the tests start with settled geometry.
        drain_events();
    }

    // Goes through the button, as a user would, so the page's widgets are visible and laid out
    // when this returns.
    void open_sub_page() {
        find_widget<QPushButton>(window, "btn_page_sub")->click();
        drain_events();
    }

    SettingsPage& page() { return window.settings_page(); }
    const StampControls& stamp_controls() { return window.stamps().controls(); }
    QPushButton* resize_button(int value) { return page().resize_buttons().value(value); }
    SettingsStampPreview* stamp_preview() {
        return find_widget<SettingsStampPreview>(window, "settings_stamp_preview");
    }

    std::string add_image(const std::string& name, int w, int h,
                          const fx::MetadataFields& fields = {}) {
        const std::string path = temp.path(name);
        fx::write_image(path, w, h, fields);
        window.image_list().add_files({q(path)});
        // Files are added in the background, so the list is complete only after this wait. It is
        // an EXPECT because an ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(wait_for_adds(window.image_list()));
        drain_events();
        return path;
    }

    // Runs the conversion with the title "t" and gives the written files.
    std::vector<std::string> convert() {
        find_widget<QLineEdit>(window, "edit_title")->setText(QStringLiteral("t"));
        EXPECT_TRUE(convert_and_wait(window));
        // Lists everything in the output folder, files of earlier runs included. A test that
        // converts twice removes the old files first if it expects a single result.
        return files_in(temp.path("out"));
    }
};

}  // namespace

// Texts are gathered into lists and looked up there, so their order and any extra labels do not
// matter. Widgets are also checked to be descendants of the settings page, since a lookup over the
// whole window could find one elsewhere.
TEST_F(SettingsPageTest, WidgetTreeAndTexts) {
    QWidget* settings = &page();
    auto* stack = find_widget<QStackedWidget>(window, "page_stack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->indexOf(settings), 1);

    QStringList group_titles;
    for (QGroupBox* box : settings->findChildren<QGroupBox*>()) group_titles << box->title();
    for (const char* title : {"基本設定", "スタンプ設定", "活用ヒント"}) {
        EXPECT_TRUE(group_titles.contains(QString::fromUtf8(title))) << title;
    }
    QStringList labels;
    for (QLabel* label : settings->findChildren<QLabel*>()) labels << label->text();
    for (const char* text :
         {"テーマ", "撮影情報", "画像サイズ", "最長辺のサイズを選びます。", "文字スタンプ",
          "サイズ", "スタンプ文字", "文字は全角10文字程度です。", "文字フォント", "ロゴスタンプ",
          "ロゴ画像", "共通透明度", "%", "文字色", "Pictorelle Ver.1.0", "Halvenbrook",
          "プレビューと位置選択", "プレビュー上の文字・画像をドラッグして位置を決めます。",
          "プレビュー上の「文字」「画像」をマウスやトラックボールでドラッグして配置できます。"}) {
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    }
    // The tips are one label.
    QLabel* tips = label_with_text(*settings, QStringLiteral("・対応拡張子"), true);
    ASSERT_NE(tips, nullptr);
    for (const char* tip : {"・対応拡張子：bmp / heic / jpeg / jpg / png / webp",
                            "・トリミング後にWebP変換するため、容量を抑えやすくなります。"}) {
        EXPECT_TRUE(tips->text().contains(QString::fromUtf8(tip))) << tip;
    }

    struct ButtonCase {
        const ChoiceButtons* buttons;
        QStringList texts;
    };
    const StampControls& stamp = stamp_controls();
    const ButtonCase selectors[] = {
        {&page().theme_buttons(), {"ライトモード", "ダークモード"}},
        {&page().metadata_buttons(), {"撮影情報保持", "撮影情報削除"}},
        {&stamp.text_enabled, {"あり", "なし"}},
        {&stamp.text_size, {"小", "中", "大", "特大"}},
        {&stamp.logo_enabled, {"あり", "なし"}},
        {&stamp.logo_size, {"小", "中", "大"}},
    };
    // The texts are compared in button order, so moving a button fails as well as renaming it.
    // Each selector must start with exactly one value checked.
    for (const ButtonCase& c : selectors) {
        QStringList texts;
        for (const auto& entry : *c.buttons) {
            texts << entry.second->text();
            EXPECT_TRUE(settings->isAncestorOf(entry.second));
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(checked_values(*c.buttons).size(), 1) << c.texts.join(',').toStdString();
    }
    EXPECT_EQ(stamp.colors.size(), 15);
    for (const auto& entry : stamp.colors) EXPECT_TRUE(settings->isAncestorOf(entry.second));

    // The value 0 stands for the original size, and 1200 is the size selected at the start. The
    // three lists run in parallel by index.
    const QList<int> values{0, 1200, 1000, 800, 400};
    const QStringList texts{"元サイズ", "1200", "1000", "800", "400"};
    const QStringList tips_of_sizes{"元サイズのまま", "最長側 1200", "最長側 1000", "最長側 800",
                                    "最長側 400"};
    ASSERT_EQ(page().resize_buttons().size(), 5);
    for (int i = 0; i < values.size(); ++i) {
        QPushButton* button = resize_button(values[i]);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), texts[i]);
        // The tip is kept in a property of its own, not in Qt's toolTip, so that property is what
        // has to be read.
        EXPECT_EQ(button->property("customTooltipText").toString(), tips_of_sizes[i]);
        EXPECT_EQ(button->isChecked(), values[i] == 1200);
    }

    auto* text = find_widget<QLineEdit>(window, "edit_stamp_text");
    auto* logo_path = find_widget<QLineEdit>(window, "edit_stamp_logo_path");
    auto* choose = find_widget<QPushButton>(window, "btn_choose_stamp_logo");
    auto* clear = find_widget<QPushButton>(window, "btn_clear_stamp_logo");
    auto* opacity = find_widget<QSpinBox>(window, "spin_stamp_opacity");
    auto* font = find_widget<QComboBox>(window, "combo_stamp_font");
    SettingsStampPreview* preview = stamp_preview();
    ASSERT_TRUE(text && logo_path && choose && clear && opacity && font && preview);
    EXPECT_EQ(text->placeholderText(), QStringLiteral("例: 楽天"));
    // The field holds 32 characters (counted in characters, not UTF-16 units).
    text->setText(QString(40, QLatin1Char('x')));
    EXPECT_EQ(text->text(), QString(32, QLatin1Char('x')));
    // Empties the field again so the filler does not stay behind as a stamp text for the rest of
    // the test.
    text->clear();
    EXPECT_TRUE(logo_path->isReadOnly());
    EXPECT_EQ(logo_path->placeholderText(), QStringLiteral("ロゴ画像を選択してください"));
    EXPECT_EQ(choose->text(), QStringLiteral("参照"));
    EXPECT_EQ(clear->text(), QStringLiteral("クリア"));
    EXPECT_EQ(opacity->minimum(), 10);
    EXPECT_EQ(opacity->maximum(), 100);
    EXPECT_EQ(font->maxVisibleItems(), 10);
    // The casts give the differently typed widgets one common type, which a braced list in a loop
    // needs.
    for (QWidget* widget : {static_cast<QWidget*>(text), static_cast<QWidget*>(logo_path),
                            static_cast<QWidget*>(choose), static_cast<QWidget*>(clear),
                            static_cast<QWidget*>(opacity), static_cast<QWidget*>(font),
                            static_cast<QWidget*>(preview)}) {
        EXPECT_TRUE(settings->isAncestorOf(widget)) << widget->objectName().toStdString();
    }
    EXPECT_GE(preview->minimumWidth(), 560);
    EXPECT_GE(preview->minimumHeight(), 520);

    // The controls are visible once the page is shown.
    open_sub_page();
    // isVisible() is true only when the parents are visible too, and the stack hides the page that
    // is not current. The same check would fail before the page is opened.
    for (QWidget* widget : {static_cast<QWidget*>(text), static_cast<QWidget*>(font),
                            static_cast<QWidget*>(opacity), static_cast<QWidget*>(choose),
                            static_cast<QWidget*>(preview)}) {
        EXPECT_TRUE(widget->isVisible()) << widget->metaObject()->className();
    }
}

// An estimate still waiting from an earlier step would make the scheduled checks pass for the
// wrong reason, so the test waits until none is scheduled before each click on a size button that
// is meant to ask for one.
TEST_F(SettingsPageTest, SizeButtonChangesTheNextOutputAndTheEstimate) {
    add_image("wide.png", 1600, 800);
    Conversion& conversion = window.conversion();
    // The estimate the new image asked for runs first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !conversion.size_estimate_scheduled(); }, 10000));
    resize_button(800)->click();
    EXPECT_EQ(conversion.resize_long_edge(), 800);
    EXPECT_TRUE(resize_button(800)->isChecked());
    EXPECT_FALSE(resize_button(1200)->isChecked());
    EXPECT_TRUE(conversion.size_estimate_scheduled());

    // The already selected button stays selected and still asks for an estimate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !conversion.size_estimate_scheduled(); }, 10000));
    resize_button(800)->click();
    EXPECT_TRUE(resize_button(800)->isChecked());
    EXPECT_TRUE(conversion.size_estimate_scheduled());

    std::vector<std::string> out = convert();
    ASSERT_EQ(out.size(), 1u);
    vips::VImage written = vips::VImage::new_from_file(out[0].c_str());
    // The long edge goes from 1600 to 800, a factor of 0.5, so the height of 800 becomes 400.
    EXPECT_EQ(written.width(), 800);
    EXPECT_EQ(written.height(), 400);

    resize_button(0)->click();
    EXPECT_EQ(conversion.resize_long_edge(), 0);
    // The earlier result must go: otherwise the folder would hold two files after the next run and
    // the count of one would fail.
    fs::remove(out[0]);
    out = convert();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(vips::VImage::new_from_file(out[0].c_str()).width(), 1600);
}

// The source carries a camera entry, so there is something to keep or drop. Both choices run on
// the same listed image, which shows that the choice is read when a conversion runs and not when
// the file is added.
TEST_F(SettingsPageTest, MetadataChoiceDecidesWhatTheNextFileCarries) {
    add_image("shot.jpg", 200, 100, {{"exif-ifd0-Make", "Page Camera"}});
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        button_of(page().metadata_buttons(), keep ? "true" : "false")->click();
        EXPECT_EQ(window.conversion().keep_metadata_enabled(), keep);
        EXPECT_EQ(checked_values(page().metadata_buttons()),
                  QStringList{keep ? "true" : "false"});
        // Clears the output of the round before, so the single file found afterwards is the one
        // this choice produced.
        for (const std::string& old : files_in(temp.path("out"))) fs::remove(old);
        const std::vector<std::string> out = convert();
        ASSERT_EQ(out.size(), 1u);
        vips::VImage written = vips::VImage::new_from_file(out[0].c_str());
        // get_typeof() gives 0 for a field the image does not have, so the comparison tells
        // whether the EXIF block is present.
        EXPECT_EQ(written.get_typeof("exif-data") != 0, keep);
    }
}

// Drags the text stamp from its own centre to another cell and follows the save count: unchanged
// while the pointer moves, one more after the release. Both the setting in use and the stored text
// preset must then name the new cell.
TEST_F(SettingsPageTest, DragOnThePreviewCommitsTheNewCellOnceOnRelease) {
    add_image("photo.png", 600, 600);
    open_sub_page();
    window.stamps().set_stamp_text_enabled(true);
    auto* text = find_widget<QLineEdit>(window, "edit_stamp_text");
    text->setText(QStringLiteral("ABC"));
    // setText() does not emit editingFinished, which normally comes from Return or from leaving
    // the field, so the test emits it to have the text taken over.
    Q_EMIT text->editingFinished();
    settle_pictures(window);
    SettingsStampPreview* preview = stamp_preview();
    // repaint() paints before it returns, unlike update(), so the painting is done when the image
    // rectangle is read.
    preview->repaint();
    const QRectF area = preview->_image_rect;
    ASSERT_FALSE(area.isNull());
    const int start_cell = window.stamps().settings().stamp_text_position_index;

    // Centre of a cell in a grid of 6 by 6 laid over the picture. Cells are numbered row by row
    // from 0, so column 1, row 4 is 4 * 6 + 1 = 25, at 0.25 of the width and 0.75 of the height.
    const auto cell_point = [&](int column, int row) {
        return QPoint(static_cast<int>(area.x() + area.width() * (column + 0.5) / 6),
                      static_cast<int>(area.y() + area.height() * (row + 0.5) / 6));
    };
    const QPoint from = preview->_target_center_point(preview->_text_position).toPoint();
    const QPoint to = cell_point(1, 4);  // cell 25
    // The drag has to change the cell, or the checks after the release would prove nothing.
    ASSERT_NE(start_cell, 25);

    // Taken after the stamp has been switched on and its text entered, so those saves do not count
    // towards the drag.
    const int saves = window.settings_save_count();
    press(preview, from);
    // Four equal steps. Multiplying before dividing makes the last step land exactly on the
    // target.
    for (int i = 1; i <= 4; ++i) {
        move_to(preview, from + (to - from) * i / 4);
    }
    // Moving shows the stamp at the pointer but commits nothing yet.
    EXPECT_EQ(window.settings_save_count(), saves);
    EXPECT_EQ(preview->_drag_target, QStringLiteral("text"));
    release(preview, to);
    settle_pictures(window, 0);
    // Exactly one save for the whole drag, however many moves it had.
    EXPECT_EQ(window.settings_save_count(), saves + 1);
    EXPECT_EQ(window.stamps().settings().stamp_text_position_index, 25);
    EXPECT_EQ(window.stamps().settings().stamp_presets.text.position_index, 25);
    // The drag began at the stamp's centre, so the centre ends under the pointer, at about 0.25 of
    // the width. The tolerance covers the rounding to whole pixels.
    EXPECT_NEAR(preview->_text_position.x(), (to.x() - area.x()) / area.width(), 0.01);
    EXPECT_TRUE(preview->_drag_target.isEmpty());
    // The overlay drawn for the preview has the stamp in its new cell.
    ASSERT_FALSE(preview->_overlay_image.isNull());
}

// Uses the preview alone, without a main window. Its callback collects what the widget reports as
// action, target and a position given as fractions of the picture, so each gesture can be checked
// by its list of reports.
TEST(SettingsStampPreviewWidget, GeometryPickingAndPinning) {
    struct Sent {
        QString action, target;
        double x, y;
    };
    std::vector<Sent> sent;
    SettingsStampPreview preview([&](const QString& a, const QString& t, double x, double y) {
        sent.push_back({a, t, x, y});
    });
    preview.resize(600, 540);
    // Only the 4:3 shape of this image matters, as its pixels are never set.
    preview.set_images(QImage(4000, 3000, QImage::Format_RGBA8888));
    const QRectF area = preview._target_rect();
    // With a margin of 10 on each side the width of 600 leaves 580, and 4:3 makes that 435 high.
    // The height is centred: (540 - 435) / 2 = 52.5.
    EXPECT_DOUBLE_EQ(area.x(), 10);
    EXPECT_DOUBLE_EQ(area.y(), 52.5);
    EXPECT_DOUBLE_EQ(area.width(), 580);
    EXPECT_DOUBLE_EQ(area.height(), 435);

    // Both off: nothing; margin and letterbox: nothing; right button: nothing.
    click(&preview, QPoint(300, 200));
    preview.set_stamp_state(true, true, QPointF(0.5, 0.5), QPointF(0.1, 0.1));
    // x 5 lies in the 10 pixel margin. The next click at y 30 is above the picture, which begins
    // at 52.5.
    click(&preview, QPoint(5, 200));
    click(&preview, QPoint(300, 30));
    click(&preview, QPoint(300, 200), Qt::RightButton);
    EXPECT_TRUE(sent.empty());

    // A press away from the grab areas takes the nearer stamp's centre to the pointer.
    press(&preview, QPoint(150, 200));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, QStringLiteral("press"));
    // The text centre is at (300, 270) and the logo centre at (68, 96). From (150, 200) they are
    // about 166 and 132 pixels away, so the logo is taken.
    EXPECT_EQ(sent[0].target, QStringLiteral("logo"));
    // The pointer is 150 - 10 = 140 pixels into a picture 580 wide. The logo jumps there at the
    // press, before any move.
    EXPECT_NEAR(sent[0].x, 140.0 / 580, 1e-9);
    release(&preview, QPoint(150, 200));
    sent.clear();

    // A grab 10 px right of the text centre, dragged by 50 px and past the bottom edge.
    const QPointF centre = preview._target_center_point(QPointF(0.5, 0.5));
    // The text centre is (300, 270), so the grab is at (310, 270). The offset of 10 is kept for
    // the whole drag, which is why the press still reports x as 0.5.
    const QPoint grab = (centre + QPointF(10, 0)).toPoint();
    press(&preview, grab);
    move_to(&preview, grab + QPoint(50, 0));
    // The pointer ends at y 1170, far below the widget. The position is held at the picture's
    // edge, so y is reported as 1.0.
    release(&preview, grab + QPoint(50, 900));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, QStringLiteral("text"));
    EXPECT_NEAR(sent[0].x, 0.5, 1e-9);
    EXPECT_NEAR(sent[1].x, 0.5 + 50.0 / 580, 1e-9);
    EXPECT_EQ(sent[2].action, QStringLiteral("release"));
    EXPECT_DOUBLE_EQ(sent[2].y, 1.0);
    EXPECT_TRUE(preview._drag_target.isEmpty());

    // Equal distance from both centres: the text stamp.
    preview.set_stamp_state(true, true, QPointF(0.25, 0.5), QPointF(0.75, 0.5));
    sent.clear();
    // The centres are at x 155 and x 445 and the click is at x 300, so each is 145 pixels away.
    click(&preview, area.center().toPoint());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].target, QStringLiteral("text"));
}

// With no image listed the preview draws on a square canvas. Its side is the chosen output size,
// or 1600 when the original size is chosen, as there is no image to take a size from.
TEST_F(SettingsPageTest, EmptyListShowsTheThemesCanvasSizedByTheOutputSize) {
    open_sub_page();
    for (const auto& [theme, resize, side] :
         {std::tuple{"light", 1200, 1200}, std::tuple{"dark", 0, 1600}}) {
        window.set_theme(QString::fromUtf8(theme));
        resize_button(resize)->click();
        window.previews().update_settings_live_preview();
        // The picture is made by work that goes on after the update call returns, so the base
        // image is read only once that work has ended.
        ASSERT_TRUE(wait_for_interactive_work(window));
        const QImage& base = stamp_preview()->_base_image;
        EXPECT_EQ(base.size(), QSize(side, side)) << theme;
        // The middle of the canvas is compared with the theme's own preview background, which
        // shows that the canvas was drawn for the theme just set.
        EXPECT_EQ(base.pixelColor(side / 2, side / 2),
                  theme_color(QString::fromUtf8(theme), QStringLiteral("preview_bg")));
    }
}

// The crop starts at (100, 100) and is 400 by 200, well below the output size of 1200, and the
// preview shows it at that size without enlarging it.
TEST_F(SettingsPageTest, SavedCropIsShownCutOutOfTheCurrentImage) {
    add_image("photo.png", 800, 600);
    window.image_list().set_crop(window.image_list().files().at(0), CropRect{100, 100, 400, 200});
    open_sub_page();
    Previews& previews = window.previews();
    previews.update_settings_live_preview();
    ASSERT_TRUE(wait_for_interactive_work(window));
    EXPECT_EQ(stamp_preview()->_base_image.size(), QSize(400, 200));
    ASSERT_TRUE(previews.settings_preview_cached());
    // The same image, crop and size keep the source's key, so it is reused; a different size
    // gives another key, and the source is built again for it.
    const QString key = previews.settings_preview_cache_key();
    // A second update with nothing changed. The key and the cached state must both survive it.
    previews.update_settings_live_preview();
    ASSERT_TRUE(wait_for_interactive_work(window));
    EXPECT_EQ(previews.settings_preview_cache_key(), key);
    EXPECT_TRUE(previews.settings_preview_cached());
    EXPECT_EQ(stamp_preview()->_base_image.size(), QSize(400, 200));
    resize_button(400)->click();
    previews.update_settings_live_preview();
    ASSERT_TRUE(wait_for_interactive_work(window));
    EXPECT_NE(previews.settings_preview_cache_key(), key);
    EXPECT_TRUE(previews.settings_preview_cached());
    // The long edge of the crop is already 400, so the picture keeps its size. The changed key is
    // therefore what shows that the size choice counts, not the picture.
    EXPECT_EQ(stamp_preview()->_base_image.size(), QSize(400, 200));
}

TEST_F(SettingsPageTest, ThemeSwitchRecoloursBothPages) {
    auto* saved = find_widget<QPushButton>(window, "btn_open_saved_files");
    auto* browse = find_widget<QPushButton>(window, "btn_choose_stamp_logo");
    auto* page_main = find_widget<QPushButton>(window, "btn_page_main");
    QLabel* resize_note = label_with_text(page(), QStringLiteral("最長辺のサイズを選びます。"));
    QLabel* app_title = label_with_text(page(), QStringLiteral("Pictorelle Ver.1.0"));
    SettingsStampPreview* preview = stamp_preview();
    ASSERT_TRUE(saved && browse && page_main && resize_note && app_title && preview);
    // Light comes first and dark second, so the second round has to replace colours the first one
    // set.
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        SCOPED_TRACE(theme.toStdString());
        // click() works on a button whose page is hidden, so the theme can be changed while the
        // main page is showing.
        button_of(page().theme_buttons(), theme)->click();
        drain_events();
        EXPECT_EQ(window.theme().name(), theme);
        EXPECT_EQ(checked_values(page().theme_buttons()), QStringList{theme});
        const ThemePalette& palette = theme_palette(theme);
        // Main page.
        EXPECT_EQ(pixel(saved, 5, saved->height() / 2), palette.value("field_bg"));
        // Settings page.
        open_sub_page();
        // Row 0 at half the width is the button's top border, away from the rounded corners and
        // the text.
        EXPECT_EQ(pixel(browse, browse->width() / 2, 0),
                  palette.value("group_border"));  // disabled
        // A style sheet reaches a label's palette when the label is polished, so this is forced
        // before the colour is read.
        resize_note->ensurePolished();
        EXPECT_EQ(resize_note->palette().color(QPalette::WindowText),
                  palette.value("subtle_text"));
        EXPECT_EQ(app_title->palette().color(QPalette::WindowText), palette.value("text"));
        EXPECT_EQ(preview->_theme_name, theme);
        // Four pixels from the top is inside the preview's margin of 10, so the background is read
        // there and not the picture.
        EXPECT_EQ(pixel(preview, preview->width() / 2, 4), palette.value("preview_bg"));
        EXPECT_EQ(pixel(&page(), 2, page().height() - 2), palette.value("window_bg"));
        // Goes back to the main page, because the next round begins by reading a button there.
        page_main->click();
        drain_events();
    }
}

// Builds two windows one after the other on the same store, so it cannot use the fixture with its
// single window. Both the controls and the values behind them are checked in the second window,
// since a restored value with an unselected button would mislead the user.
TEST(SettingsPageRestart, ChoicesRoundTripThroughARestart) {
    {
        MainWindow window;
        record_dialogs(window);
        SettingsPage& page = window.settings_page();
        button_of(page.theme_buttons(), "light")->click();
        button_of(page.metadata_buttons(), "true")->click();
        page.resize_buttons().value(400)->click();
        window.stamps().set_stamp_text_enabled(true);
        find_widget<QSpinBox>(window, "spin_stamp_opacity")->setValue(55);
        // Stamp changes are applied with a delay, so the opacity of 55 may still be waiting. It
        // has to be applied before the settings are flushed, or the store could miss it.
        window.stamps().flush_pending_change();
        window.flush_settings();
    }
    MainWindow window;
    record_dialogs(window);
    SettingsPage& page = window.settings_page();
    EXPECT_EQ(window.theme().name(), QStringLiteral("light"));
    EXPECT_EQ(checked_values(page.theme_buttons()), QStringList{"light"});
    EXPECT_EQ(checked_values(page.metadata_buttons()), QStringList{"true"});
    EXPECT_TRUE(page.resize_buttons().value(400)->isChecked());
    EXPECT_EQ(window.conversion().resize_long_edge(), 400);
    EXPECT_EQ(checked_values(window.stamps().controls().text_enabled), QStringList{"true"});
    EXPECT_EQ(find_widget<QSpinBox>(window, "spin_stamp_opacity")->value(), 55);
}

TEST(SettingsPageRestart, DamagedStoreShowsTheFallbacksOnThePage) {
    // One value below the spin box's range of 10 to 100 and one above it.
    for (const int opacity : {5, 500}) {
        SCOPED_TRACE(opacity);
        QSettings& s = store();
        s.clear();
        s.setValue("app/theme", "purple");
        s.setValue("processing/resize_long_edge", 1234);
        s.setValue("stamp/font_key", "no-such-font");
        s.setValue("stamp/text_color", "ultraviolet");
        s.setValue("stamp/opacity", opacity);
        // Writes the values out before the window is built, because the window reads the store
        // during construction.
        s.sync();
        MainWindow window;
        record_dialogs(window);
        SettingsPage& page = window.settings_page();
        EXPECT_EQ(window.theme().name(), QStringLiteral("dark"));
        EXPECT_EQ(checked_values(page.theme_buttons()), QStringList{"dark"});
        // 1234 belongs to no button, so the window falls back to 1200 and the matching button must
        // be selected, not left without a choice.
        EXPECT_EQ(window.conversion().resize_long_edge(), 1200);
        EXPECT_TRUE(page.resize_buttons().value(1200)->isChecked());
        EXPECT_EQ(checked_values(window.stamps().controls().colors), QStringList{"white"});
        const int shown = find_widget<QSpinBox>(window, "spin_stamp_opacity")->value();
        // Which value replaces the bad one is left open; it only has to lie within the range.
        EXPECT_TRUE(shown >= 10 && shown <= 100) << shown;
        auto* font = find_widget<QComboBox>(window, "combo_stamp_font");
        // The list of fonts can be empty on a machine without suitable ones, and then there is no
        // entry to compare. Otherwise the entry shown and the key in the settings must agree,
        // whichever font was chosen.
        if (font->count() > 0) {
            EXPECT_EQ(font->currentData().toString().toStdString(),
                      window.stamps().settings().stamp_font_key);
        }
    }
}

TEST_F(SettingsPageTest, LogoThatIsNoImageLeavesTheConversionGoingWithoutIt) {
    add_image("photo.png", 300, 200);
    const std::string fake = fx::write_bytes(temp.path("logo.png"), "not an image at all");
    // Switching the logo on asks for a file, so the answer has to be in place before the next
    // call.
    log->open_file_answer = q(fake);
    window.stamps().set_stamp_logo_enabled(true);
    // The path is taken over although the file holds no picture. Its content matters only later,
    // when the logo is to be drawn.
    EXPECT_EQ(window.stamps().settings().stamp_logo_path, fake);
    open_sub_page();
    window.previews().update_settings_live_preview();
    ASSERT_TRUE(wait_for_interactive_work(window));
    // With the text stamp off and no readable logo there is nothing to draw, so no overlay is
    // made.
    EXPECT_TRUE(stamp_preview()->_overlay_image.isNull());
    const std::vector<std::string> out = convert();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(log->warnings.empty());

    // Removed while the page is shown: the field says so at its next update.
    fs::remove(fake);
    // Deleting the file does not change the field by itself, so the update is called here as the
    // page would do it.
    window.stamps().update_stamp_logo_label();
    EXPECT_EQ(find_widget<QLineEdit>(window, "edit_stamp_logo_path")->text(),
              QStringLiteral("ロゴファイルが見つかりません"));
}
