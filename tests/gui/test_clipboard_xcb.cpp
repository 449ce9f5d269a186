// The X11 clipboard reader against a private X server and an owner program played by the test:
// what an owner offers arrives (large pictures in pieces), an owner that does not answer costs
// the paste's budget and nothing more, and our own windows are asked through Qt.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStringEncoder>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/clipboard_xcb.h"

namespace {

using namespace std::chrono_literals;

// Interns by a blocking round trip. The 0 asks the server to create the atom when no client has
// used the name yet. A failed request gives a null reply, turned into XCB_ATOM_NONE; the reply
// belongs to the caller, and free takes the null as well.
xcb_atom_t intern(xcb_connection_t* connection, const QByteArray& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Another program owning the clipboard: its own connection and window, answering from a thread
// of its own what it offers, larger values in INCR pieces; `silent` targets are never answered,
// `refused` ones are refused (TARGETS among them), `unlisted` offers are left out of TARGETS.
class Owner {
  public:
    // All set-up runs on the calling thread, and the serving thread starts last, so the tables it
    // reads need no lock. A failed connection or a selection that was not won does not throw:
    // tests must check owns() before relying on the offers.
    Owner(const QByteArray& display, QList<std::pair<QByteArray, QByteArray>> offers,
          QSet<QByteArray> silent = {}, bool silent_on_everything = false,
          QSet<QByteArray> refused = {}, QSet<QByteArray> unlisted = {})
        : _offers(std::move(offers)),
          _silent(std::move(silent)),
          _silent_on_everything(silent_on_everything),
          _refused(std::move(refused)),
          _unlisted(std::move(unlisted)) {
        _connection = xcb_connect(display.constData(), nullptr);
        // xcb_connect hands back a connection object even on failure. Leaving here keeps `_window`
        // at 0 and the thread unstarted, and the destructor checks for both.
        if (xcb_connection_has_error(_connection)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data;
        _window = xcb_generate_id(_connection);
        // The window is never mapped. It exists because a selection belongs to a window, and
        // requests for the selection are delivered to that window's client.
        xcb_create_window(_connection, XCB_COPY_FROM_PARENT, _window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        _clipboard = intern(_connection, "CLIPBOARD");
        _targets = intern(_connection, "TARGETS");
        _incr = intern(_connection, "INCR");
        // Interned up front, so the serving thread can turn a requested atom into its offer's
        // name, and back, without a round trip.
        for (const auto& offer : _offers) _atoms.insert(intern(_connection, offer.first), offer.first);
        xcb_set_selection_owner(_connection, _window, _clipboard, XCB_CURRENT_TIME);
        // Setting the owner has no reply of its own, so the server is asked who owns the selection
        // now. The round trip also means the ownership is in place before the constructor returns
        // and a test makes its reader.
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            _connection, xcb_get_selection_owner(_connection, _clipboard), nullptr);
        _owns = owner != nullptr && owner->owner == _window;
        std::free(owner);
        _thread = std::thread([this] { serve(); });
    }

    ~Owner() {
        // The thread must be gone before the window and the connection it uses are. It sees the
        // flag after at most one 20 ms poll and whatever it is handling.
        _stop = true;
        if (_thread.joinable()) _thread.join();
        if (_window != 0) xcb_destroy_window(_connection, _window);
        xcb_disconnect(_connection);
    }

    bool owns() const { return _owns; }
    xcb_window_t window() const { return _window; }
    // INCR pieces handed out so far.
    int pieces() const { return _pieces; }

    // Exactly 256 KiB still goes out whole; one byte more goes out in pieces. A value of 300 KiB
    // makes four pieces of 64 KiB and one of 44 KiB, then the empty one that ends it.
    static constexpr int INCR_ABOVE = 256 * 1024;
    static constexpr int PIECE = 64 * 1024;

  private:
    // One INCR transfer, recognised by requestor and property together. `type` is the target asked
    // for, which each piece carries as its property type; `sent` is the offset of the next piece;
    // `ended` says the empty piece is written and only its removal is awaited.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        QByteArray bytes;
        qsizetype sent = 0;
        bool ended = false;
    };

    // Handles what is queued, sends the answers, then sleeps until the socket has something or 20
    // ms have passed. The flush has to come before the sleep: xcb buffers requests, and a
    // requestor waiting for a buffered answer would send nothing to wake the poll.
    void serve() {
        const int fd = xcb_get_file_descriptor(_connection);
        while (!_stop && !xcb_connection_has_error(_connection)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) {
                handle(event);
                std::free(event);
            }
            xcb_flush(_connection);
            pollfd watched{fd, POLLIN, 0};
            poll(&watched, 1, 20);
        }
    }

    void handle(xcb_generic_event_t* event) {
        // The top bit only marks events that a client sent through the server, so it is masked off
        // before comparing types.
        const int type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
            answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // Writing a piece changes the property too and is reported as a new value. Only a
            // deletion means the requestor has taken what was there; acting on both would
            // overwrite pieces before they were read.
            if (notify->state == XCB_PROPERTY_DELETE) next_piece(notify->window, notify->atom);
        }
    }

