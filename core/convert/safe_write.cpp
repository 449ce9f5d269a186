#include "core/convert/safe_write.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/convert/naming.h"
#include "core/intake/paths.h"
#include "core/intake/source_file.h"

namespace pictorelle {

namespace {

struct WriteError : std::runtime_error {
    WriteError(const std::string& what, const std::string& path, std::string why)
        : std::runtime_error(what + ": " + path + " (" + why + ")"), reason(std::move(why)) {}
    std::string reason;  // the system's own words
};

WriteError write_error(const std::string& what, const std::string& path,
                       const std::string& reason) {
    return WriteError(what, path, reason);
}

enum class Publish { Done, Taken, Failed };

std::string random_token() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string token;
    for (int i = 0; i < 8; ++i) token.push_back(digits[engine() % 36]);
    return token;
}

std::uint64_t current_process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(::getpid());
#endif
}

// Process ids mean something only on the computer that gave them out, and an output folder may
// be a share that several computers write to: the name says which computer wrote the file.
const std::string& host_tag() {
    static const std::string tag = [] {
        char name[256] = {};
#ifdef _WIN32
        DWORD size = sizeof name;
        if (!GetComputerNameA(name, &size)) name[0] = '\0';
#else
        if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
#endif
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (const char* c = name; *c; ++c) {
            hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
        }
        const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::string out;
        for (int i = 0; i < 8; ++i, hash /= 36) out.push_back(digits[hash % 36]);
        return out;
    }();
    return tag;
}

std::string temp_file_name() {
    return temp_file_name_for(current_process_id());
}

// True only when the system says there is no such process; any doubt keeps the file.
bool process_is_gone(std::uint64_t pid) {
#ifdef _WIN32
    if (pid > 0xFFFFFFFFull) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool exited = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return exited;
#else
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

void remove_stale_temp_files_once(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(folder).second) return;
    }
    remove_stale_temp_files(folder);
}

#ifdef _WIN32

std::string last_error_text() {
    return "Windows error " + std::to_string(static_cast<unsigned long>(GetLastError()));
}

