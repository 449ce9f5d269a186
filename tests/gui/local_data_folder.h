#pragma once

// The program's local data folder (and so the folder of pasted pictures) pointed at a test's own
// folder while the object lives. The test main makes LOCALAPPDATA before any thread starts, so
// this only ever replaces its value.

#include <QByteArray>
#include <string>

class LocalDataFolder {
  public:
    explicit LocalDataFolder(const std::string& path) : _old(qgetenv("LOCALAPPDATA")) {
        qputenv("LOCALAPPDATA", QByteArray::fromStdString(path));
    }
    ~LocalDataFolder() {
        if (_old.isEmpty()) {
            qunsetenv("LOCALAPPDATA");
        } else {
            qputenv("LOCALAPPDATA", _old);
        }
    }
    LocalDataFolder(const LocalDataFolder&) = delete;
    LocalDataFolder& operator=(const LocalDataFolder&) = delete;

  private:
    QByteArray _old;
};
