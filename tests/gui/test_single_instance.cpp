/*
 * Tests the hand-over of files from a second program start to the window already running, over a
 * local socket. Real InstanceServer objects listen on this thread, while a short-lived worker
 * thread plays the second process, either through si::hand_over or by writing raw bytes. Servers
 * depend on this thread's event loop, so exchanges that need an answer go through
 * run_beside_event_loop. A server may accept files before attach gives it a window, so the tests
 * wait for the image list separately from the sender's result. The last two tests check the
 * message format and the server name without any socket.
 */
#include <gtest/gtest.h>

// libvips (through GLib) must come before Qt, whose "signals" macro breaks GLib headers.
// clang-format off
#include "tests/core/fixtures.h"
// clang-format on

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtEndian>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "intake/image_list.h"
#include "recording_dialogs.h"

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace fx = pictorelle::testing;
namespace si = single_instance;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Runs `work` on a thread of its own, as another process would, while this thread's event loop
// serves the window. False when it did not end within the limit.
bool run_beside_event_loop(const std::function<void()>& work) {
    // Written by the worker and polled by this thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    // Waiting this way keeps handling events, which lets the server answer the worker. A plain
    // join here would stop the event loop while the worker waits for that answer.
    const bool ended = QTest::qWaitFor([&] { return done.load(); }, 30000);
    // Joined even after the limit has passed, because the worker refers to locals of this function
    // and its callers. The limit therefore doesn't interrupt `work`, which needs time limits of
    // its own to end.
    thread.join();
    return ended;
}

// What a second start does: hands `files` from `working_dir` to the server on `name`.
si::HandOver second_start(const QString& name, const QStringList& arguments,
                          const QString& working_dir) {
    // Reading it after the wait needs no lock: the worker has been joined by then, even when the
    // time limit was missed.
    si::HandOver result = si::HandOver::Failed;
    EXPECT_TRUE(run_beside_event_loop([&] {
        result = si::hand_over(name, local_paths_from_arguments(arguments), working_dir);
    }));
    return result;
}

// Sends raw bytes and returns the one-byte answer (0 when none is awaited or none came).
char send_raw(const QString& name, const QByteArray& bytes, bool await_answer = true) {
    char answer = 0;
    EXPECT_TRUE(run_beside_event_loop([&] {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(5000)) return;
        socket.write(bytes);
        // The worker thread runs no event loop, so these blocking waits are what push the bytes
        // out. The loop ends early if a wait fails, for instance because the server closed the
        // connection.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
        }
        // Returning destroys the socket, so the server sees the connection end without the sender
        // having read an answer.
        if (!await_answer) return;
        // The answer may already have been buffered during the write loop. Waiting only for new
        // data would then run into the limit, so the buffer is looked at first.
        if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(10000)) {
            socket.getChar(&answer);
        }
    }));
    return answer;
}

// Puts the body's length in front as four big-endian bytes: "{}" becomes 00 00 00 02 7b 7d. An
// empty body gives just four zero bytes.
QByteArray framed(const QByteArray& body) {
    QByteArray bytes(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), bytes.data());
    return bytes + body;
}

// Gives each test a socket path in a temporary folder of its own, so tests don't meet each other's
// servers or that of a running program.
class SingleInstance : public ::testing::Test {
  protected:
    QTemporaryDir sockets;
    // Built from `sockets`, which must stay declared above it because members are initialised in
    // declaration order.
    QString name = QDir(sockets.path()).filePath(QStringLiteral("pictorelle.sock"));
};

TEST_F(SingleInstance, SecondStartsFilesReachTheRunningWindowWhichComesToTheFront) {
    fx::TempDir temp;
    std::filesystem::create_directory(temp.path("sub dir"));
    const std::string later = fx::write_image(temp.path("later.jpg"), 8, 6);
    const std::string earlier = fx::write_image(temp.path("sub dir/earlier photo.png"), 8, 6);
    const std::string url_named = fx::write_image(temp.path("url.webp"), 8, 6);
    // The times run against the order in which the files are sent (later, earlier, url_named). The
    // expected list, earlier, url_named, later, can then only come from sorting by time, not from
    // arrival order.
    fx::set_mtime(later, 1'700'000'000.0);
    fx::set_mtime(earlier, 1'600'000'000.0);
    fx::set_mtime(url_named, 1'650'000'000.0);

    MainWindow window;
    auto log = record_dialogs(window);
    InstanceServer server;
    ASSERT_TRUE(server.listen(name));
    server.attach(&window);
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());

    // The relative path is the sender's: this process's own folder is elsewhere.
    ASSERT_NE(QDir::currentPath(), q(temp.dir().string()));
    EXPECT_EQ(second_start(name,
                           {q(later), "sub dir/earlier photo.png",
                            QUrl::fromLocalFile(q(url_named)).toString(), "notes.txt"},
                           q(temp.dir().string())),
              si::HandOver::Delivered);
    // Delivered tells only that the server took the message, so the list gets time to fill. Three
    // of the four names count: notes.txt was never created and is left out without a warning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.image_list().files().size() == 3; }, 10000));
    EXPECT_EQ(window.image_list().files(), QStringList({q(earlier), q(url_named), q(later)}));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(log->warnings.empty());

    // A start without files only brings the window forward; the list stays as it is.
    window.showMinimized();
    // The list doesn't change in this case, so the signal is what shows that the message has been
    // handled.
    int applied = 0;
    QObject::connect(&server, &InstanceServer::message_applied, [&applied] { ++applied; });
    EXPECT_EQ(second_start(name, {}, QDir::currentPath()), si::HandOver::Delivered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 1; }, 10000));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(window.image_list().files().size(), 3);
}

