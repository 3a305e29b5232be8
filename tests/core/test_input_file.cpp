// Opening a data file for reading: only regular files, never blocking, never more than the size.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "core/input_file.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Each refused path has to fail in both functions, and open_regular_file must also leave the
// matching errno. The FIFO has no writer, so a plain blocking open for reading would hang the test
// instead of failing it.
TEST(InputFile, OnlyRegularFilesOpenAndNothingBlocks) {
    test::temp_dir dir;
    dir.write("data.txt", "1 2 3\n");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct row {
        std::string path;
        int error;
    } rows[] = {
        {dir.file("fifo"), EINVAL},    // no writer: an open without O_NONBLOCK waits for ever
        {"/dev/zero", EINVAL},         // a device: a reader would never see an end
        {dir.path().string(), EISDIR}, //
        {dir.file("missing"), ENOENT}, //
    };
    for (const auto& r : rows) {
        // Cleared for each row, so that a code left by the row before cannot satisfy the errno
        // check.
        errno = 0;
        EXPECT_EQ(open_regular_file(r.path.c_str()), nullptr) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
        std::string text = "old";
        EXPECT_FALSE(read_whole_file(r.path.c_str(), text)) << r.path;
    }
    // The size comes back through the optional second argument: five characters and the newline
    // make 6 bytes.
    std::uint64_t size = 0;
    file_ptr f = open_regular_file(dir.file("data.txt").c_str(), &size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, 6u);
    std::string text;
    ASSERT_TRUE(read_whole_file(dir.file("data.txt").c_str(), text));
    EXPECT_EQ(text, "1 2 3\n");
    // An empty file is a success, not an error. The string still holds the six bytes of the last
    // read, so this also shows that old content is replaced.
    dir.write("empty", "");
    ASSERT_TRUE(read_whole_file(dir.file("empty").c_str(), text));
    EXPECT_EQ(text, "");
}

// Pins the boundary: a stream of exactly limit bytes counts as whole, one byte more gives false
// but keeps the first limit bytes. With limit 4, "abcd" gives true and "abcde" gives false with
// "abcd" kept.
TEST(InputFile, StreamOfUnknownSizeIsReadUpToTheLimit) {
    struct row {
        std::string bytes;
        std::size_t limit;
        bool whole;
        std::string kept;
    } rows[] = {
        {"", 4, true, ""},
        {"abcd", 4, true, "abcd"},
        {"abcde", 4, false, "abcd"},
        {std::string(200000, 'x'), 200000, true, std::string(200000, 'x')},
        {std::string(200001, 'x'), 200000, false, std::string(200000, 'x')},
    };
    for (const auto& r : rows) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(r.bytes.data(), 1, r.bytes.size(), f);
        // Moves back to the start; C also requires a repositioning or flush between writing and
        // reading the same stream.
        std::rewind(f);
        std::string text;
        EXPECT_EQ(read_stream_bounded(f, r.limit, text), r.whole) << r.bytes.size();
        EXPECT_EQ(text, r.kept) << r.bytes.size();
        std::fclose(f);
    }
    // /dev/zero never ends: the limit ends the reading.
    std::FILE* zero = std::fopen("/dev/zero", "rb");
    ASSERT_NE(zero, nullptr);
    std::string text;
    EXPECT_FALSE(read_stream_bounded(zero, 1 << 20, text));
    EXPECT_EQ(text.size(), std::size_t(1) << 20);
    std::fclose(zero);
}

} // namespace
} // namespace qv
