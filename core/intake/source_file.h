#pragma once

// Every read of a source image goes through here. A listed path can turn into something else
// before it is read (a FIFO, a device, a folder); opening one of those by name would block the
// caller or read something endless, so a source is opened without blocking and judged by the
// open handle, never by a separate look at the name.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace pictorelle {

struct SourceOpenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Device and file number (volume serial and file index on Windows) of an open file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

class SourceFile {
  public:
    // Opens `path` for reading without blocking; throws SourceOpenError when it cannot be opened
    // or is not a regular file.
    explicit SourceFile(const std::string& path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    const std::string& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }
    // POSIX descriptor (a C runtime descriptor on Windows); stays owned by this object.
    int descriptor() const { return fd_; }
    // A name that opens this very file again for as long as this object lives, whatever happens
    // to `path` meanwhile; `path` itself where the platform has no such name.
    std::string stable_name() const;

    // Up to `count` bytes from `offset`; fewer only at the end of the file. Throws
    // SourceOpenError on a read error.
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t count) const;
    // The whole file, or its first `limit` bytes.
    std::string read_all(std::size_t limit = SIZE_MAX) const;

  private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    FileIdentity identity_;
};

// Identity of the file a path names, links followed; false when it cannot be read.
bool file_identity(const std::string& path, FileIdentity& identity);

// Whether two paths name one and the same existing file. Decided by the files, not the text:
// "out/link/../t.webp" is not "out/t.webp" when "link" leads elsewhere, and a second name of a
// file (a link, another spelling) is that file.
bool same_existing_file(const std::string& a, const std::string& b);

}  // namespace pictorelle
