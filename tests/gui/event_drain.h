#pragma once

// Lets the events already posted run (layout requests, queued calls, deferred deletes), a few
// rounds deep, without waiting for anything new.

#include <QCoreApplication>

inline void drain_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}
