#pragma once

#include <QLineEdit>
#include <functional>

class QChildEvent;
class QContextMenuEvent;
class QEnterEvent;
class QMouseEvent;
class QShowEvent;

// The output file name field. It reports whether the pointer is over it, counting its clear
// button as part of the field, so moving onto that button never flickers the hover look.
class StableHoverLineEdit : public QLineEdit {
    Q_OBJECT

  public:
    using HoverCallback = std::function<void(bool)>;

    explicit StableHoverLineEdit(QWidget* parent = nullptr, HoverCallback on_hover = {});

    void set_hover_callback(HoverCallback on_hover) { _on_hover = std::move(on_hover); }
    bool hover_active() const { return _hover_active; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // Children such as the clear button appear late; they are hooked at the next event-loop turn.
    void _queue_hook_children();
    void _hook_children();
    // Decides after the leave has settled, when the pointer may already be on a child.
    void _queue_hover_check();
    bool _pointer_inside() const;
    void _report(bool hovered);

    HoverCallback _on_hover;
    bool _hover_active = false;
    bool _hook_pending = false;
    bool _check_pending = false;
};