// Our own temporary file, removed unless it was moved to its final name.
class TempFile {
  public:
    TempFile(const std::string& folder, std::string label) : label_(std::move(label)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = path_text(fs_path(folder) / fs_path(temp_file_name()));
            handle_ = CreateFileW(fs_path(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) return;
            if (GetLastError() != ERROR_FILE_EXISTS) break;
        }
        throw write_error("書き込みに失敗しました", label_, last_error_text());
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
                throw write_error("書き込みに失敗しました", label_, last_error_text());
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
            throw write_error("書き込みに失敗しました", label_, last_error_text());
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
    std::string label_;  // the destination as the user knows it, for messages
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool moved_ = false;
};

#else

std::string errno_text(int error) {
    return std::strerror(error);
}

std::string named_temp_path(const std::string& folder) {
    return path_text(fs_path(folder) / fs_path(temp_file_name()));
}

// The file being written. On Linux it has no name at all until it is linked to its final one
// (O_TMPFILE), so a crash or a failed step can leave nothing behind. Where the file system has no
// unnamed files it is our own named temporary file, removed unless it was moved to its final name.
class TempFile {
  public:
    TempFile(const std::string& folder, std::string label) : label_(std::move(label)) {
#ifdef O_TMPFILE
        // Mode 0666 lets the umask decide as for any new file.
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
            // Older kernels and some file systems (EISDIR, EOPNOTSUPP, EINVAL) have none; any other
            // error is one the named form would meet too, and it reports it below.
#endif
        open_named(folder);
    }
    ~TempFile() {
        close();
        if (!path_.empty() && !moved_) ::unlink(path_.c_str());
    }
    void write(const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t done = ::write(fd_, data, size);
            if (done < 0) {
                if (errno == EINTR) continue;
                throw write_error("書き込みに失敗しました", label_, errno_text(errno));
            }
            data += done;
            size -= static_cast<std::size_t>(done);
        }
    }
    void keep_time_of(const struct stat& source) {
        struct timespec times[2] = {source.st_atim, source.st_mtim};
        if (::futimens(fd_, times) != 0) {
            throw write_error("書き込みに失敗しました", label_, errno_text(errno));
        }
    }
    // Everything is on disk. An unnamed file stays open: its descriptor is how it gets a name.
    void finish() {
        if (::fsync(fd_) != 0)
            throw write_error("書き込みに失敗しました", label_, errno_text(errno));
        if (path_.empty()) return;
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw write_error("書き込みに失敗しました", label_, errno_text(errno));
    }
    Publish publish(const std::string& destination, std::string& reason) {
        if (path_.empty()) return publish_unnamed(destination, reason);
        // A rename that refuses to replace: the temporary name is gone in the same step.
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) ==
            0) {
            moved_ = true;
            return Publish::Done;
        }
        int error = errno;
        if (error == EEXIST) return Publish::Taken;
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP && error != EOPNOTSUPP) {
            reason = errno_text(error);
            return Publish::Failed;
        }
        // No such rename here: link() never replaces either, then the temporary name goes.
        if (::link(path_.c_str(), destination.c_str()) != 0) {
            error = errno;
            if (error == EEXIST) return Publish::Taken;
            reason = errno_text(error);
            return Publish::Failed;
        }
        if (::unlink(path_.c_str()) != 0) {
            // Two names for one file; take back the new one so that the image fails cleanly
            // rather than leaving a second copy that nobody removes.
            reason = errno_text(errno);
            ::unlink(destination.c_str());
            return Publish::Failed;
        }
        moved_ = true;
        return Publish::Done;
    }

  private:
    void open_named(const std::string& folder) {
        // O_EXCL makes the file ours alone (mkstemp would leave every output readable by its
        // owner only).
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = named_temp_path(folder);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            if (errno != EEXIST) break;
        }
        const int error = errno;
        path_.clear();
        throw write_error("書き込みに失敗しました", label_, errno_text(error));
    }
    Publish publish_unnamed(const std::string& destination, std::string& reason) {
        // linkat() fails with EEXIST instead of replacing a file. Through /proc it needs no
        // privilege; AT_EMPTY_PATH is the way where /proc is missing.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        int result =
            ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
            result = ::linkat(fd_, "", AT_FDCWD, destination.c_str(), AT_EMPTY_PATH);
        }
        if (result != 0) {
            const int error = errno;
            if (error == EEXIST) return Publish::Taken;
            reason = errno_text(error);
            return Publish::Failed;
        }
        moved_ = true;
        // The data was synced before linking; a late close error is no reason to doubt it.
        close();
        return Publish::Done;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string label_;  // the destination as the user knows it, for messages
    std::string path_;   // empty for an unnamed file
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

bool is_token(std::string_view text) {
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// A temporary file name of ours, as written by this or an older version.
struct TempName {
    bool ours = false;
    bool this_host = false;
    std::uint64_t pid = 0;  // with this_host: the process that wrote it
};

TempName parse_temp_name(const std::string& name) {
    TempName parsed;
    if (name.size() <= TEMP_FILE_PREFIX.size() + TEMP_FILE_SUFFIX.size() ||
        name.compare(0, TEMP_FILE_PREFIX.size(), TEMP_FILE_PREFIX) != 0 ||
        name.compare(name.size() - TEMP_FILE_SUFFIX.size(), TEMP_FILE_SUFFIX.size(),
                     TEMP_FILE_SUFFIX) != 0) {
        return parsed;
    }
    const std::string_view middle = std::string_view(name).substr(
        TEMP_FILE_PREFIX.size(), name.size() - TEMP_FILE_PREFIX.size() - TEMP_FILE_SUFFIX.size());
    if (is_token(middle)) {
        parsed.ours = true;
        return parsed;
    }
    // host-pid-token
    if (middle.size() < 8 + 1 + 1 + 1 + 8 || middle[8] != '-' || middle[middle.size() - 9] != '-') {
        return parsed;
    }
    const std::string_view host = middle.substr(0, 8);
    const std::string_view pid = middle.substr(9, middle.size() - 18);
    if (!is_token(host) || !is_token(middle.substr(middle.size() - 8)) || pid.size() > 19 ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return parsed;
    }
    parsed.ours = true;
    parsed.this_host = host == host_tag();
    for (char c : pid) parsed.pid = parsed.pid * 10 + static_cast<std::uint64_t>(c - '0');
    return parsed;
}

}  // namespace

