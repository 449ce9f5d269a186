#include "platform/app_id.h"

#include "core/common/constants.h"

#ifdef _WIN32
#include <shobjidl.h>
#include <windows.h>

#include <string>
#endif

void set_windows_app_id() {
#ifdef _WIN32
    const std::wstring id(pictorelle::APP_ID.begin(), pictorelle::APP_ID.end());
    // Without an explicit id the taskbar groups the window under the host executable's name.
    (void)SetCurrentProcessExplicitAppUserModelID(id.c_str());
#endif
}
