#pragma once

// One window per user and settings store. The first start listens on a local socket; a later
// start ("Open with" while the window is up) hands its files to that window and ends before it
// builds a window of its own or opens the settings store. The running window adds the files as a
// drop of them would and comes to the front.
//
// The message is a 4-byte big-endian length and that many bytes of UTF-8 JSON:
//   {"cwd": "/folder/the/start/ran/in", "files": ["a.jpg", "/abs/b.png", ...]}
// The receiver answers one byte: 'A' taken, 'R' refused. Anything malformed, too large or from
// another user is refused and changes nothing.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class MainWindow;
class QLocalServer;
class QLocalSocket;

namespace single_instance {

// Bounds of one message: far above what a command line can carry.
inline constexpr qint64 MAX_MESSAGE_BYTES = 4 * 1024 * 1024;
inline constexpr qsizetype MAX_FILES = 100000;
inline constexpr qsizetype MAX_PATH_CHARS = 32768;

// The socket's name for this user and settings store. On Unix it is a path in the user's runtime
// folder, which only the user can enter.
QString server_name();

struct Message {
    QString working_dir;
    QStringList files;
};

// The bytes of one message, length prefix included.
QByteArray encode_message(const Message& message);
// The message in `body` (without the length prefix), or nothing when it is not a valid one: the
// folder must be an absolute path, every file a non-empty local path that resolves to an absolute
// one, no text may hold a NUL, and the bounds above hold.
std::optional<Message> decode_message(const QByteArray& body);

enum class HandOver {
    NoRunningWindow,  // nobody listens (a crashed instance's socket counts as nobody)
    Delivered,        // the running window took the files
    Failed,           // a window runs but did not take the files (refused, or no answer)
};

// Sends `files` (as given on the command line, after file URLs became paths) and `working_dir`
// to the window listening on `name`. Blocking; runs before any window exists.
HandOver hand_over(const QString& name, const QStringList& files, const QString& working_dir,
                   int timeout_ms = 10000);

}  // namespace single_instance

// The running window's end: listens for later starts and adds what they send to the window.
class InstanceServer : public QObject {
    Q_OBJECT

  public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    // Starts listening on `name`, reachable by this user only. A socket left by a crashed
    // instance is removed first; false when another instance answers on it (or listening fails).
    bool listen(const QString& name);
    bool is_listening() const;
    // Stops answering and frees the name, so that a later start opens its own window at once
    // while this one winds down (the last images of a stopped run may still be finishing).
    void close();

    // The window that takes the files. Messages that arrive before it is set wait for it.
    void attach(MainWindow* window);

  Q_SIGNALS:
    // After the files of one message went to the window (tests wait on it too).
    void message_applied();
    // A connection was refused (malformed, too large, another user's).
    void message_refused();

  private:
    void accept_pending();
    void read_from(QLocalSocket* socket);
    void refuse(QLocalSocket* socket);
    void apply_waiting();

    QLocalServer* _server = nullptr;
    QPointer<MainWindow> _window;
    QList<single_instance::Message> _waiting;
};
