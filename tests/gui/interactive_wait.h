#pragma once

// Previews and the size estimate arrive from the window's background pool: tests let the event
// loop run until everything asked for has been delivered (or dropped as stale), with a generous
// limit for a busy machine. Never a fixed wait.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include "app/main_window.h"
#include "event_drain.h"
#include "convert/interactive_work.h"
#include "preview/previews.h"
#include "stamp/stamps.h"

inline bool interactive_work_busy(MainWindow& window) {
    return window.interactive_work().in_flight() > 0 || window.previews().countdown_pending();
}

// Waits at least `ms`, then until the window's pending stamp and preview countdowns have run: on
// a busy machine one slow event can use up a fixed wait before a due timer gets its turn.
inline void settle(MainWindow& window, int ms = 200) {
    const auto busy = [&] {
        return window.stamps().change_pending() || window.previews().countdown_pending();
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms || (busy() && clock.elapsed() < ms + 10000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// True when the window came to rest within the limit: nothing underway, and nothing started by
// the events that ran last.
inline bool wait_for_interactive_work(MainWindow& window, int limit_ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limit_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!interactive_work_busy(window)) {
            QCoreApplication::processEvents();
            if (!interactive_work_busy(window)) return true;
        }
        QThread::msleep(1);
    }
    return false;
}

// Delivers the results underway and nothing else: no timer and no other posted event runs, so a
// test can look at what a result left behind before the view acts on it.
inline bool deliver_interactive_work(MainWindow& window, int limit_ms = 30000) {
    QElapsedTimer clock;
    clock.start();
    InteractiveWork& work = window.interactive_work();
    while (work.in_flight() > 0 && clock.elapsed() < limit_ms) {
        QCoreApplication::sendPostedEvents(&work, QEvent::MetaCall);
        QThread::msleep(1);
    }
    return work.in_flight() == 0;
}

// settle, then until the pictures asked for meanwhile have arrived from the background pool.
inline void settle_pictures(MainWindow& window, int ms = 200) {
    settle(window, ms);
    ASSERT_TRUE(wait_for_interactive_work(window));
    drain_events();
}
