// Edges of intake and of the stamp fields that only show with real data: large clipboard
// pictures, refused files in a drop, characters outside the BMP, and logos that cannot be used.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <string>

#include "adding_wait.h"
#include "app/main_window.h"
#include "core/common/constants.h"
#include "core/intake/image_list.h"
#include "intake/file_list_widget.h"
#include "intake/image_list.h"
#include "intake/paste.h"
#include "local_data_folder.h"
#include "recording_dialogs.h"
#include "stamp/stamps.h"
#include "tests/core/fixtures.h"
#include "window_widgets.h"

namespace {

namespace fx = pictorelle::testing;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class IntakeEdges : public ::testing::Test {
  protected:
    IntakeEdges() : local(temp.path("local")), log(record_dialogs(window)) {
        QApplication::clipboard()->clear();
        window.resize(1300, 800);
        window.show();
        QApplication::processEvents();
    }
    ~IntakeEdges() override { QApplication::clipboard()->clear(); }

    fx::TempDir temp;
    LocalDataFolder local;
    MainWindow window;
    std::shared_ptr<RecordingDialogs::Log> log;
};

// A flat grey PNG of that size, small on disk however many pixels it has.
QByteArray flat_png(int width, int height) {
    const vips::VImage image = vips::VImage::black(width, height) + 128;
    void* buffer = nullptr;
    size_t size = 0;
    image.cast(VIPS_FORMAT_UCHAR)
        .write_to_buffer(".png", &buffer, &size,
                         vips::VImage::option()->set("compression", 1)->set("strip", true));
    QByteArray bytes(static_cast<const char*>(buffer), static_cast<qsizetype>(size));
    g_free(buffer);
    return bytes;
}

// What a clipboard owner offers for a copied picture: the encoded file, under its own type and as
// Qt's image type (which Qt decodes on request, as the X11 clipboard does).
void put_png_on_clipboard(const QByteArray& png) {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    data->setData(QStringLiteral("application/x-qt-image"), png);
    QApplication::clipboard()->setMimeData(data);
}

TEST_F(IntakeEdges, LargeClipboardPicturesArriveWhole) {
    struct Case {
        int width, height;
        bool listed;  // else refused with the large-image warning, the file kept
    };
    // 35 MP is beyond Qt's own decode limit but under the list's; 108 MP is beyond both.
    for (const Case c : {Case{7000, 5000, true}, Case{12000, 9000, false}}) {
        SCOPED_TRACE(c.width);
        window.image_list().clear_all();
        log->warnings.clear();
        const QByteArray png = flat_png(c.width, c.height);
        put_png_on_clipboard(png);
        const QDir folder(window.paste().pasted_image_temp_dir());
        const QStringList before = folder.entryList(QDir::Files);

        EXPECT_TRUE(window.paste().paste_images_from_clipboard());
        EXPECT_TRUE(wait_for_adds(window.image_list()));
        QStringList written = folder.entryList(QDir::Files);
        for (const QString& old : before) written.removeAll(old);
        ASSERT_EQ(written.size(), 1);
        const QString path = folder.filePath(written.first());
        // The offered file itself, not a decoded and encoded copy.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), png);

        EXPECT_EQ(find_widget<QLabel>(window, "lbl_result_summary")->text(),
                  "貼り付け追加: クリップボード画像を画像ファイルリストへ追加しました。");
        if (c.listed) {
            EXPECT_EQ(window.image_list().count(), 1);
            EXPECT_TRUE(log->warnings.empty());
        } else {
            EXPECT_TRUE(window.image_list().is_empty());
            ASSERT_EQ(log->warnings.size(), 1u);
            EXPECT_EQ(log->warnings[0].title, q(pictorelle::LARGE_IMAGES_TITLE));
        }
    }
}

TEST_F(IntakeEdges, ADropIsFinishedBeforeItsWarningOpens) {
    const std::string good = fx::write_image(temp.path("good.jpg"), 8, 6);
    const std::string bad = fx::write_bytes(temp.path("bad.jpg"), "not a picture at all");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(q(good)), QUrl::fromLocalFile(q(bad))});
    QWidget* list = window.image_list().view()->viewport();

    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &drop);
    // The file manager hears that the drop is done before any box can hold it up.
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_TRUE(log->warnings.empty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !log->warnings.empty(); }, 10000));
    EXPECT_EQ(log->warnings.size(), 1u);
    ASSERT_EQ(window.image_list().count(), 1);
    EXPECT_TRUE(window.image_list().contains(q(good)));
}

