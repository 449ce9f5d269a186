// The Win32 writer: CreateFileW(CREATE_NEW) for our temporary file, MoveFileExW without the
// replace flag to publish it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/convert/safe_write.h"
#include "core/intake/paths.h"
#include "win_fixtures.h"

namespace pictorelle {
namespace {

using wintest::entries;
using wintest::read_file;
using wintest::TempFolder;
using wintest::write_file;

// Our own temporary files among `names`.
int temp_files_in(const std::set<std::string>& names) {
    int count = 0;
    for (const std::string& name : names) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (name.rfind(TEMP_FILE_PREFIX, 0) == 0) ++count;
    }
    return count;
}

TEST(WinSafeWrite, ExistingTargetsKeepTheirBytesAndTheNewFileGetsTheNextNumber) {
    TempFolder temp;
    write_file(temp.path("trip.webp"), "old");
    write_file(temp.path("trip-001.webp"), "older");
    // Letter case does not make another name on Windows.
    write_file(temp.path("TRIP-002.WEBP"), "oldest");

    // "trip.webp" and the numbers 001 and 002 are taken, the last one in capitals, so 003 is the
    // first free name.
    const WrittenFile written = write_new_file(temp.path(), "trip.webp", "new bytes");
    EXPECT_EQ(written.path, temp.path("trip-003.webp"));
    EXPECT_EQ(written.bytes, 9u);
    EXPECT_EQ(read_file(temp.path("trip.webp")), "old");
    EXPECT_EQ(read_file(temp.path("trip-001.webp")), "older");
    EXPECT_EQ(read_file(temp.path("TRIP-002.WEBP")), "oldest");
    EXPECT_EQ(read_file(written.path), "new bytes");
    // Three old files and the new one: no temporary file stays behind.
    EXPECT_EQ(entries(temp.path()).size(), 4u);
}

TEST(WinSafeWrite, NamesTakenBetweenTheCheckAndTheMoveAreNeverReplaced) {
    // Writers racing for the same names: each one's check finds a name free that another
    // takes before the move. Every image must end up in a file of its own.
    TempFolder temp;
    constexpr int WRITERS = 4;
    constexpr int EACH = 25;
    std::vector<std::thread> threads;
    // One slot per writer, so the threads need no lock. The slots are read only after the joins,
    // and a later failure of the same writer replaces an earlier one.
    std::vector<std::string> failures(WRITERS);
    for (int w = 0; w < WRITERS; ++w) {
        // `w` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, w] {
            for (int i = 0; i < EACH; ++i) {
                try {
                    // Every text is different, so a lost or repeated image shows in the count of
                    // distinct contents.
                    write_new_file(temp.path(), "race.webp",
                                   "writer " + std::to_string(w) + " image " + std::to_string(i));
                } catch (const std::exception& e) {
                    failures[w] = e.what();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");

    std::set<std::string> contents;
    const auto names = entries(temp.path());
    for (const std::string& name : names) contents.insert(read_file(temp.path(name)));
    // 4 writers with 25 images make 100. 100 names show that no file replaced another, and 100
    // distinct contents that no image was lost or written twice.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(WRITERS * EACH));
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(WRITERS * EACH));
    EXPECT_EQ(temp_files_in(names), 0);
}

TEST(WinSafeWrite, JapaneseFolderAndFileNames) {
    TempFolder temp;
    const std::string folder = temp.path("写真 (旅行)");
    ASSERT_TRUE(safe_mkdir(folder));
    write_file(folder + "\\京都の夜.webp", "old");

    const WrittenFile written = write_new_file(folder, "京都の夜.webp", "new");
    EXPECT_EQ(written.path, folder + "\\京都の夜-001.webp");
    EXPECT_EQ(entries(folder), (std::set<std::string>{"京都の夜.webp", "京都の夜-001.webp"}));
    EXPECT_EQ(read_file(folder + "\\京都の夜.webp"), "old");

    // Copying numbers its target in the same way. The plain name is taken and 001 is the source
    // itself, so the copy becomes 002.
    const WrittenFile copied = copy_to_new_file(written.path, folder, "京都の夜.webp");
    EXPECT_EQ(copied.path, folder + "\\京都の夜-002.webp");
    EXPECT_EQ(read_file(copied.path), "new");
}

TEST(WinSafeWrite, PathsLongerThanMaxPath) {
    TempFolder temp;
    std::string folder = temp.path();
    while (folder.size() < 300) folder += "\\" + std::string(40, 'd');
    // The folder grows by 41 characters a step until it has at least 300, and safe_mkdir has to
    // create all the missing levels in one call.
    ASSERT_TRUE(safe_mkdir(folder));
    const std::string name = std::string(60, 'n') + ".webp";
    write_file(folder + "\\" + name, "old");
    // Shows that the helpers themselves reach such a path, so a failure further down is the
    // writer's.
    ASSERT_EQ(read_file(folder + "\\" + name), "old");

    const WrittenFile written = write_new_file(folder, name, "new");
    EXPECT_GT(written.path.size(), static_cast<std::size_t>(MAX_PATH));
    EXPECT_EQ(written.path, folder + "\\" + std::string(60, 'n') + "-001.webp");
    EXPECT_EQ(read_file(written.path), "new");
    EXPECT_EQ(read_file(folder + "\\" + name), "old");
    EXPECT_EQ(entries(folder).size(), 2u);
}

TEST(WinSafeWrite, FailuresLeaveNoTemporaryFile) {
    TempFolder temp;
    write_file(temp.path("keep.webp"), "keep");

    // The move itself fails: "?" is no character of a Windows file name.
    EXPECT_THROW(write_new_file(temp.path(), "bad?name.webp", "bytes"), std::runtime_error);
    // "<" and ">" are forbidden in names just like "?". The source is good here, so the copy fails
    // because of its target.
    EXPECT_THROW(copy_to_new_file(temp.path("keep.webp"), temp.path(), "bad<name>.webp"),
                 std::runtime_error);
    // No source, a folder as the source, no target folder.
    EXPECT_THROW(copy_to_new_file(temp.path("missing.webp"), temp.path(), "x.webp"),
                 std::runtime_error);
    // The target "x.webp" would be free in each of these cases, so only the source or the folder
    // can be the cause.
    EXPECT_THROW(copy_to_new_file(temp.path(), temp.path(), "x.webp"), std::runtime_error);
    EXPECT_THROW(write_new_file(temp.path("no such folder"), "x.webp", "bytes"),
                 std::runtime_error);
    // The target folder is in fact a file.
    EXPECT_THROW(write_new_file(temp.path("keep.webp"), "x.webp", "bytes"), std::runtime_error);

    // The listing includes hidden entries, so a leftover temporary file would show whatever its
    // attributes.
    EXPECT_EQ(entries(temp.path()), (std::set<std::string>{"keep.webp"}));
    EXPECT_EQ(read_file(temp.path("keep.webp")), "keep");
}

TEST(WinSafeWrite, FolderProblemIsFoundAndLeavesNothing) {
    TempFolder temp;
    EXPECT_EQ(output_folder_problem(temp.path()), "");
    // An empty text means no problem, and the check must leave the folder as empty as it found it.
    EXPECT_TRUE(entries(temp.path()).empty());
    write_file(temp.path("file"), "x");
    const std::string problem = output_folder_problem(temp.path("file"));
    // Only the beginning is compared, because the reason that follows it comes from the system and
    // may vary.
    EXPECT_EQ(problem.rfind("出力先フォルダに書き込めません: ", 0), 0u) << problem;
}

// A folder that takes no new file. Windows has no permission bit for it and Wine follows the
// Unix permissions, which root passes; scripts/test-windows.sh prepares such a folder (a
// read-only mount for root) and names it in PICTORELLE_READONLY_DIR.
TEST(WinSafeWrite, ReadOnlyFolderFailsCleanly) {
    const char* unix_dir = std::getenv("PICTORELLE_READONLY_DIR");
    if (!unix_dir || !*unix_dir) GTEST_SKIP() << "PICTORELLE_READONLY_DIR is not set";
    // Wine shows the Unix root as drive Z:, so "/tmp/ro" becomes "Z:/tmp/ro".
    std::string folder = std::string("Z:") + unix_dir;
    const auto before = entries(folder);
    // A folder that is missing or wrongly prepared would also refuse new files; the known entry
    // proves that this is the right one.
    ASSERT_TRUE(before.count("existing.webp")) << folder;
    const std::string existing = read_file(folder + "\\existing.webp");

    EXPECT_NE(output_folder_problem(folder), "");
    // Once with a taken name, where the writer would look for the next number, and once with a
    // free one. Both must throw and leave the listing unchanged.
    EXPECT_THROW(write_new_file(folder, "existing.webp", "new"), std::runtime_error);
    EXPECT_THROW(write_new_file(folder, "fresh.webp", "new"), std::runtime_error);
    EXPECT_EQ(entries(folder), before);
    EXPECT_EQ(read_file(folder + "\\existing.webp"), existing);
}

TEST(WinSafeWrite, CopyKeepsTheModificationTime) {
    TempFolder temp;
    const std::string source = temp.path("source.webp");
    write_file(source, std::string(3 << 20, 'w'));  // more than one read buffer
    // 2001-02-03 04:05:06 UTC, with a fraction that a coarse copy would lose.
    FILETIME when;
    // The fields are year, month, day of the week, day, hour, minute, second and milliseconds: the
    // 6 is Saturday and the 3 after it is the day.
    SYSTEMTIME system{2001, 2, 6, 3, 4, 5, 6, 789};
    ASSERT_TRUE(SystemTimeToFileTime(&system, &when));
    {
        // The right to write attributes is enough to set times. Share mode 0 keeps everyone else
        // out, so the handle has to be closed before the copy reads the file.
        HANDLE handle = CreateFileW(fs_path(source).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // The two nulls leave the creation and access times alone.
        ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &when));
        CloseHandle(handle);
    }
    ASSERT_TRUE(safe_mkdir(temp.path("out")));
    const WrittenFile copied = copy_to_new_file(source, temp.path("out"), "source.webp");
    // 3 << 20 is 3,145,728 bytes.
    EXPECT_EQ(copied.bytes, std::uint64_t{3 << 20});
    EXPECT_EQ(read_file(copied.path), read_file(source));

    WIN32_FILE_ATTRIBUTE_DATA info;
    ASSERT_TRUE(GetFileAttributesExW(fs_path(copied.path).c_str(), GetFileExInfoStandard, &info));
    // Both halves together hold the time in steps of 100 ns, so a copy rounded to whole seconds
    // would lose the 789 ms and fail here.
    EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, when.dwLowDateTime);
    EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, when.dwHighDateTime);
}

}  // namespace
}  // namespace pictorelle
