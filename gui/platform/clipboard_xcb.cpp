#include "platform/clipboard_xcb.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = ClipboardSource::Deadline;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// More than any picture a paste takes; an owner offering more is not read.
constexpr std::size_t MAX_TRANSFER_BYTES = std::size_t{1} << 30;
// get_property's length in 32-bit units: everything the property holds.
constexpr std::uint32_t WHOLE_PROPERTY = 0x1fffffff;
// Properties the answers take turns in; an owner that is that many questions late is gone.
constexpr int QUESTION_PROPERTIES = 16;

// Picture formats in the order they are taken when several are offered.
const char* const IMAGE_TARGETS[] = {"image/png",  "image/bmp",  "image/x-bmp", "image/jpeg",
                                     "image/gif",  "image/webp", "image/tiff",  "image/x-portable-pixmap",
                                     "image/ppm"};

// The text targets, the best first.
const char* const TEXT_TARGETS[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                    "TEXT"};

// Browsers' link format: UTF-16 (or UTF-8) lines taking turns as a URL and its title.
constexpr const char* MOZ_URL_TARGET = "text/x-moz-url";

// The text of a browser's link format. UTF-16 shows in its byte order mark or, without one, in
// the zero byte of the first character; anything else is read as UTF-8.
QString moz_url_text(const QByteArray& bytes) {
    QString text;
    const auto first = bytes.size() > 1 ? static_cast<quint8>(bytes[0]) : 0;
    const auto second = bytes.size() > 1 ? static_cast<quint8>(bytes[1]) : 0;
    if ((first == 0xff && second == 0xfe) || (first == 0xfe && second == 0xff)) {
        text = QStringDecoder(QStringDecoder::Utf16).decode(bytes);
    } else if (first != 0 && second == 0) {
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes);
    } else if (first == 0 && second != 0) {
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(bytes);
    } else {
        text = QString::fromUtf8(bytes);
    }
    return text.remove(QChar(0));
}

// The URLs of a browser's link format: every other line, from the first; the titles between are
// left out.
QList<QUrl> moz_urls(const QByteArray& bytes) {
    QList<QUrl> urls;
    const QStringList lines = moz_url_text(bytes).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); i += 2) {
        const QString entry = lines[i].trimmed();
        if (!entry.isEmpty()) urls.append(QUrl(entry));
    }
    return urls;
}

bool owned_by_qt(std::uint32_t owner) {
    // Windows of Qt's own connection carry ids from its resource range.
    if (auto* x11 = qGuiApp != nullptr
                        ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                        : nullptr) {
        if (xcb_connection_t* qt = x11->connection()) {
            const xcb_setup_t* setup = xcb_get_setup(qt);
            if (setup != nullptr &&
                (owner & ~setup->resource_id_mask) == setup->resource_id_base) {
                return true;
            }
        }
    }
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard != nullptr && clipboard->ownsClipboard();
}

