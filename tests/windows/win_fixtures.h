#pragma once

// A fresh folder per test under the Windows temporary folder, and small helpers that go through
// the wide Win32 calls, so that the tests see the files as Windows shows them.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "core/intake/paths.h"

namespace pictorelle::wintest {

class TempFolder {
  public:
    TempFolder() {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        std::random_device seed;
        dir_ = std::filesystem::path(base) / (L"pictorelle-win-" + std::to_wstring(seed()));
        std::filesystem::create_directories(dir_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path() const { return path_text(dir_); }
    std::string path(const std::string& name) const { return path_text(dir_ / fs_path(name)); }

  private:
    std::filesystem::path dir_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(fs_path(path), std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(fs_path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry name in `folder`, as FindFirstFileW lists it (hidden ones included).
inline std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAW found;
    const std::wstring pattern = (fs_path(folder) / L"*").wstring();
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.insert(path_text(std::filesystem::path(name)));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

}  // namespace pictorelle::wintest
