#pragma once

// A dialog seam for widget tests: records every box instead of showing it.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/dialog_seam.h"
#include "app/main_window.h"

struct RecordedBox {
    QString title;
    QString text;
};

class RecordingDialogs : public DialogSeam {
  public:
    struct Log {
        std::vector<RecordedBox> warnings;
        int exit_questions = 0;
        bool quit_answer = false;
        // Questions whether to stop a run, and the answer (true: "中止する"); `before_stop_answer`
        // runs while the question is open.
        int stop_questions = 0;
        bool stop_answer = false;
        std::function<void()> before_stop_answer;
        // Folder choosers asked for (title, start folder) and the folder each one answers.
        std::vector<std::pair<QString, QString>> folder_questions;
        QString chosen_folder;
        // Folders handed to the file manager, and whether the desktop could open them.
        std::vector<QString> opened_folders;
        bool open_folder_answer = true;
        // File choosers: what was asked, and the answer given (empty: cancelled).
        std::vector<RecordedBox> file_choosers;  // title, folder
        QString open_file_answer;
    };

    explicit RecordingDialogs(std::shared_ptr<Log> log) : _log(std::move(log)) {}

    void warning(QWidget*, const QString& title, const QString& text) override {
        _log->warnings.push_back({title, text});
    }
    bool confirm_exit(QWidget*) override {
        ++_log->exit_questions;
        return _log->quit_answer;
    }
    bool confirm_cancel_run(QWidget*) override {
        ++_log->stop_questions;
        if (_log->before_stop_answer) _log->before_stop_answer();
        return _log->stop_answer;
    }
    QString choose_directory(QWidget*, const QString& title, const QString& start) override {
        _log->folder_questions.emplace_back(title, start);
        return _log->chosen_folder;
    }
    bool open_folder(const QString& path) override {
        _log->opened_folders.push_back(path);
        return _log->open_folder_answer;
    }
    QString open_file(QWidget*, const QString& title, const QString& dir, const QString&) override {
        _log->file_choosers.push_back({title, dir});
        return _log->open_file_answer;
    }

  private:
    std::shared_ptr<Log> _log;
};

// Installs a recorder on the window and hands back its log.
inline std::shared_ptr<RecordingDialogs::Log> record_dialogs(MainWindow& window) {
    auto log = std::make_shared<RecordingDialogs::Log>();
    window.set_dialogs(std::make_unique<RecordingDialogs>(log));
    return log;
}
