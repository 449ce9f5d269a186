// The main page: preview, image list, crop boxes and the row of flow boxes under the preview, laid
// out from the widgets of the parts, and the height alignment of the flow boxes.

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/main_window.h"
#include "convert/conversion.h"
#include "intake/folders.h"
#include "intake/image_list.h"
#include "preview/line_crop_view.h"
#include "preview/previews.h"
#include "preview/trimming.h"
#include "ui/themed_tool_tip.h"

namespace {

// Floor of the second grid row's height: _sync_action_box_heights takes the larger of it and what
// the boxes ask for, so a row that needs 90 px still gets 104.
constexpr int FLOW_ROW_MIN_HEIGHT = 104;
constexpr int MAIN_PREVIEW_MIN_HEIGHT = 300;
// Qt's default maximum size; setting it lifts a height cap put on a widget earlier.
constexpr int UNLIMITED = QWIDGETSIZE_MAX;

// Both limits are compared because setFixedHeight sets both. Leaving an unchanged height alone
// keeps the layouts from being invalidated, which could resize the lower panel and ask for yet
// another pass.
void set_fixed_height_if_changed(QWidget* widget, int height) {
    if (widget->minimumHeight() != height || widget->maximumHeight() != height) {
        widget->setFixedHeight(height);
    }
}

// With an owner the layout is installed on that widget. With nullptr it stands free and must be
// put into another layout, which then owns it, as happens to preview_column and right_column.
QVBoxLayout* vbox(QWidget* owner, int spacing, const QMargins& margins) {
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

}  // namespace

// Needs _page_stack and all the parts to exist already: the parts build their own boxes under the
// parent given here, and this method only places them.
QWidget* MainWindow::_build_main_page() {
    auto* page = new QWidget(_page_stack);
    page->setObjectName(QStringLiteral("main_page"));
    auto* page_layout = vbox(page, 4, QMargins(0, 0, 0, 0));
    auto* columns = new QHBoxLayout();
    page_layout->addLayout(columns, 0);

    // ---- preview column ----
    auto* preview_column = vbox(nullptr, 1, QMargins(0, 0, 0, 0));
    LineCropView* preview = _previews->build_main_view(page);
    preview->setFrameShape(QFrame::NoFrame);
    // Low enough for the flow boxes below it on a 768 px high screen; it grows with the window.
    preview->setMinimumHeight(MAIN_PREVIEW_MIN_HEIGHT);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    preview_column->addWidget(preview, 1);

    _preview_lower_panel = new QWidget(page);
    _preview_lower_panel->setObjectName(QStringLiteral("previewLowerPanel"));
    _preview_lower_panel->setAutoFillBackground(true);
    // Maximum keeps the panel from growing past its size hint, so extra window height goes to the
    // preview, which has the stretch in this column.
    _preview_lower_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // A Show or Resize of this panel makes eventFilter request a height pass and refit the preview
    // image.
    _preview_lower_panel->installEventFilter(this);
    auto* lower_layout = vbox(_preview_lower_panel, 2, QMargins(0, 0, 0, 0));
    preview_column->addWidget(_preview_lower_panel, 0);
    columns->addLayout(preview_column, 3);

    // ---- right column: image list over the crop boxes ----
    auto* right_column = vbox(nullptr, 0, QMargins(0, 42, 0, 0));
    _right_splitter = new QSplitter(Qt::Vertical, page);
    _right_splitter->setObjectName(QStringLiteral("right_splitter"));
    _right_splitter->setChildrenCollapsible(false);
    _right_splitter->addWidget(_images->build_file_list_box(_right_splitter));

    auto* trim_panel = new QWidget(_right_splitter);
    trim_panel->setObjectName(QStringLiteral("trim_panel"));
    auto* trim_panel_layout = vbox(trim_panel, 3, QMargins(0, 0, 0, 0));
    trim_panel_layout->addWidget(_trimming->build_crop_box(trim_panel));
    _right_splitter->addWidget(trim_panel);
    _right_splitter->setStretchFactor(0, 3);
    _right_splitter->setStretchFactor(1, 1);
    // QSplitter treats these as shares when they do not add up to its height: 490 of 660 gives the
    // list about 74 % at the start. Later growth is divided 3 to 1 by the stretch factors.
    _right_splitter->setSizes({490, 170});
    right_column->addWidget(_right_splitter);
    columns->addLayout(right_column, 1);

    // ---- action grid under the preview ----
    _action_grid = new QGridLayout();
    _action_grid->setContentsMargins(0, 0, 0, 0);
    _action_grid->setHorizontalSpacing(8);
    _action_grid->setVerticalSpacing(1);
    // The three box columns share the width evenly and the arrow columns keep their own 16 px. A
    // panel 664 px wide loses 32 px to arrows and 32 px to the four gaps, leaving 200 px for each
    // box, if their minimum widths allow it.
    const int column_stretches[] = {4, 0, 4, 0, 4};
    for (int column = 0; column < 5; ++column) {
        _action_grid->setColumnStretch(column, column_stretches[column]);
    }
    _action_grid->setRowStretch(0, 0);
    _action_grid->setRowStretch(1, 1);
    lower_layout->addLayout(_action_grid);

    QGroupBox* output_box = _conversion->build_output_box(_preview_lower_panel);
    _register_flow_box(output_box);
    // Has to follow _register_flow_box, which sets the vertical policy to Maximum and would undo
    // this one. The same holds for the convert box below.
    output_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Spans columns 0 to 3, over the input box, the trim column and both arrows; column 4 is left
    // to the convert box, which runs through both rows.
    _action_grid->addWidget(output_box, 0, 0, 1, 4, Qt::AlignTop);

    _input_box = _folders->build_input_box(_preview_lower_panel);
    _register_flow_box(_input_box);
    _action_grid->addWidget(_input_box, 1, 0, Qt::AlignTop);

    int arrow_number = 1;
    // The counter is captured by reference, so the two calls name their labels lbl_flow_arrow_1
    // and lbl_flow_arrow_2.
    const auto make_arrow = [this, &arrow_number] {
        auto* arrow = new QLabel(QStringLiteral("→"), _preview_lower_panel);
        arrow->setObjectName(QStringLiteral("lbl_flow_arrow_%1").arg(arrow_number++));
        arrow->setProperty("flowArrow", true);
        arrow->setAlignment(Qt::AlignCenter);
        arrow->setFixedWidth(16);
        return arrow;
    };
    _action_grid->addWidget(make_arrow(), 1, 1);

    QWidget* trim_column = _trimming->build_trim_column(_preview_lower_panel);
    // Asked for only after build_trim_column, because _register_flow_box dereferences what it is
    // given.
    _register_flow_box(_trimming->trim_action_box());
    _action_grid->addWidget(trim_column, 1, 2, Qt::AlignTop);

    _action_grid->addWidget(make_arrow(), 1, 3);

    QGroupBox* convert_box = _conversion->build_convert_box(_preview_lower_panel);
    _register_flow_box(convert_box);
    convert_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    _action_grid->addWidget(convert_box, 0, 4, 2, 1);

    // Every tooltip of the program goes through the window, which shows it in the themed popup.
    if (_custom_tooltip_popup == nullptr) {
        _custom_tooltip_popup = new ThemedToolTip();
        ThemedToolTip* popup = _custom_tooltip_popup;
        // The popup has no parent, so its life is tied to the window here. With the popup as
        // context object the connection vanishes if the popup goes first, and it is not deleted
        // twice.
        connect(this, &QObject::destroyed, popup, [popup] { delete popup; });
    }
    // From here on eventFilter sees the events of every object in the main thread, even while the
    // constructor is still running. The destructor takes the filter off again.
    QApplication::instance()->installEventFilter(this);

    _request_action_box_height_sync();
    return page;
}

// The boxes of the work flow, styled alike.
void MainWindow::_register_flow_box(QGroupBox* box) {
    box->setProperty("flowBox", true);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// ---- height synchronisation of the flow boxes ----

void MainWindow::_request_action_box_height_sync() {
    // Requests made in the same turn of the event loop end in one pass, which runs once control is
    // back in the loop.
    if (_action_box_height_sync_pending) {
        return;
    }
    _action_box_height_sync_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pass, so a request that the pass itself brings about is queued and
        // not lost. The chain ends when the heights no longer change.
        _action_box_height_sync_pending = false;
        _sync_action_box_heights();
    });
}

