#pragma once

// Widget tests of anything that converts: the run works on other threads, so a test waits for its
// end the way the user does.

#include <QTest>

#include "app/main_window.h"
#include "convert/conversion.h"

// Starts the window's conversion run and waits, up to `timeout_ms`, for its end as the user sees
// it (busy state left, summary shown); false when it did not end in time.
inline bool convert_and_wait(MainWindow& window, int timeout_ms = 30000) {
    window.conversion().convert_all();
    return QTest::qWaitFor([&] { return !window.conversion().busy(); }, timeout_ms);
}