// ---- stamp fields ----

class StampFields : public IntakeEdges {
  protected:
    StampFields() {
        window.set_active_page(QStringLiteral("sub"));
        field = find_widget<QLineEdit>(window, "edit_stamp_text");
        window.stamps().set_stamp_text_enabled(true);
    }

    // Types `text` into the field as a user does, at its end.
    void type(const QString& text) {
        field->setFocus();
        field->end(false);
        field->insert(text);
    }

    QLineEdit* field = nullptr;
};

TEST_F(StampFields, TextLimitCountsCharactersAndNeverSplitsOne) {
    const QString camera = QString::fromUtf8("\U0001F4F7");          // 📷, two UTF-16 units
    const QString flag = QString::fromUtf8("\U0001F1EF\U0001F1F5");  // 🇯🇵, two code points
    struct Case {
        const char* name;
        QString typed;
        QString kept;
    };
    const QString a31 = QString(31, QLatin1Char('a'));
    const Case cases[] = {
        {"emoji beyond the limit", QStringLiteral("a") + camera.repeated(40),
         QStringLiteral("a") + camera.repeated(31)},
        {"32 emoji fit", camera.repeated(32), camera.repeated(32)},
        {"a flag is kept whole or left out", a31 + flag, a31},
        {"Japanese", QString::fromUtf8("写真").repeated(20),
         QString::fromUtf8("写真").repeated(16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->clear();
        type(c.typed);
        EXPECT_EQ(field->text(), c.kept);
        window.stamps().flush_pending_change();
        EXPECT_EQ(q(window.stamps().settings().stamp_text), c.kept);
        EXPECT_FALSE(q(window.stamps().settings().stamp_text).contains(QChar(0xFFFD)));
    }

    // What is stored comes back as typed, with no half character turned into a "?".
    field->clear();
    type(QStringLiteral("a") + camera.repeated(20));
    window.stamps().flush_pending_change();
    window.save_settings();
    window.flush_settings();
    MainWindow restarted;
    EXPECT_EQ(q(restarted.stamps().settings().stamp_text),
              QStringLiteral("a") + camera.repeated(20));
    EXPECT_EQ(find_widget<QLineEdit>(restarted, "edit_stamp_text")->text(),
              QStringLiteral("a") + camera.repeated(20));
}

TEST_F(StampFields, ALogoThatCannotBeUsedIsSaidSo) {
    window.stamps().set_stamp_logo_enabled(true);
    auto* logo_field = find_widget<QLineEdit>(window, "edit_stamp_logo_path");
    const std::string good = fx::write_image(temp.path("logo.png"), 40, 20);
    const std::string text = fx::write_bytes(temp.path("notes.png"), "just some words\n");
    const std::string svg = fx::write_bytes(
        temp.path("mark.svg"),
        "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' "
        "height='10'/></svg>");
    fx::TempDir huge_dir;
    const std::string huge = huge_dir.path("huge.png");
    {
        QFile file(q(huge));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(flat_png(7000, 6000));  // 42 MP, over the 40 MP limit
    }
    struct Case {
        const char* name;
        std::string path;
        bool usable;
    };
    for (const Case& c : {Case{"text named .png", text, false}, Case{"SVG", svg, false},
                          Case{"42 MP", huge, false}, Case{"a real logo", good, true}}) {
        SCOPED_TRACE(c.name);
        log->open_file_answer = q(c.path);
        window.stamps().choose_stamp_logo();
        EXPECT_EQ(logo_field->text() == "ロゴ画像を読み込めません", !c.usable)
            << logo_field->text().toStdString();
        EXPECT_EQ(logo_field->toolTip(), q(c.path));
        EXPECT_EQ(window.stamps().load_cached_stamp_logo_image() != nullptr, c.usable);
    }

    // A logo that is gone keeps its own text.
    std::filesystem::remove(good);
    window.stamps().update_stamp_logo_label();
    EXPECT_EQ(logo_field->text(), "ロゴファイルが見つかりません");
}

}  // namespace