class XcbClipboardSource final : public ClipboardSource {
  public:
    XcbClipboardSource(xcb_connection_t* connection, xcb_window_t window,
                       std::unique_ptr<ClipboardSource> own,
                       std::function<bool(std::uint32_t)> is_ours)
        : _connection(connection),
          _window(window),
          _own(std::move(own)),
          _is_ours(is_ours ? std::move(is_ours) : owned_by_qt) {
        const char* names[] = {"CLIPBOARD", "TARGETS", "INCR", "PICTORELLE_CLIPBOARD"};
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i) {
            cookies[i] = xcb_intern_atom(_connection, 0, static_cast<std::uint16_t>(strlen(names[i])),
                                         names[i]);
        }
        xcb_atom_t* atoms[] = {&_clipboard, &_targets, &_incr, &_property};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            Reply<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(_connection, cookies[i], nullptr));
            *atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
    }

    ~XcbClipboardSource() override {
        xcb_destroy_window(_connection, _window);
        xcb_flush(_connection);
        xcb_disconnect(_connection);
    }

    bool usable() const {
        return !xcb_connection_has_error(_connection) && _clipboard != XCB_ATOM_NONE &&
               _targets != XCB_ATOM_NONE && _property != XCB_ATOM_NONE;
    }

    QStringList formats(Deadline deadline) override {
        const xcb_window_t owner = owner_window();
        if (owner == XCB_WINDOW_NONE) return {};
        if (_is_ours(owner)) return _own->formats(deadline);
        QStringList formats;
        for (const QByteArray& name : target_names(owner, deadline, true)) {
            const QString format = mime_type_of_selection_target(name);
            if (!format.isEmpty() && !formats.contains(format)) formats.append(format);
        }
        return formats;
    }

    QByteArray data(const QString& format, Deadline deadline) override {
        const xcb_window_t owner = owner_window();
        if (owner == XCB_WINDOW_NONE) return {};
        if (_is_ours(owner)) return _own->data(format, deadline);
        if (format == QLatin1String("text/plain")) return read_text(owner, deadline).toUtf8();
        const xcb_atom_t target = existing_atom(format.toLatin1());
        if (target == XCB_ATOM_NONE) return {};
        return ask(target, deadline).value_or(QByteArray());
    }

    QList<QUrl> urls(Deadline deadline) override {
        const xcb_window_t owner = owner_window();
        if (owner == XCB_WINDOW_NONE) return {};
        if (_is_ours(owner)) return _own->urls(deadline);
        const QList<QByteArray> offered = target_names(owner, deadline);
        if (!offered.contains("text/uri-list") && offered.contains(MOZ_URL_TARGET)) {
            const xcb_atom_t target = existing_atom(MOZ_URL_TARGET);
            if (target == XCB_ATOM_NONE) return {};
            return moz_urls(ask(target, deadline).value_or(QByteArray()));
        }
        const xcb_atom_t target = existing_atom("text/uri-list");
        if (target == XCB_ATOM_NONE) return {};
        QList<QUrl> urls;
        // One URL a line; lines starting with '#' are comments.
        const QList<QByteArray> lines = ask(target, deadline).value_or(QByteArray()).split('\n');
        for (const QByteArray& line : lines) {
            const QByteArray entry = line.trimmed();
            if (entry.isEmpty() || entry.startsWith('#')) continue;
            urls.append(QUrl::fromEncoded(entry));
        }
        return urls;
    }

    QString text(Deadline deadline) override {
        const xcb_window_t owner = owner_window();
        if (owner == XCB_WINDOW_NONE) return {};
        if (_is_ours(owner)) return _own->text(deadline);
        return read_text(owner, deadline);
    }

    QImage image(Deadline deadline) override {
        const xcb_window_t owner = owner_window();
        if (owner == XCB_WINDOW_NONE) return {};
        if (_is_ours(owner)) return _own->image(deadline);
        const QList<QByteArray> offered = target_names(owner, deadline);
        for (const char* name : IMAGE_TARGETS) {
            if (!offered.contains(QByteArray(name))) continue;
            const xcb_atom_t target = existing_atom(name);
            if (target == XCB_ATOM_NONE) continue;
            const std::optional<QByteArray> bytes = ask(target, deadline);
            // Refused: the next one is asked, while time is left.
            if (!bytes) continue;
            QImage image = QImage::fromData(*bytes);
            if (!image.isNull()) return image;
        }
        return {};
    }

  private:
    xcb_window_t owner_window() {
        Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
            _connection, xcb_get_selection_owner(_connection, _clipboard), nullptr));
        return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    }

    // The names of the owner's targets. The last answer is kept for the same owner, so that a
    // paste asking for the formats and then for a picture asks the owner once. An owner that
    // refuses TARGETS, or names nothing we know in it, is asked for its text directly.
    QList<QByteArray> target_names(xcb_window_t owner, Deadline deadline, bool fresh = false) {
        if (!fresh && _known_targets && _known_targets_owner == owner) return *_known_targets;
        _known_targets.reset();
        _probed_text.reset();
        QList<QByteArray> names = listed_targets(deadline);
        const bool usable = std::any_of(names.cbegin(), names.cend(), [](const QByteArray& name) {
            return !mime_type_of_selection_target(name).isEmpty();
        });
        if (!usable) names = probed_text_target(deadline);
        _known_targets = names;
        _known_targets_owner = owner;
        return names;
    }

    // The targets the owner's TARGETS answer lists; none when it refuses.
    QList<QByteArray> listed_targets(Deadline deadline) {
        const std::optional<QByteArray> bytes = ask(_targets, deadline);
        if (!bytes) return {};
        const auto* atoms = reinterpret_cast<const xcb_atom_t*>(bytes->constData());
        const std::size_t count = static_cast<std::size_t>(bytes->size()) / sizeof(xcb_atom_t);
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        cookies.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            cookies.push_back(xcb_get_atom_name(_connection, atoms[i]));
        }
        QList<QByteArray> names;
        for (const xcb_get_atom_name_cookie_t& cookie : cookies) {
            Reply<xcb_get_atom_name_reply_t> reply(
                xcb_get_atom_name_reply(_connection, cookie, nullptr));
            if (!reply) continue;
            names.append(QByteArray(xcb_get_atom_name_name(reply.get()),
                                    xcb_get_atom_name_name_length(reply.get())));
        }
        return names;
    }

    // The first text target the owner answers, asked in turn; its answer is kept for the read
    // that follows. Within the same deadline: an owner that let TARGETS run out is asked nothing.
    QList<QByteArray> probed_text_target(Deadline deadline) {
        for (const char* name : TEXT_TARGETS) {
            const xcb_atom_t target = existing_atom(name);
            if (target == XCB_ATOM_NONE) continue;
            std::optional<QByteArray> bytes = ask(target, deadline);
            if (!bytes) continue;
            _probed_text.emplace(name, std::move(*bytes));
            return {name};
        }
        return {};
    }

    QString read_text(xcb_window_t owner, Deadline deadline) {
        const QList<QByteArray> offered = target_names(owner, deadline);
        for (const char* name : TEXT_TARGETS) {
            if (!offered.contains(QByteArray(name))) continue;
            const xcb_atom_t target = existing_atom(name);
            if (target == XCB_ATOM_NONE) continue;
            const std::optional<QByteArray> bytes =
                _probed_text && _probed_text->first == name ? _probed_text->second
                                                            : ask(target, deadline);
            if (!bytes) continue;
            return qstrcmp(name, "STRING") == 0 ? QString::fromLatin1(*bytes)
                                                : QString::fromUtf8(*bytes);
        }
        return {};
    }

    // The atom of a name the server already knows; a name no program has used is offered by
    // none, and is not made.
    xcb_atom_t existing_atom(const QByteArray& name) {
        const auto found = _atoms.constFind(name);
        if (found != _atoms.cend()) return *found;
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            _connection,
            xcb_intern_atom(_connection, 1, static_cast<std::uint16_t>(name.size()),
                            name.constData()),
            nullptr));
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        if (atom != XCB_ATOM_NONE) _atoms.insert(name, atom);
        return atom;
    }

    // Waits for an event `accept` takes, dropping the others, until the deadline.
    template <typename Accept>
    bool wait_for(Accept&& accept, Deadline deadline) {
        const int fd = xcb_get_file_descriptor(_connection);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) {
                const bool taken = accept(event);
                std::free(event);
                if (taken) return true;
            }
            if (xcb_connection_has_error(_connection)) return false;
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            const auto left_ms =
                std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd watched{fd, POLLIN, 0};
            const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left_ms, 60000)));
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    // The property the next question's answer goes to, one of QUESTION_PROPERTIES in turn.
    xcb_atom_t question_property() {
        _question = (_question + 1) % QUESTION_PROPERTIES;
        const QByteArray name = "PICTORELLE_CLIPBOARD_" + QByteArray::number(_question);
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            _connection,
            xcb_intern_atom(_connection, 0, static_cast<std::uint16_t>(name.size()),
                            name.constData()),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // Takes the whole property off our window (deleting it); nullopt when there is none.
    std::optional<std::pair<xcb_atom_t, QByteArray>> take_property() {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            _connection,
            xcb_get_property(_connection, 1, _window, _property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             WHOLE_PROPERTY),
            nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
        const int length = xcb_get_property_value_length(reply.get());
        return std::make_pair(
            reply->type,
            QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length));
    }

    // Asks the owner for one target; nullopt when it refuses, fails or the deadline passes.
    std::optional<QByteArray> ask(xcb_atom_t target, Deadline deadline) {
        if (Clock::now() >= deadline || xcb_connection_has_error(_connection)) return std::nullopt;
        // A late answer to an earlier question is not taken for this one: its events are
        // dropped, and each question names a property of its own, so an owner still writing
        // the pieces of an earlier answer writes where nobody reads.
        while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) std::free(event);
        _property = question_property();
        if (_property == XCB_ATOM_NONE) return std::nullopt;
        xcb_delete_property(_connection, _window, _property);
        xcb_convert_selection(_connection, _window, _clipboard, target, _property,
                              XCB_CURRENT_TIME);
        xcb_flush(_connection);

        xcb_atom_t answered = XCB_ATOM_NONE;
        const bool notified = wait_for(
            [&](xcb_generic_event_t* event) {
                if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
                const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                if (notify->requestor != _window || notify->selection != _clipboard ||
                    notify->target != target) {
                    return false;
                }
                answered = notify->property;
                return true;
            },
            deadline);
        if (!notified || answered == XCB_ATOM_NONE) return std::nullopt;
        auto value = take_property();
        if (!value) return std::nullopt;
        if (value->first != _incr) return std::move(value->second);
        return read_increments(deadline);
    }

    // The rest of an INCR transfer: taking the INCR property asked for the first piece; each
    // piece is a new value of the property, and an empty one ends the transfer.
    std::optional<QByteArray> read_increments(Deadline deadline) {
        xcb_flush(_connection);
        QByteArray whole;
        for (;;) {
            const bool changed = wait_for(
                [&](xcb_generic_event_t* event) {
                    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                    const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    return notify->window == _window && notify->atom == _property &&
                           notify->state == XCB_PROPERTY_NEW_VALUE;
                },
                deadline);
            if (!changed) return std::nullopt;
            auto piece = take_property();
            xcb_flush(_connection);
            // Gone already: the notice of a value taken before.
            if (!piece) continue;
            if (piece->second.isEmpty()) return whole;
            if (static_cast<std::size_t>(whole.size() + piece->second.size()) > MAX_TRANSFER_BYTES) {
                return std::nullopt;
            }
            whole.append(piece->second);
        }
    }

    xcb_connection_t* _connection;
    xcb_window_t _window;
    std::unique_ptr<ClipboardSource> _own;
    std::function<bool(std::uint32_t)> _is_ours;
    xcb_atom_t _clipboard = XCB_ATOM_NONE;
    xcb_atom_t _targets = XCB_ATOM_NONE;
    xcb_atom_t _incr = XCB_ATOM_NONE;
    xcb_atom_t _property = XCB_ATOM_NONE;
    int _question = 0;
    QHash<QByteArray, xcb_atom_t> _atoms;
    std::optional<QList<QByteArray>> _known_targets;
    xcb_window_t _known_targets_owner = XCB_WINDOW_NONE;
    // The text answer of an owner that would not list its targets, with its target's name.
    std::optional<std::pair<QByteArray, QByteArray>> _probed_text;
};

}  // namespace

QString mime_type_of_selection_target(const QByteArray& target) {
    for (const char* text : TEXT_TARGETS) {
        if (target == text) return QStringLiteral("text/plain");
    }
    // Browsers' links are read as a URL list.
    if (target == MOZ_URL_TARGET) return QStringLiteral("text/uri-list");
    // MIME types name themselves; X's own names (TARGETS, TIMESTAMP, ...) name no content.
    if (target.contains('/')) return QString::fromLatin1(target);
    return {};
}

std::unique_ptr<ClipboardSource> make_xcb_clipboard_source(
    const char* display, std::unique_ptr<ClipboardSource> own,
    std::function<bool(std::uint32_t)> is_ours) {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen_number);
    if (connection == nullptr) return nullptr;
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0 || screens.data == nullptr) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_window_t window = xcb_generate_id(connection);
    // Never mapped; only its property changes are heard (the pieces of an INCR transfer).
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual,
                      XCB_CW_EVENT_MASK, &events);
    auto source = std::make_unique<XcbClipboardSource>(connection, window, std::move(own),
                                                       std::move(is_ours));
    if (!source->usable()) return nullptr;
    return source;
}
