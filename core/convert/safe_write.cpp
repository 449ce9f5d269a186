#include "core/convert/safe_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/convert/naming.h"
#include "core/intake/paths.h"
#include "core/intake/source_file.h"

namespace pictorelle {

namespace {

std::runtime_error write_error(const std::string& what, const std::string& path,
                               const std::string& reason) {
    return std::runtime_error(what + ": " + path + " (" + reason + ")");
}

enum class Publish { Done, Taken, Failed };

std::string random_token() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string token;
    for (int i = 0; i < 8; ++i) token.push_back(digits[engine() % 36]);
    return token;
}

#ifdef _WIN32

std::string last_error_text() {
    return "Windows error " + std::to_string(static_cast<unsigned long>(GetLastError()));
}

// Our own temporary file, removed unless it was moved to its final name.
class TempFile {
  public:
    explicit TempFile(const std::string& folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name =
                std::string(TEMP_FILE_PREFIX) + random_token() + std::string(TEMP_FILE_SUFFIX);
            path_ = path_text(fs_path(folder) / fs_path(name));
            handle_ = CreateFileW(fs_path(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) return;
            if (GetLastError() != ERROR_FILE_EXISTS) break;
        }
        throw write_error("一時ファイルを作成できません", folder, last_error_text());
    }
    ~TempFile() {
        close();
        if (!moved_) DeleteFileW(fs_path(path_).c_str());
    }
    void write(const char* data, std::size_t size) {
        while (size > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
            DWORD done = 0;
            if (!WriteFile(handle_, data, chunk, &done, nullptr)) {
                throw write_error("書き込みに失敗しました", path_, last_error_text());
            }
            data += done;
            size -= done;
        }
    }
    void keep_time_of(const std::string& source) {
        WIN32_FILE_ATTRIBUTE_DATA info;
        if (GetFileAttributesExW(fs_path(source).c_str(), GetFileExInfoStandard, &info)) {
            SetFileTime(handle_, nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime);
        }
    }
    void finish() {
        if (!FlushFileBuffers(handle_)) {
            throw write_error("書き込みに失敗しました", path_, last_error_text());
        }
        close();
    }
    Publish publish(const std::string& destination, std::string& reason) {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
        if (MoveFileExW(fs_path(path_).c_str(), fs_path(destination).c_str(),
                        MOVEFILE_WRITE_THROUGH)) {
            moved_ = true;
            return Publish::Done;
        }
        DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Publish::Taken;
        reason = last_error_text();
        return Publish::Failed;
    }

  private:
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool moved_ = false;
};

#else

std::string errno_text(int error) {
    return std::strerror(error);
}

// Our own temporary file, removed unless it was moved to its final name.
class TempFile {
  public:
    explicit TempFile(const std::string& folder) {
        // O_EXCL makes the file ours alone; mode 0666 lets the umask decide as for any new file
        // (mkstemp would leave every output readable by its owner only).
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ =
                path_text(fs_path(folder) / fs_path(std::string(TEMP_FILE_PREFIX) + random_token() +
                                                    std::string(TEMP_FILE_SUFFIX)));
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            if (errno != EEXIST) break;
        }
        throw write_error("一時ファイルを作成できません", folder, errno_text(errno));
    }
    ~TempFile() {
        close();
        if (!moved_) ::unlink(path_.c_str());
    }
    void write(const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t done = ::write(fd_, data, size);
            if (done < 0) {
                if (errno == EINTR) continue;
                throw write_error("書き込みに失敗しました", path_, errno_text(errno));
            }
            data += done;
            size -= static_cast<std::size_t>(done);
        }
    }
    void keep_time_of(const struct stat& source) {
        struct timespec times[2] = {source.st_atim, source.st_mtim};
        ::futimens(fd_, times);
    }
    void finish() {
        if (::fsync(fd_) != 0)
            throw write_error("書き込みに失敗しました", path_, errno_text(errno));
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw write_error("書き込みに失敗しました", path_, errno_text(errno));
    }
    Publish publish(const std::string& destination, std::string& reason) {
        // link() never replaces: it fails with EEXIST when the name is taken.
        if (::link(path_.c_str(), destination.c_str()) == 0) {
            ::unlink(path_.c_str());
            moved_ = true;
            return Publish::Done;
        }
        int error = errno;
        if (error == EEXIST) return Publish::Taken;
        if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
            error == EMLINK) {
            // File systems without hard links: a rename that refuses to replace.
            if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(),
                            RENAME_NOREPLACE) == 0) {
                moved_ = true;
                return Publish::Done;
            }
            error = errno;
            if (error == EEXIST) return Publish::Taken;
        }
        reason = errno_text(error);
        return Publish::Failed;
    }

  private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string path_;
    int fd_ = -1;
    bool moved_ = false;
};

#endif

// Moves the finished temporary file to the first free name, going on to the next candidate
// whenever a name was taken in the meantime.
std::string publish_to_free_name(TempFile& temp, const std::string& folder,
                                 const std::string& desired_name) {
    std::set<std::string> tried;
    while (true) {
        std::string candidate = next_output_path(folder, desired_name);
        if (!tried.insert(candidate).second) {
            // The existence test keeps offering a name that turned out taken.
            throw write_error("出力ファイル名を決められません", candidate, "already exists");
        }
        std::string reason;
        switch (temp.publish(candidate, reason)) {
            case Publish::Done:
                return candidate;
            case Publish::Taken:
                continue;
            case Publish::Failed:
                throw write_error("書き込みに失敗しました", candidate, reason);
        }
    }
}

}  // namespace

WrittenFile write_new_file(const std::string& folder, const std::string& desired_name,
                           std::string_view bytes) {
    TempFile temp(folder);
    temp.write(bytes.data(), bytes.size());
    temp.finish();
    return {publish_to_free_name(temp, folder, desired_name), bytes.size()};
}

WrittenFile copy_to_new_file(const std::string& source, const std::string& folder,
                             const std::string& desired_name) {
    // Opened without blocking and checked to be a regular file: a source that turned into a
    // FIFO would otherwise hang the run.
    std::optional<SourceFile> in;
    try {
        in.emplace(source);
    } catch (const SourceOpenError& e) {
        throw std::runtime_error(std::string("コピー元を開けません: ") + e.what());
    }
    std::uint64_t total = 0;
    TempFile temp(folder);
    std::vector<char> buffer(1 << 20);
    while (true) {
        std::size_t got = 0;
        try {
            got = in->read_at(total, buffer.data(), buffer.size());
        } catch (const SourceOpenError& e) {
            throw std::runtime_error(std::string("コピー元を読めません: ") + e.what());
        }
        if (got == 0) break;
        temp.write(buffer.data(), got);
        total += got;
    }
#ifdef _WIN32
    temp.keep_time_of(source);
#else
    struct stat info;
    if (::fstat(in->descriptor(), &info) == 0) temp.keep_time_of(info);
#endif
    temp.finish();
    return {publish_to_free_name(temp, folder, desired_name), total};
}

}  // namespace pictorelle
