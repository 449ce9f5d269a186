#include <gtest/gtest.h>
#include <shobjidl.h>
#include <windows.h>

#include <string>

#include "core/common/constants.h"
#include "platform/app_id.h"

namespace {

TEST(WinPlatform, TaskbarIdentityIsOurs) {
    set_windows_app_id();
    PWSTR id = nullptr;
    const HRESULT result = GetCurrentProcessExplicitAppUserModelID(&id);
    // Wine answers E_NOTIMPL; Windows itself must give the id back.
    if (result == E_NOTIMPL) GTEST_SKIP() << "no taskbar identity in this Windows";
    ASSERT_EQ(result, S_OK);
    const std::wstring expected(pictorelle::APP_ID.begin(), pictorelle::APP_ID.end());
    EXPECT_EQ(std::wstring(id), expected);
    CoTaskMemFree(id);
}

}  // namespace
