/*
 * Shows the program's message boxes and file dialogs through Qt and turns the user's answers into
 * plain return values. The two confirmations are each built by a separate function, which returns
 * the box unshown and owned by the caller; the matching method runs it modally and reads which
 * button was clicked. In both boxes the reject role marks the button that goes through with
 * quitting or stopping, so a true result means the user chose that.
 */
#include "app/dialog_seam.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/folders.h"

void QtDialogSeam::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

std::unique_ptr<QMessageBox> make_exit_confirmation_box(QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, EXIT_CONFIRM_TITLE,
                                             EXIT_CONFIRM_TEXT, QMessageBox::NoButton, parent);
    box->setInformativeText(EXIT_CONFIRM_DETAIL);
    QPushButton* keep = box->addButton(EXIT_KEEP_EDITING, QMessageBox::AcceptRole);
    box->addButton(EXIT_QUIT, QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    // Needed because Qt would otherwise take the only button with the reject role as the escape
    // button, and Escape would then quit.
    box->setEscapeButton(keep);
    return box;
}

bool QtDialogSeam::confirm_exit(QWidget* parent) {
    const auto box = make_exit_confirmation_box(parent);
    box->exec();
    // Escape, the title-bar close button and "編集を続ける" all mean: stay.
    QAbstractButton* clicked = box->clickedButton();
    // No clicked button counts as staying. The role is enough to identify the answer, because just
    // one button in the box carries it.
    return clicked != nullptr && box->buttonRole(clicked) == QMessageBox::RejectRole;
}

std::unique_ptr<QMessageBox> make_cancel_run_box(QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, CANCEL_RUN_TITLE,
                                             CANCEL_RUN_TEXT, QMessageBox::NoButton, parent);
    box->setObjectName(CANCEL_RUN_BOX_NAME);
    QPushButton* keep = box->addButton(CANCEL_RUN_CONTINUE, QMessageBox::AcceptRole);
    box->addButton(CANCEL_RUN_STOP, QMessageBox::RejectRole);
    // A stray Enter or Escape must never throw away the rest of a run.
    box->setDefaultButton(keep);
    // Set explicitly for the same reason as in the exit box: the stop button holds the only reject
    // role.
    box->setEscapeButton(keep);
    return box;
}

bool QtDialogSeam::confirm_cancel_run(QWidget* parent) {
    const auto box = make_cancel_run_box(parent);
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    // True means stop the run; continuing, Escape or no clicked button gives false.
    return clicked != nullptr && box->buttonRole(clicked) == QMessageBox::RejectRole;
}

QString QtDialogSeam::choose_directory(QWidget* parent, const QString& title,
                                       const QString& start) {
    // Cancelling the dialog gives an empty string, so callers must test for that before using the
    // path.
    return QFileDialog::getExistingDirectory(parent, title, start);
}

bool QtDialogSeam::open_folder(const QString& path) {
    return open_folder_in_file_manager(path);
}

QString QtDialogSeam::open_file(QWidget* parent, const QString& title, const QString& dir,
                                const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}