void MainWindow::_sync_action_box_heights() {
    QGroupBox* output_box = _conversion->output_box();
    QGroupBox* convert_box = _conversion->convert_box();
    QWidget* trim_column = _trimming->trim_column();
    QGroupBox* trim_action_box = _trimming->trim_action_box();
    QWidget* trim_info_panel = _trimming->trim_info_panel();
    if (_syncing_action_box_heights || output_box == nullptr || _input_box == nullptr ||
        trim_action_box == nullptr || convert_box == nullptr) {
        return;
    }
    // The changes below resize the lower panel, whose resize asks for another pass.
    _syncing_action_box_heights = true;

    // Row 0 takes the output box's compact height, row 1 one height shared by the input box and
    // the trim column, and the convert box only a minimum.
    const int output_height = _conversion->output_box_compact_height();
    const int convert_height = std::max(convert_box->minimumSizeHint().height(),
                                        _conversion->convert_box_minimum_height());
    set_fixed_height_if_changed(output_box, output_height);

    QWidget* input_path_panel = _input_box->findChild<QWidget*>(QStringLiteral("inputPathPanel"));
    // Old limits on the inner panels would enter the size hints read next, and the row could not
    // shrink again after its content did.
    for (QWidget* panel : {input_path_panel, trim_info_panel}) {
        if (panel == nullptr) continue;
        panel->setMinimumHeight(0);
        panel->setMaximumHeight(UNLIMITED);
    }
    // The tallest need wins: with an input box of 120, an action box of 70 over an info panel of
    // 60, and a column hint of 126, the row becomes 130.
    const int row_height =
        std::max({FLOW_ROW_MIN_HEIGHT, _input_box->sizeHint().height(),
                  trim_action_box->sizeHint().height() + trim_info_panel->sizeHint().height(),
                  trim_column->sizeHint().height()});
    set_fixed_height_if_changed(_input_box, row_height);
    set_fixed_height_if_changed(trim_column, row_height);

    if (convert_box->minimumHeight() != convert_height) {
        convert_box->setMinimumHeight(convert_height);
    }
    // Without a cap the convert box can stretch over both rows, unlike its neighbours, whose
    // heights are fixed.
    convert_box->setMaximumHeight(UNLIMITED);

    if (_action_grid->rowMinimumHeight(0) != output_height) {
        _action_grid->setRowMinimumHeight(0, output_height);
    }
    if (_action_grid->rowMinimumHeight(1) != row_height) {
        _action_grid->setRowMinimumHeight(1, row_height);
    }
    _action_grid->setRowStretch(0, 0);
    _action_grid->setRowStretch(1, 1);

    _conversion->sync_information_box_height();
    _syncing_action_box_heights = false;
}
