#pragma once

// The code under test reads files by path, so each fuzz input is written to a file first. The
// file lives in a private folder of this process (in memory where /dev/shm exists), made once
// and removed at a normal exit.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pictorelle::fuzz {

inline const std::string& scratch_dir() {
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::string* dir = [] {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        auto* made = new std::string(std::string(base) + "/pictorelle-fuzz-XXXXXX");
        if (mkdtemp(made->data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_dir(), ignored);
        });
        return made;
    }();
    return *dir;
}

// Replaces the file `name` in the scratch folder with exactly `size` bytes of `data`.
inline std::string write_input(const std::uint8_t* data, std::size_t size,
                               const std::string& name = "input") {
    const std::string path = scratch_dir() + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path;
}

// libvips runs on one thread per operation here: fuzzing wants throughput per core and
// reproducible runs, not parallel decoding of tiny images.
inline void quiet_single_threaded_vips() {
    setenv("VIPS_CONCURRENCY", "1", 0);
    setenv("OMP_NUM_THREADS", "1", 0);
    setenv("MAGICK_THREAD_LIMIT", "1", 0);
}

}  // namespace pictorelle::fuzz