TEST_F(SingleInstance, FilesThatArriveBeforeTheWindowWaitForIt) {
    fx::TempDir temp;
    const std::string a = fx::write_image(temp.path("a.jpg"), 8, 6);
    InstanceServer server;
    ASSERT_TRUE(server.listen(name));
    // Delivered is expected although no window is attached yet: the server answers on its own and
    // keeps the files until attach.
    EXPECT_EQ(second_start(name, {"a.jpg"}, q(temp.dir().string())), si::HandOver::Delivered);

    MainWindow window;
    auto log = record_dialogs(window);
    server.attach(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.image_list().count() == 1; }, 10000));
    EXPECT_EQ(window.image_list().files(), QStringList({q(a)}));
}

TEST_F(SingleInstance, NoListenerMeansNoRunningWindowAndALiveOneKeepsItsName) {
    // Called directly on this thread, which is fine here because no server in this process has to
    // answer.
    EXPECT_EQ(si::hand_over(name, {}, QDir::currentPath()), si::HandOver::NoRunningWindow);

    InstanceServer first;
    ASSERT_TRUE(first.listen(name));
    // A second listener on the same name gives way and leaves the first one reachable.
    InstanceServer second;
    EXPECT_FALSE(second.listen(name));
    // The failed listen must not delete the socket file as if it were a leftover, since later
    // starts find the first server through it.
    EXPECT_TRUE(QFileInfo::exists(name));
    MainWindow window;
    first.attach(&window);
    EXPECT_EQ(second_start(name, {}, QDir::currentPath()), si::HandOver::Delivered);
}

// After its window closed a process may take a while to end; a start meanwhile opens its own
// window instead of handing its files to one that no longer answers.
TEST_F(SingleInstance, ClosedInstanceFreesItsNameAtOnce) {
    InstanceServer ending;
    ASSERT_TRUE(ending.listen(name));
    ending.close();
    // `ending` stays alive until the test ends, so it is close, not the destructor, that has to
    // free the name.
    EXPECT_FALSE(ending.is_listening());
    // Asked without this thread's event loop turning, as the ending process would leave it.
    EXPECT_EQ(si::hand_over(name, {}, QDir::currentPath(), 3000), si::HandOver::NoRunningWindow);

    InstanceServer next;
    ASSERT_TRUE(next.listen(name));
    MainWindow window;
    next.attach(&window);
    EXPECT_EQ(second_start(name, {}, QDir::currentPath()), si::HandOver::Delivered);
}

#if defined(Q_OS_UNIX)
TEST_F(SingleInstance, SocketLeftByACrashedInstanceIsReplaced) {
    // What a killed instance leaves: a socket file that nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = name.toLocal8Bit();
    // Strictly less leaves room for a terminating zero, which the zero-initialised address already
    // supplies.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // Binding creates the socket file, and closing the descriptor doesn't remove it. As listen was
    // never called, a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(name));

    EXPECT_EQ(si::hand_over(name, {}, QDir::currentPath()), si::HandOver::NoRunningWindow);
    InstanceServer server;
    // A plain bind to an existing path fails, so listen has to clear the dead file first.
    ASSERT_TRUE(server.listen(name));

    fx::TempDir temp;
    const std::string a = fx::write_image(temp.path("a.jpg"), 8, 6);
    MainWindow window;
    auto log = record_dialogs(window);
    server.attach(&window);
    EXPECT_EQ(second_start(name, {q(a)}, QDir::currentPath()), si::HandOver::Delivered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.image_list().files().size() == 1; }, 10000));
}
#endif

