#pragma once

class MainWindow;

// While trimming, lays the stamps out again for the rectangle being drawn, a moment after the
// last change of it, so the editing view shows them where the output will carry them.
void schedule_trim_stamp_overlay_refresh(MainWindow& window);
