#pragma once

// Adding reads the files' headers on a worker; the rows arrive through the event loop. Tests let
// the loop run until every add asked for has arrived.

#include <QTest>

#include "intake/image_list.h"

inline bool wait_for_adds(ImageList& images, int limit_ms = 30000) {
    return QTest::qWaitFor([&] { return !images.adding(); }, limit_ms);
}
