#include "app/single_instance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include "app/command_line.h"
#include "app/main_window.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#endif
#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace single_instance {

namespace {

constexpr char ACCEPTED = 'A';
constexpr char REFUSED = 'R';
// A connection that sends nothing whole in this time is dropped, so it cannot hold a slot.
constexpr int IDLE_LIMIT_MS = 10000;
// Connections handled at once; more are closed at once.
constexpr int MAX_CONNECTIONS = 8;
// Longest Unix socket path (sun_path holds 108 bytes with its NUL on Linux, 104 elsewhere).
constexpr qsizetype MAX_SOCKET_PATH = 100;

QString user_key() {
#if defined(Q_OS_UNIX)
    return QString::number(::getuid());
#else
    QString name = qEnvironmentVariable("USERNAME");
    QString key;
    for (const QChar c : name) {
        key.append(c.isLetterOrNumber() ? c : QLatin1Char('_'));
    }
    return key.isEmpty() ? QStringLiteral("user") : key;
#endif
}

// True when the process at the other end of `socket` runs as this user. The socket's folder
// already keeps other users out; this holds even where it could not be used.
bool peer_is_this_user(const QLocalSocket& socket) {
#if defined(Q_OS_LINUX)
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    const auto fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        return false;
    }
    return cred.uid == ::getuid();
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    const auto fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getpeereid(fd, &uid, &gid) != 0) {
        return false;
    }
    return uid == ::getuid();
#else
    // Windows: the pipe's access list (UserAccessOption) admits this user only.
    Q_UNUSED(socket);
    return true;
#endif
}

bool holds_nul(const QString& text) {
    return text.contains(QChar(u'\0'));
}

}  // namespace

QString server_name() {
    // One window per settings store: a second HOME (or config folder) is a separate program.
    const QString store = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QByteArray digest =
        QCryptographicHash::hash(store.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    const QString base = QStringLiteral("pictorelle-%1-%2").arg(user_key(), QLatin1String(digest));
#if defined(Q_OS_UNIX)
    // Qt makes sure the runtime folder belongs to the user and is closed to everyone else.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        const QString path = QDir(runtime).filePath(base + QStringLiteral(".sock"));
        if (path.toUtf8().size() <= MAX_SOCKET_PATH) {
            return path;
        }
    }
#endif
    return base;
}

QByteArray encode_message(const Message& message) {
    QJsonObject object;
    object.insert(QStringLiteral("cwd"), message.working_dir);
    object.insert(QStringLiteral("files"), QJsonArray::fromStringList(message.files));
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray bytes(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), bytes.data());
    return bytes + body;
}

std::optional<Message> decode_message(const QByteArray& body) {
    if (body.isEmpty() || body.size() > MAX_MESSAGE_BYTES) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue cwd = object.value(QStringLiteral("cwd"));
    const QJsonValue files = object.value(QStringLiteral("files"));
    if (!cwd.isString() || !files.isArray()) {
        return std::nullopt;
    }
    Message message;
    message.working_dir = cwd.toString();
    if (message.working_dir.size() > MAX_PATH_CHARS || holds_nul(message.working_dir) ||
        !QDir::isAbsolutePath(message.working_dir)) {
        return std::nullopt;
    }
    const QJsonArray list = files.toArray();
    if (list.size() > MAX_FILES) {
        return std::nullopt;
    }
    const QDir base(message.working_dir);
    for (const QJsonValue& value : list) {
        if (!value.isString()) {
            return std::nullopt;
        }
        const QString file = value.toString();
        if (file.isEmpty() || file.size() > MAX_PATH_CHARS || holds_nul(file) ||
            !QDir::isAbsolutePath(base.absoluteFilePath(file))) {
            return std::nullopt;
        }
        message.files.append(file);
    }
    return message;
}

HandOver hand_over(const QString& name, const QStringList& files, const QString& working_dir,
                   int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeout_ms)) {
        // Nobody there, or a socket file left by a crashed instance.
        return HandOver::NoRunningWindow;
    }
    // Paths never go to a listener that runs as someone else.
    if (!peer_is_this_user(socket)) {
        socket.abort();
        return HandOver::Failed;
    }
