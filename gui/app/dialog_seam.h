#pragma once

// Every modal box the window shows goes through this interface, so that widget tests can
// replace it and read exactly what the user would have been told, without blocking.

#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

class DialogSeam {
  public:
    virtual ~DialogSeam() = default;

    // A warning box with one OK button.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;

    // The exit question; true only when the user chose to quit.
    virtual bool confirm_exit(QWidget* parent) = 0;

    // The question whether to stop a running conversion; true only when the user chose to stop
    // (a seam without one lets the run go on).
    virtual bool confirm_cancel_run(QWidget* /*parent*/) { return false; }

    // A folder chooser starting at `start`; empty when cancelled (a seam without one cancels).
    virtual QString choose_directory(QWidget* /*parent*/, const QString& /*title*/,
                                     const QString& /*start*/) {
        return {};
    }

    // Shows a folder in the desktop's file manager; false when that could not be asked for
    // (a seam without one opens nothing).
    virtual bool open_folder(const QString& /*path*/) { return false; }

    // A file chooser opening in `dir`; an empty text when cancelled (all a seam without
    // choosers can answer).
    virtual QString open_file(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter) {
        (void)parent, (void)title, (void)dir, (void)filter;
        return QString();
    }
};

// The boxes as the window's parts use them: the seam in force (tests replace it) and the window
// the boxes sit over.
class Dialogs {
  public:
    explicit Dialogs(std::unique_ptr<DialogSeam> seam) : _seam(std::move(seam)) {}

    DialogSeam& seam() const { return *_seam; }
    // Nothing for no seam: there is always one.
    void replace(std::unique_ptr<DialogSeam> seam) {
        if (seam) _seam = std::move(seam);
    }
    QWidget* window() const { return _window; }
    void set_window(QWidget* window) { _window = window; }

    void warning(const QString& title, const QString& text) const {
        _seam->warning(_window, title, text);
    }

  private:
    std::unique_ptr<DialogSeam> _seam;
    QWidget* _window = nullptr;
};

// The real boxes.
class QtDialogSeam : public DialogSeam {
  public:
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    bool confirm_exit(QWidget* parent) override;
    bool confirm_cancel_run(QWidget* parent) override;
    QString choose_directory(QWidget* parent, const QString& title, const QString& start) override;
    bool open_folder(const QString& path) override;
    QString open_file(QWidget* parent, const QString& title, const QString& dir,
                      const QString& filter) override;
};

inline const QString EXIT_CONFIRM_TITLE = QStringLiteral("終了確認");
inline const QString EXIT_CONFIRM_TEXT = QStringLiteral("終了してよろしいですか？");
inline const QString EXIT_CONFIRM_DETAIL =
    QStringLiteral("トリミングなどの未確定の作業内容は失われる場合があります。");
inline const QString EXIT_KEEP_EDITING = QStringLiteral("編集を続ける");
inline const QString EXIT_QUIT = QStringLiteral("終了する");

// The exit question box, not yet shown: "編集を続ける" (accept role, default and escape) and
// "終了する" (reject role). Exposed so its make-up can be checked without running it.
std::unique_ptr<QMessageBox> make_exit_confirmation_box(QWidget* parent);

inline const QString CANCEL_RUN_TITLE = QStringLiteral("変換の中止");
inline const QString CANCEL_RUN_TEXT = QStringLiteral("変換を中止しますか？");
inline const QString CANCEL_RUN_CONTINUE = QStringLiteral("続ける");
inline const QString CANCEL_RUN_STOP = QStringLiteral("中止する");
// The object name of the open stop question, so the window can close it when the run ends first.
inline const QString CANCEL_RUN_BOX_NAME = QStringLiteral("cancelRunQuestion");

// The stop question box, not yet shown: "続ける" (accept role, default and escape) and "中止する"
// (reject role).
std::unique_ptr<QMessageBox> make_cancel_run_box(QWidget* parent);