std::string temp_file_name_for(std::uint64_t pid) {
    return std::string(TEMP_FILE_PREFIX) + host_tag() + "-" + std::to_string(pid) + "-" +
           random_token() + std::string(TEMP_FILE_SUFFIX);
}

int remove_stale_temp_files(const std::string& folder, std::chrono::seconds min_age) {
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code error;
    fs::directory_iterator it(fs_path(folder), error);
    if (error) return 0;
    const auto cutoff = fs::file_time_type::clock::now() - min_age;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path& entry = it->path();
        const TempName name = parse_temp_name(path_text(entry.filename()));
        if (!name.ours) continue;
        // Only plain files: a link or folder of that name is not something we wrote.
        std::error_code ignored;
        if (!fs::is_regular_file(fs::symlink_status(entry, ignored))) continue;
        const bool orphaned = name.this_host && process_is_gone(name.pid);
        if (!orphaned) {
            const auto written = fs::last_write_time(entry, ignored);
            if (ignored || written > cutoff) continue;
        }
        if (fs::remove(entry, ignored)) ++removed;
    }
    return removed;
}

std::string output_folder_problem(const std::string& folder) {
    try {
        // The same kind of file a write makes; unnamed or removed again, it leaves no trace.
        TempFile probe(folder, folder);
        return {};
    } catch (const WriteError& e) {
        return "出力先フォルダに書き込めません: " + folder + " (" + e.reason + ")";
    } catch (const std::exception& e) {
        return e.what();
    }
}

WrittenFile write_new_file(const std::string& folder, const std::string& desired_name,
                           std::string_view bytes) {
    remove_stale_temp_files_once(folder);
    TempFile temp(folder, path_text(fs_path(folder) / fs_path(desired_name)));
    temp.write(bytes.data(), bytes.size());
    temp.finish();
    return {publish_to_free_name(temp, folder, desired_name), bytes.size()};
}

WrittenFile write_new_file(const std::string& folder, const std::string& desired_name,
                           std::string_view bytes,
                           const std::function<void(std::string_view)>& check) {
    remove_stale_temp_files_once(folder);
    TempFile temp(folder, path_text(fs_path(folder) / fs_path(desired_name)));
    temp.write(bytes.data(), bytes.size());
    temp.finish();
    // Bytes that fail the look never get a name; the temporary file goes with `temp`.
    if (check) check(bytes);
    return {publish_to_free_name(temp, folder, desired_name), bytes.size()};
}

namespace {

// A copy keeps its source's modification time, read from the open file where the platform can.
void keep_source_time(TempFile& temp, const std::string& source, const SourceFile& in) {
#ifdef _WIN32
    (void)in;
    temp.keep_time_of(source);
#else
    (void)source;
    struct stat info;
    if (::fstat(in.descriptor(), &info) == 0) temp.keep_time_of(info);
#endif
}

}  // namespace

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
    remove_stale_temp_files_once(folder);
    TempFile temp(folder, path_text(fs_path(folder) / fs_path(desired_name)));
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
    keep_source_time(temp, source, *in);
    temp.finish();
    return {publish_to_free_name(temp, folder, desired_name), total};
}

}  // namespace pictorelle

namespace pictorelle {

WrittenFile copy_to_new_file(const std::string& source, const std::string& folder,
                             const std::string& desired_name,
                             const std::function<std::string(std::string)>& edit) {
    std::optional<SourceFile> in;
    std::string bytes;
    try {
        in.emplace(source);
        bytes = in->read_all();
    } catch (const SourceOpenError& e) {
        throw std::runtime_error(std::string("コピー元を読めません: ") + e.what());
    }
    bytes = edit(std::move(bytes));
    remove_stale_temp_files_once(folder);
    TempFile temp(folder, path_text(fs_path(folder) / fs_path(desired_name)));
    temp.write(bytes.data(), bytes.size());
    keep_source_time(temp, source, *in);
    temp.finish();
    return {publish_to_free_name(temp, folder, desired_name), bytes.size()};
}

}  // namespace pictorelle
