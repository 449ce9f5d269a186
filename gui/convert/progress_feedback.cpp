// What the user sees of a run while it works and when it ends: the count on the convert button
// with its overlay and sweeps, the wait cursor, and the summary in the information box. The run
// itself works on other threads; these only draw what it reports.

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QVariant>
#include <algorithm>

#include "app/main_window.h"
#include "ui/busy_flow_button.h"

namespace {

QString progress_text(int current, int total) {
    return QStringLiteral("変換中 %1 / %2").arg(current).arg(total);
}

}  // namespace

void MainWindow::set_convert_busy(bool busy, int total) {
    _convert_busy = busy;
    btn_convert->setEnabled(has_valid_title() && !busy);
    const int shown_total = std::max(1, total);
    if (busy) {
        btn_convert->setProperty("flowThemeName", theme_name);
        btn_convert->set_flow_active(true, shown_total);
        btn_convert->set_flow_progress(0, shown_total);
        btn_convert->setText(progress_text(0, shown_total));
    } else {
        btn_convert->set_flow_active(false, 0);
        btn_convert->set_flow_progress(0, 0);
        btn_convert->setText(QStringLiteral("変換する"));
    }
    btn_convert->update();
    btn_convert->repaint();

    // One wait cursor per run: pushed when it starts, taken off exactly once when it ends.
    if (busy) {
        if (!_convert_cursor_pushed) {
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            _convert_cursor_pushed = true;
        }
    } else if (_convert_cursor_pushed) {
        QApplication::restoreOverrideCursor();
        _convert_cursor_pushed = false;
    }
}

void MainWindow::update_convert_progress(int current, int total) {
    if (_convert_busy) {
        const int shown_total = std::max(1, total);
        const int shown_current = std::clamp(current, 0, shown_total);
        btn_convert->setText(progress_text(shown_current, shown_total));
        if (shown_current > btn_convert->flow_current()) {
            btn_convert->play_flow_sweep(shown_current, shown_total);
        } else {
            btn_convert->set_flow_progress(shown_current, shown_total);
        }
        btn_convert->update();
        btn_convert->repaint();
    }
}

void MainWindow::reset_conversion_feedback() {
    if (lbl_result_summary == nullptr) {
        return;
    }
    lbl_result_summary->clear();
    lbl_result_summary->hide();
    lbl_result_summary->setFixedHeight(74);
    update_result_box_visibility();
}

void MainWindow::show_conversion_feedback(const QStringList& lines) {
    set_quality_estimate_text(QString());
    show_information_lines(lines);
}