TEST_F(SingleInstance, MalformedAndOversizedMessagesAreRefusedAndChangeNothing) {
    fx::TempDir temp;
    const std::string a = fx::write_image(temp.path("a.jpg"), 8, 6);
    const QString cwd = q(temp.dir().string());
    // Already quoted as a JSON string, so the cases below can place it in a list or use it bare.
    // The path is inserted without escaping and must contain no quote or backslash.
    const QByteArray file = QByteArray("\"") + q(a).toUtf8() + "\"";
    const QByteArray good = "{\"cwd\":\"" + cwd.toUtf8() + "\",\"files\":[" + file + "]}";

    MainWindow window;
    auto log = record_dialogs(window);
    InstanceServer server;
    ASSERT_TRUE(server.listen(name));
    server.attach(&window);
    int refused = 0;
    QObject::connect(&server, &InstanceServer::message_refused, [&refused] { ++refused; });

    // Announces one byte more than allowed, but only two bytes follow it. The refusal must
    // therefore come from the header alone, without waiting for a body that never arrives.
    QByteArray huge_header(4, '\0');
    qToBigEndian(static_cast<quint32>(si::MAX_MESSAGE_BYTES + 1), huge_header.data());
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"length above the bound", huge_header + "{}"},
        {"length zero", framed("")},
        {"not JSON", framed("\xff\xfe garbage")},
        {"a list, not an object", framed("[" + file + "]")},
        {"no folder", framed("{\"files\":[" + file + "]}")},
        {"relative folder", framed("{\"cwd\":\"some/where\",\"files\":[\"a.jpg\"]}")},
        {"files not a list", framed("{\"cwd\":\"" + cwd.toUtf8() + "\",\"files\":" + file + "}")},
        {"a file that is no text", framed("{\"cwd\":\"" + cwd.toUtf8() + "\",\"files\":[7]}")},
        {"an empty file name", framed("{\"cwd\":\"" + cwd.toUtf8() + "\",\"files\":[\"\"]}")},
        {"a NUL in a path",
         framed("{\"cwd\":\"" + cwd.toUtf8() + "\",\"files\":[\"a.jpg\\u0000.png\"]}")},
        {"bytes after the message", framed(good) + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing with the count before each case shows that one bad message raises the signal
        // exactly once.
        const int before = refused;
        EXPECT_EQ(send_raw(name, c.bytes), 'R');
        EXPECT_EQ(refused, before + 1);
    }
    // A sender that stops halfway adds nothing.
    send_raw(name, framed(good).left(10), false);
    // The cut message held the four length bytes and six bytes of the body. Neither it nor the
    // refused cases, several of which name the real image, may have left a file or a warning
    // behind.
    EXPECT_TRUE(window.image_list().files().isEmpty());
    EXPECT_TRUE(log->warnings.empty());

    // The window still takes a proper message afterwards.
    EXPECT_EQ(send_raw(name, framed(good)), 'A');
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.image_list().files().size() == 1; }, 10000));
    EXPECT_EQ(window.image_list().files(), QStringList({q(a)}));
}

TEST(SingleInstanceMessage, EncodedMessageDecodesToTheSameAndBoundsHold) {
    // The non-ASCII folder makes the byte count differ from the character count, and the length in
    // front has to count bytes.
    const si::Message message{"/home/ユーザー/写真", {"a b.jpg", "/abs/c.png", "../d.webp"}};
    const QByteArray bytes = si::encode_message(message);
    ASSERT_GT(bytes.size(), 4);
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData()), static_cast<quint32>(bytes.size() - 4));
    // decode_message takes the body alone, so the four length bytes are cut off first.
    const auto decoded = si::decode_message(bytes.mid(4));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->working_dir, message.working_dir);
    EXPECT_EQ(decoded->files, message.files);

    // One file more than the bound, each with a valid short name, so only the count can cause the
    // refusal.
    EXPECT_FALSE(si::decode_message(si::encode_message(
                                        {"/x", QStringList(si::MAX_FILES + 1, QStringLiteral("a"))})
                                        .mid(4))
                     .has_value());
    // A single file whose name is one character too long checks the path bound separately from the
    // file count.
    EXPECT_FALSE(
        si::decode_message(si::encode_message({"/x", {QString(si::MAX_PATH_CHARS + 1, 'a')}}).mid(4))
            .has_value());
}

TEST(SingleInstanceName, NameBelongsToTheUserAndItsSettingsStore) {
    const QString name = si::server_name();
    // Two starts find each other only if both work out the same name, so repeated calls must
    // agree.
    EXPECT_EQ(name, si::server_name());
#if defined(Q_OS_UNIX)
    EXPECT_TRUE(name.contains(QStringLiteral("pictorelle-%1-").arg(::getuid())));
    // In a folder only the user may enter.
    const QFileInfo folder(QFileInfo(name).absolutePath());
    EXPECT_EQ(folder.ownerId(), ::getuid());
    // The mask keeps only the group and other bits, and none may be set: mode 0700 passes, while
    // 0750 fails on group read and execute.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
#endif
    // Another config folder (another HOME) is another store, so another window.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so this flag
    // decides how to restore it.
    const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    QTemporaryDir other;
    qputenv("XDG_CONFIG_HOME", other.path().toLocal8Bit());
    const QString other_name = si::server_name();
    // The environment belongs to the whole process, so it is put back before the check below, or
    // later tests would use the temporary folder.
    if (had) {
        qputenv("XDG_CONFIG_HOME", saved);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
#if defined(Q_OS_LINUX)
    EXPECT_NE(other_name, name);
#endif
}

}  // namespace