    // Answers one request from the offers: a list for TARGETS, a whole value, an INCR notice, or a
    // refusal. Refusal is tested before silence, so an owner silent on everything with TARGETS
    // refused still turns TARGETS down at once and leaves other requests hanging.
    void answer(const xcb_selection_request_event_t& request) {
        const QByteArray target = request.target == _targets ? QByteArray("TARGETS")
                                                             : _atoms.value(request.target);
        const bool refused = _refused.contains(target);
        // No notify at all is sent, which is what a hanging program looks like to the requestor.
        if (!refused && (_silent_on_everything || _silent.contains(target))) return;
        xcb_atom_t property = request.property;
        if (refused) {
            property = XCB_ATOM_NONE;
        } else if (request.target == _targets) {
            // The offers' order, as TARGETS lists them.
            std::vector<xcb_atom_t> ordered{_targets};
            // The hash of atoms keeps no order, so the list is built from the offers themselves.
            // With its only offer unlisted, the owner's answer holds nothing but TARGETS.
            for (const auto& offer : _offers) {
                if (!_unlisted.contains(offer.first)) ordered.push_back(_atoms.key(offer.first));
            }
            xcb_change_property(_connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(ordered.size()),
                                ordered.data());
        } else if (const QByteArray* bytes = offered(target)) {
            if (bytes->size() > INCR_ABOVE) {
                // Property changes on the requestor's window have to be selected before it hears
                // of the notice; otherwise its first deletion could go unseen and the transfer
                // would never start. Event masks are kept per client, so the requestor's own
                // selection of events stays as it was.
                const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(_connection, request.requestor, XCB_CW_EVENT_MASK,
                                             &mask);
                const auto size = static_cast<std::uint32_t>(bytes->size());
                // The notice carries the full size under the INCR type instead of the data. The
                // first piece follows once the requestor deletes this property.
                xcb_change_property(_connection, XCB_PROP_MODE_REPLACE, request.requestor,
                                    property, _incr, 32, 1, &size);
                _transfers.push_back({request.requestor, property, request.target, *bytes});
            } else {
                xcb_change_property(_connection, XCB_PROP_MODE_REPLACE, request.requestor,
                                    property, request.target, 8,
                                    static_cast<std::uint32_t>(bytes->size()), bytes->constData());
            }
        } else {
            // Not offered. A notify naming no property is how a requestor learns of a refusal, so
            // it need not wait for its time to run out.
            property = XCB_ATOM_NONE;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
    }

    // The pointer leads into `_offers`, which does not change after construction. Of two offers
    // with one name the first wins.
    const QByteArray* offered(const QByteArray& target) const {
        for (const auto& offer : _offers) {
            if (offer.first == target) return &offer.second;
        }
        return nullptr;
    }

    // The requestor took a piece (or the INCR notice): the next one, an empty one at the end.
    void next_piece(xcb_window_t window, xcb_atom_t property) {
        // Deletions of properties that belong to no transfer fall through the loop and are
        // ignored.
        for (auto it = _transfers.begin(); it != _transfers.end(); ++it) {
            if (it->requestor != window || it->property != property) continue;
            // The requestor has removed the empty piece, so the transfer is over. Returning at
            // once matters, as erasing invalidates the iterator.
            if (it->ended) {
                _transfers.erase(it);
                return;
            }
            // Becomes 0 once all bytes are out, which writes the empty piece that marks the end. A
            // size that is an exact multiple of PIECE gets that extra empty piece too.
            const qsizetype length = std::min<qsizetype>(PIECE, it->bytes.size() - it->sent);
            xcb_change_property(_connection, XCB_PROP_MODE_REPLACE, window, property, it->type, 8,
                                static_cast<std::uint32_t>(length),
                                it->bytes.constData() + it->sent);
            it->sent += length;
            // The empty piece is not counted, so 300 KiB adds 5 to the count, not 6.
            if (length == 0) it->ended = true;
            else ++_pieces;
            return;
        }
    }

    xcb_connection_t* _connection = nullptr;
    xcb_window_t _window = 0;
    xcb_atom_t _clipboard = 0, _targets = 0, _incr = 0;
    QList<std::pair<QByteArray, QByteArray>> _offers;
    QHash<xcb_atom_t, QByteArray> _atoms;
    QSet<QByteArray> _silent;
    bool _silent_on_everything;
    QSet<QByteArray> _refused;
    QSet<QByteArray> _unlisted;
    bool _owns = false;
    std::vector<Transfer> _transfers;
    // Shared between the test's thread and the serving thread while both run, hence atomic.
    std::atomic<bool> _stop{false};
    std::atomic<int> _pieces{0};
    std::thread _thread;
};

// What our own windows put on the clipboard, as Qt gives it.
class OwnClipboard : public ClipboardSource {
  public:
    QStringList formats(Deadline) override { return {QStringLiteral("text/plain")}; }
    QByteArray data(const QString&, Deadline) override { return {}; }
    QList<QUrl> urls(Deadline) override { return {}; }
    // Differs from what the owner in the test offers, so the text that arrives tells which way the
    // reader went.
    QString text(Deadline) override { return QStringLiteral("our own title"); }
    QImage image(Deadline) override { return {}; }
};

// PNG is lossless, so tests can compare the decoded picture with the original pixel by pixel.
QByteArray png_of(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The fixed seed gives the same picture on each run. Random pixels hardly compress, which keeps
// the PNG large: 800 x 600 at three bytes is 1,440,000 bytes before compression.
QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(19);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

// One X server serves the whole suite, since starting one is slow compared with a test. Each test
// brings its own owner and reader.
class XcbClipboardTest : public ::testing::Test {
  protected:
    // Leaves `server` null when none of the numbers 90 to 139 worked; SetUp then skips the tests
    // instead of failing them.
    static void SetUpTestSuite() {
        // The first display number free from ours on. The server writes its number once it
        // takes connections; one that finds the number taken (by another program starting at
        // the same moment) ends instead.
        for (int number = 90; number < 140 && server == nullptr; ++number) {
            // An X server keeps this lock file while it holds the display number, so a number with
            // a lock is passed over without starting anything.
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) continue;
            auto process = std::make_unique<QProcess>();
            // Only the error output is passed on to the test's own; standard output stays readable
            // here, because the server reports its display number there.
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QStringLiteral("Xvfb"),
                           {QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"),
                            QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                            // not starting over whenever the last client leaves, between tests
                            QStringLiteral("-noreset"),
                            QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("64x64x24")});
            // A program that cannot be started at all will not start under another number either,
            // so the search ends.
            if (!process->waitForStarted(10000)) return;  // no Xvfb at all
            // Ends on a line of output or on the server's exit, so a number lost to another
            // program does not cost the full 30 seconds.
            const bool told = QTest::qWaitFor(
                [&] { return process->canReadLine() || process->state() != QProcess::Running; },
                30000);
            if (told && process->state() == QProcess::Running &&
                process->readLine().trimmed() == QByteArray::number(number)) {
                // Ownership passes from the unique_ptr to the static pointer; TearDownTestSuite
                // deletes it.
                server = process.release();
                display = ":" + QByteArray::number(number);
            } else {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    static void TearDownTestSuite() {
        if (server == nullptr) return;
        server->terminate();
        // Asked to end first, killed only if it has not gone after ten seconds.
        if (!server->waitForFinished(10000)) server->kill();
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        if (server == nullptr) GTEST_SKIP() << "no private X server (Xvfb) could be started";
    }

    // A reader of the private display that takes no owner for one of our own windows.
    static std::unique_ptr<ClipboardSource> reader(
        std::function<bool(std::uint32_t)> is_ours = [](std::uint32_t) { return false; }) {
        return make_xcb_clipboard_source(display.constData(), std::make_unique<OwnClipboard>(),
                                         std::move(is_ours));
    }

    // Static because GoogleTest makes a new fixture object for each test, while the server has to
    // outlive them.
    static inline QProcess* server = nullptr;
    static inline QByteArray display;
};

// For tests whose owner does answer: long enough that a busy machine does not use it up. Tests of
// silent owners take 300 ms instead, as they run the budget out on purpose.
constexpr std::chrono::milliseconds GENEROUS{60000};

TEST_F(XcbClipboardTest, ReadsTheFormatsTextUrlsAndPictureOffered) {
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // Two different colours in opposite corners make a flipped picture or swapped channels show up
    // in the comparison.
    picture.setPixel(0, 0, qRgb(200, 10, 30));
    picture.setPixel(2, 1, qRgb(5, 120, 250));
    Owner owner(display, {{"UTF8_STRING", "写真/夏.png"},
                          {"text/uri-list", "# copied\r\nfile:///tmp/a%20b.png\r\n"},
                          {"x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b.png"},
                          {"image/png", png_of(picture)}});
    ASSERT_TRUE(owner.owns());
    auto source = reader();
    ASSERT_NE(source, nullptr);
    BudgetedClipboard clipboard(*source, GENEROUS);

    // The formats come in the owner's order, with UTF8_STRING shown under its MIME name.
    EXPECT_EQ(clipboard.formats(), QStringList({"text/plain", "text/uri-list",
                                                "x-special/gnome-copied-files", "image/png"}));
    EXPECT_EQ(clipboard.text(), QStringLiteral("写真/夏.png"));
    // The comment line of the URI list is dropped, and %20 becomes a space in the local path.
    EXPECT_EQ(clipboard.urls(), QList<QUrl>({QUrl::fromLocalFile("/tmp/a b.png")}));
    EXPECT_EQ(file_manager_copied_paths(clipboard.data(FILE_MANAGER_COPIED_FORMAT)),
              QStringList({"/tmp/a b.png"}));
    // Image equality includes the pixel format, and a decoded PNG need not come back as RGB32.
    EXPECT_EQ(clipboard.image().convertToFormat(QImage::Format_RGB32), picture);
    EXPECT_FALSE(clipboard.spent());
}

TEST_F(XcbClipboardTest, OwnerNotListingItsTargetsIsAskedForTextDirectly) {
    struct Case {
        const char* name;
        QList<std::pair<QByteArray, QByteArray>> offers;
        QSet<QByteArray> refused, unlisted;
        QString text;
    };
    // The first case offers STRING ahead of UTF8_STRING and expects the UTF-8 text, so the order
    // of the offers must not decide. In the second the lone byte E9 is Latin-1, the encoding of
    // STRING, and has to arrive as é.
    const Case cases[] = {
        {"refuses TARGETS", {{"STRING", "/tmp/latin.png"}, {"UTF8_STRING", "写真/夏.png"}},
         {"TARGETS"}, {}, QStringLiteral("写真/夏.png")},
        {"lists nothing it offers", {{"STRING", "/tmp/caf\xe9.png"}}, {}, {"STRING"},
         QStringLiteral("/tmp/café.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner(display, c.offers, {}, false, c.refused, c.unlisted);
        ASSERT_TRUE(owner.owns());
        auto source = reader();
        ASSERT_NE(source, nullptr);
        BudgetedClipboard clipboard(*source, GENEROUS);

        // TARGETS brought no usable format in either case, yet text is still reported.
        EXPECT_EQ(clipboard.formats(), QStringList({"text/plain"}));
        EXPECT_EQ(clipboard.text(), c.text);
    }
}

TEST_F(XcbClipboardTest, BrowserLinksGiveTheirUrlsWithoutTitles) {
    // Addresses and titles take turns, one per line, so four lines give two URLs.
    const QString links = QStringLiteral(
        "https://example.org/a.png\nA picture\nfile:///tmp/b%20c.png\nB, the local one\n");
    // Without a mark the reader has to take the bytes as little-endian; with one, the mark has to
    // decide.
    const std::pair<const char*, QByteArray> encodings[] = {
        {"UTF-16 without a byte order mark", QStringEncoder(QStringEncoder::Utf16LE).encode(links)},
        {"big-endian UTF-16 with a byte order mark",
         QStringEncoder(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom).encode(links)},
    };
    for (const auto& [name, bytes] : encodings) {
        SCOPED_TRACE(name);
        Owner owner(display, {{"UTF8_STRING", "https://example.org/a.png"},
                              {"text/x-moz-url", bytes}});
        ASSERT_TRUE(owner.owns());
        auto source = reader();
        ASSERT_NE(source, nullptr);
        BudgetedClipboard clipboard(*source, GENEROUS);

        EXPECT_EQ(clipboard.formats(), QStringList({"text/plain", "text/uri-list"}));
        EXPECT_EQ(clipboard.urls(), QList<QUrl>({QUrl("https://example.org/a.png"),
                                                 QUrl::fromLocalFile("/tmp/b c.png")}));
    }
}

TEST_F(XcbClipboardTest, LargePictureArrivesInPieces) {
    const QImage picture = noise(800, 600);
    const QByteArray png = png_of(picture);
    // Makes sure the picture really takes the INCR path; a smaller PNG would pass without testing
    // it.
    ASSERT_GT(png.size(), 4 * Owner::INCR_ABOVE);
    Owner owner(display, {{"image/png", png}});
    ASSERT_TRUE(owner.owns());
    auto source = reader();
    ASSERT_NE(source, nullptr);
    BudgetedClipboard clipboard(*source, GENEROUS);

    EXPECT_EQ(clipboard.data("image/png"), png);
    // The division rounds down and a last partial piece comes on top: 1,440,000 bytes would give
    // 21 here and 22 pieces.
    EXPECT_GE(owner.pieces(), png.size() / Owner::PIECE);
    EXPECT_EQ(clipboard.image().convertToFormat(QImage::Format_RGB32), picture);
}

TEST_F(XcbClipboardTest, OwnerThatDoesNotAnswerCostsOneBudget) {
    struct Case {
        const char* name;
        QSet<QByteArray> silent;
        bool silent_on_everything;
        QSet<QByteArray> refused;
        QStringList formats;
    };
    // In the second case TARGETS is answered, so the formats are known although their data never
    // comes. In the third the refusal arrives at once, but the direct request for text hangs, so
    // no format is reported.
    const Case cases[] = {
        {"never answers", {}, true, {}, {}},
        {"lists its formats, then hangs", {"image/png", "UTF8_STRING"}, false, {},
         {"text/plain", "image/png"}},
        {"refuses TARGETS, then hangs", {}, true, {"TARGETS"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner(display, {{"UTF8_STRING", "/tmp/a.png"}, {"image/png", png_of(noise(4, 4))}},
                    c.silent, c.silent_on_everything, c.refused);
        ASSERT_TRUE(owner.owns());
        auto source = reader();
        ASSERT_NE(source, nullptr);
        // Made anew for each case, so a budget spent by one does not carry over to the next.
        BudgetedClipboard clipboard(*source, 300ms);

        EXPECT_EQ(clipboard.formats(), c.formats);
        EXPECT_TRUE(clipboard.text().isEmpty());
        EXPECT_TRUE(clipboard.data("image/png").isEmpty());
        EXPECT_TRUE(clipboard.image().isNull());
        EXPECT_TRUE(clipboard.spent());
    }
}

TEST_F(XcbClipboardTest, OurOwnWindowIsAskedThroughQt) {
    Owner owner(display, {{"UTF8_STRING", "another program's text"}});
    ASSERT_TRUE(owner.owns());
    // The owner lives in this process but has its own connection, so the test names its window as
    // ours by hand.
    auto source = reader([&](std::uint32_t window) { return window == owner.window(); });
    ASSERT_NE(source, nullptr);
    BudgetedClipboard clipboard(*source, GENEROUS);

    EXPECT_EQ(clipboard.text(), QStringLiteral("our own title"));
}

// Needs no X server, so it runs outside the fixture and is not skipped with the others. An empty
// name stands for targets that describe the selection itself rather than offer data.
TEST(SelectionTargetNames, AreTheMimeTypesQtShows) {
    const std::pair<const char*, const char*> cases[] = {
        {"UTF8_STRING", "text/plain"},
        {"STRING", "text/plain"},
        {"text/plain;charset=utf-8", "text/plain"},
        {"image/png", "image/png"},
        {"x-special/gnome-copied-files", "x-special/gnome-copied-files"},
        {"text/x-moz-url", "text/uri-list"},
        {"TARGETS", ""},
        {"TIMESTAMP", ""},
    };
    for (const auto& [target, mime] : cases) {
        EXPECT_EQ(mime_type_of_selection_target(target), QString::fromLatin1(mime)) << target;
    }
}

}  // namespace
