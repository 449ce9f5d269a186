#pragma once

// The X11 clipboard read over a connection of our own, so that every question waits at most
// until its deadline: Qt's clipboard waits up to 5 s for an owner's answer whatever we need.
// Linux only.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clipboard.h"

// Reads the CLIPBOARD selection of `display` (nullptr: $DISPLAY) through a connection and an
// unmapped window of its own. While the owner is a window of this process (`is_ours` tells,
// given the owner window; empty: a window of Qt's own X connection, or Qt owning the
// clipboard), questions go to `own`, since our GUI thread could not answer a question it is
// waiting on. Null when the connection does not open.
std::unique_ptr<ClipboardSource> make_xcb_clipboard_source(
    const char* display, std::unique_ptr<ClipboardSource> own,
    std::function<bool(std::uint32_t owner_window)> is_ours = {});

// The MIME type Qt shows for an X selection target ("" for targets that name no content, such
// as TARGETS or TIMESTAMP).
QString mime_type_of_selection_target(const QByteArray& target);
