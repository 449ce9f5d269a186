/*
 * Opens a regular file once and serves its size, identity and bytes from that one descriptor, so
 * they belong to the same file even if the path is renamed or replaced meanwhile. The Windows and
 * POSIX halves offer the same members; read_all, shared by both, sizes its buffer from the length
 * noted at opening and fills it through read_at. A constructor that fails closes what it opened
 * before throwing SourceOpenError, because the destructor does not run for an object that was
 * never completed. file_identity and same_existing_file start from paths instead and open no
 * SourceFile.
 */
#include "core/intake/source_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/intake/paths.h"

namespace pictorelle {

namespace {

SourceOpenError open_error(const std::string& path, const std::string& reason) {
    return SourceOpenError("cannot open " + path + ": " + reason);
}

}  // namespace

#ifdef _WIN32

namespace {

// Must run before any other system call, since that call may replace the stored error.
std::string last_error_text() {
    return "Windows error " + std::to_string(static_cast<unsigned long>(GetLastError()));
}

bool identity_of_handle(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity.device = info.dwVolumeSerialNumber;
    // The index arrives as two 32-bit halves; the high one is widened first, or the shift by 32
    // would be undefined.
    identity.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

SourceFile::SourceFile(const std::string& path) : path_(path) {
    // Other programs may go on reading, writing or renaming the file while we read it.
    HANDLE handle = CreateFileW(fs_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw open_error(path, last_error_text());
    // Pipes and devices report another type; folders do not open without backup semantics.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        throw open_error(path, "not a regular file");
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size) || !identity_of_handle(handle, identity_)) {
        // The reason is put into words before CloseHandle, which may overwrite the last error.
        const std::string reason = last_error_text();
        CloseHandle(handle);
        throw open_error(path, reason);
    }
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    // Success hands the handle over to the descriptor, so _close in the destructor releases both;
    // until then CloseHandle is the right call. Binary mode keeps line endings untranslated for
    // anyone reading through the descriptor.
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd_ < 0) {
        CloseHandle(handle);
        throw open_error(path, "no descriptor");
    }
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) _close(fd_);
}

std::string SourceFile::stable_name() const {
    // This is the plain path, so opening it looks the name up again and does not go through the
    // descriptor held here.
    return path_;
}

// Returns less than `count` only when the file ends first; other failures throw.
std::size_t SourceFile::read_at(std::uint64_t offset, void* buffer, std::size_t count) const {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    std::size_t total = 0;
    auto* out = static_cast<char*>(buffer);
    while (total < count) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + total;
        // The 64-bit position is split for the call: 0x100000010 becomes Offset 0x10 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        // ReadFile takes a 32-bit length. Capping each request at 1 GiB keeps the cast from
        // cutting a larger count short, and the loop fetches the rest.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - total, 1u << 30));
        if (!ReadFile(handle, out + total, chunk, &got, &at)) {
            // With an explicit offset, a read starting at or past the end fails with this code
            // instead of succeeding with zero bytes.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            throw SourceOpenError("cannot read " + path_ + ": " + last_error_text());
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

bool file_identity(const std::string& path, FileIdentity& identity) {
    // No access rights are requested because only the metadata is needed, and backup semantics let
    // folders open too, so this accepts more than the constructor does.
    HANDLE handle = CreateFileW(fs_path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = identity_of_handle(handle, identity);
    CloseHandle(handle);
    return ok;
}

#else

SourceFile::SourceFile(const std::string& path) : path_(path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever. It has
    // no effect on regular files, which are all that get past the check below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw open_error(path, std::strerror(errno));
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
        // Saved first, because close may set errno itself.
        const int error = errno;
        ::close(fd_);
        throw open_error(path, std::strerror(error));
    }
    // The check is made on the open descriptor, so what is tested is what will be read, even if
    // the path now leads elsewhere.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        throw open_error(path, "not a regular file");
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    identity_ = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string SourceFile::stable_name() const {
#ifdef __linux__
    // This name leads to the file already open, whatever has happened to its path. It holds only
    // within this process and while this object keeps the descriptor open.
    return "/proc/self/fd/" + std::to_string(fd_);
#else
    return path_;
#endif
}

std::size_t SourceFile::read_at(std::uint64_t offset, void* buffer, std::size_t count) const {
    std::size_t total = 0;
    auto* out = static_cast<char*>(buffer);
    while (total < count) {
        // pread takes its own offset and leaves the descriptor's position alone, so other users of
        // the descriptor are not disturbed.
        const ssize_t got =
            ::pread(fd_, out + total, count - total, static_cast<off_t>(offset + total));
        if (got < 0) {
            // A signal arrived before any byte was read; `total` is unchanged, so the same range
            // is asked for again.
            if (errno == EINTR) continue;
            throw SourceOpenError("cannot read " + path_ + ": " + std::strerror(errno));
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

bool file_identity(const std::string& path, FileIdentity& identity) {
    struct stat info;
    // stat follows symbolic links, so a link and its target have the same identity.
    if (::stat(path.c_str(), &info) != 0) return false;
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return true;
}

#endif

// Two hard links to one file match despite their different names. A path that cannot be looked up
// matches nothing, not even itself.
bool same_existing_file(const std::string& a, const std::string& b) {
    FileIdentity first, second;
    return file_identity(a, first) && file_identity(b, second) && first == second;
}

std::string SourceFile::read_all(std::size_t limit) const {
    // The minimum is taken in 64 bits before narrowing, so a huge file is cut to the limit and not
    // wrapped where size_t is smaller.
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size_, limit)), '\0');
    // Shrinks the buffer if the file has become shorter since it was opened, which would otherwise
    // leave zero bytes at the end. Data appended since then is not read.
    bytes.resize(read_at(0, bytes.data(), bytes.size()));
    return bytes;
}

}  // namespace pictorelle
