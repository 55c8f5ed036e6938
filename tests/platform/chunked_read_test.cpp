/*
 * Exercises ReadFileInChunks, which hands a file's bytes to a callback piece by piece and returns
 * 0 or an errno value. ReadAll joins the pieces and counts the calls. This lets the tests check
 * order, that a file of about 200 KB needs several chunks, and that an empty file causes no
 * callback at all.
 */
#include "platform/files/chunked_read.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

int ReadAll(const std::string& path, std::string& out, std::size_t* pieces = nullptr) {
    out.clear();
    std::size_t count = 0;
    const int err = kv::ReadFileInChunks(path.c_str(), [&](const char* data, std::size_t size) {
        out.append(data, size);
        ++count;
    });
    if (pieces)
        *pieces = count;
    return err;
}

TEST(ChunkedRead, HandsOverAFileLargerThanOneBufferInOrder) {
    kvtest::TempDir dir;
    std::string data;
    for (int i = 0; data.size() < 200000; ++i)
        data += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(kvtest::WriteWholeFile(dir.file("big"), data));
    std::string read;
    std::size_t pieces = 0;
    EXPECT_EQ(ReadAll(dir.file("big"), read, &pieces), 0);
    EXPECT_EQ(read, data);
    EXPECT_GT(pieces, 1u);

    ASSERT_TRUE(kvtest::WriteWholeFile(dir.file("empty"), ""));
    EXPECT_EQ(ReadAll(dir.file("empty"), read, &pieces), 0);
    EXPECT_EQ(pieces, 0u);
}

TEST(ChunkedRead, RefusesWhatIsNoRegularFileWithoutBlocking) {
    kvtest::TempDir dir;
    std::string read;
    EXPECT_EQ(ReadAll(dir.file("missing"), read), ENOENT);
    EXPECT_EQ(ReadAll(dir.path(), read), EISDIR);
    // A FIFO without a writer would block a plain open for ever.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // EINVAL must come back at once for a FIFO with no writer, so the call may not block in open.
    // No data reaches the callback.
    EXPECT_EQ(ReadAll(dir.file("fifo"), read), EINVAL);
    EXPECT_TRUE(read.empty());
}

} // namespace
