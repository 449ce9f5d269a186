#pragma once

// Registers the program's taskbar identity (Windows); nothing on other platforms.
// Must run before any window exists; a failure is ignored.
void set_windows_app_id();