#if defined(Q_OS_WIN)
    // Windows lets the running window come to the front only when the start in front allows it.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    const QByteArray bytes = encode_message({working_dir, files});
    if (bytes.size() - 4 > MAX_MESSAGE_BYTES) {
        socket.abort();
        return HandOver::Failed;
    }
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeout_ms)) {
            return HandOver::Failed;
        }
    }
    if (socket.bytesAvailable() < 1 && !socket.waitForReadyRead(timeout_ms)) {
        return HandOver::Failed;
    }
    char answer = 0;
    const bool answered = socket.getChar(&answer);
    socket.disconnectFromServer();
    return answered && answer == ACCEPTED ? HandOver::Delivered : HandOver::Failed;
}

}  // namespace single_instance

namespace {

// The window in front: restored when minimised (keeping maximised if it was), raised, focused.
void bring_to_front(MainWindow& window) {
    if (window.windowState().testFlag(Qt::WindowMinimized)) {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    }
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), _server(new QLocalServer(this)) {
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &InstanceServer::accept_pending);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString& name) {
    // Listening puts a fresh socket in place of whatever has the name, so a live instance is
    // looked for first: it keeps its name (one started at the same moment, say).
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return false;
    }
    // Nobody answers: what has the name is the socket file of an instance that crashed.
    QLocalServer::removeServer(name);
    return _server->listen(name);
}

bool InstanceServer::is_listening() const {
    return _server->isListening();
}

void InstanceServer::close() {
    _server->close();
    for (QLocalSocket* socket : findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->abort();
    }
    _window = nullptr;
}

void InstanceServer::attach(MainWindow* window) {
    _window = window;
    apply_waiting();
}

void InstanceServer::accept_pending() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        const auto open = findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size();
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (open >= single_instance::MAX_CONNECTIONS ||
            !single_instance::peer_is_this_user(*socket)) {
            refuse(socket);
            continue;
        }
        // A byte at a time or all at once: the message is read when whole.
        socket->setReadBufferSize(0);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_from(socket); });
        QTimer::singleShot(single_instance::IDLE_LIMIT_MS, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0) {
            read_from(socket);
        }
    }
}

void InstanceServer::read_from(QLocalSocket* socket) {
    if (socket->property("done").toBool()) {
        socket->readAll();
        return;
    }
    const qint64 available = socket->bytesAvailable();
    if (available < 4) {
        return;
    }
    QByteArray head(4, '\0');
    socket->peek(head.data(), 4);
    const quint32 length = qFromBigEndian<quint32>(head.constData());
    if (length == 0 || length > single_instance::MAX_MESSAGE_BYTES) {
        refuse(socket);
        return;
    }
    if (available < 4 + static_cast<qint64>(length)) {
        return;
    }
    if (available > 4 + static_cast<qint64>(length)) {
        // One message per connection: anything after it is not ours to guess at.
        refuse(socket);
        return;
    }
    socket->skip(4);
    const std::optional<single_instance::Message> message =
        single_instance::decode_message(socket->read(length));
    if (!message) {
        refuse(socket);
        return;
    }
    socket->setProperty("done", true);
    socket->putChar(single_instance::ACCEPTED);
    socket->flush();
    socket->disconnectFromServer();
    _waiting.append(*message);
    // Taken after this event, as a drop's files are: a warning box opened here would hold the
    // socket's signal.
    QTimer::singleShot(0, this, &InstanceServer::apply_waiting);
}

void InstanceServer::refuse(QLocalSocket* socket) {
    socket->setProperty("done", true);
    socket->putChar(single_instance::REFUSED);
    socket->flush();
    socket->disconnectFromServer();
    if (socket->state() == QLocalSocket::UnconnectedState) {
        socket->deleteLater();
    }
    Q_EMIT message_refused();
}

void InstanceServer::apply_waiting() {
    if (_window.isNull() || _waiting.isEmpty()) {
        return;
    }
    // A drop cannot reach the window while a box asks something; neither do these files.
    if (QApplication::activeModalWidget() != nullptr) {
        bring_to_front(*_window);
        QTimer::singleShot(250, this, &InstanceServer::apply_waiting);
        return;
    }
    const QList<single_instance::Message> messages = std::exchange(_waiting, {});
    bring_to_front(*_window);
    for (const single_instance::Message& message : messages) {
        open_files_from_arguments(*_window, message.files, message.working_dir);
        Q_EMIT message_applied();
    }
}
