/*
 * Checks the stream helpers on real files in a scratch folder. Opening for read reports the kind
 * and size of what was opened, and a duplicated read stream shares one file position. Private
 * streams are created owner-only and append or truncate depending on the mode. A temporary file is
 * made beside a target path, and a path that names nothing is told apart from other failed
 * lookups.
 */
#include "platform/files/file_streams.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the low twelve mode bits of a path, or 0 when stat fails, so a failed lookup can never
// match an expected mode such as 0600.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(FileStreams, ReadStreamSaysWhatItOpened) {
    kvtest::TempDir dir;
    ASSERT_TRUE(kvtest::WriteWholeFile(dir.file("f"), "12345"));
    kv::StreamStatus st;
    // Starts at -1 so the check below proves the call sets it to 0 on success.
    int error = -1;
    std::FILE* file = kv::OpenReadStream(dir.file("f").c_str(), st, error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(st.regular);
    EXPECT_FALSE(st.folder);
    EXPECT_EQ(st.size, 5u);

    // A second stream shares the file position: a read through one moves both.
    std::FILE* second = kv::DuplicateReadStream(file);
    ASSERT_NE(second, nullptr);
    char c = 0;
    // Reads one byte straight from the descriptor, past any FILE buffer, so the second stream's
    // offset shows only the shared position: 1 after reading the '1' of "12345", and its next
    // character is '2'.
    ASSERT_EQ(::read(kv::StreamDescriptor(file), &c, 1), 1);
    EXPECT_EQ(kv::DescriptorOffset(kv::StreamDescriptor(second)), 1u);
    EXPECT_EQ(std::fgetc(second), '2');
    std::fclose(second);
    std::fclose(file);

    // Opening the folder itself succeeds and is reported as a folder, not as a regular file.
    file = kv::OpenReadStream(dir.path().c_str(), st, error);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(st.folder);
    EXPECT_FALSE(st.regular);
    std::fclose(file);

    EXPECT_EQ(kv::OpenReadStream(dir.file("missing").c_str(), st, error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // A negative descriptor gives offset 0 rather than an error value.
    EXPECT_EQ(kv::DescriptorOffset(-1), 0u);
}

TEST(FileStreams, PrivateStreamIsOwnerOnlyAndAppendsOrTruncates) {
    kvtest::TempDir dir;
    const std::string path = dir.file("log");
    // The umask is cleared around the call so the 0600 seen afterwards comes from the mode the
    // helper asks for, not from the process mask; it is restored at once so later tests keep the
    // usual mask.
    const mode_t old = umask(0);
    std::FILE* file = kv::OpenPrivateStream(path.c_str(), "a+");
    umask(old);
    ASSERT_NE(file, nullptr);
    std::fputs("one", file);
    std::fclose(file);
    EXPECT_EQ(ModeOf(path), 0600u);

    // Reopening an existing file with "a+" keeps "one" and appends, giving "onetwo".
    file = kv::OpenPrivateStream(path.c_str(), "a+");
    ASSERT_NE(file, nullptr);
    std::fputs("two", file);
    std::fclose(file);
    EXPECT_EQ(kvtest::ReadWholeFile(path), "onetwo");

    // "w+" drops the earlier "onetwo" before writing.
    file = kv::OpenPrivateStream(path.c_str(), "w+");
    ASSERT_NE(file, nullptr);
    std::fputs("three", file);
    std::fclose(file);
    EXPECT_EQ(kvtest::ReadWholeFile(path), "three");

    // A parent folder that does not exist gives null; nothing is created along the way.
    EXPECT_EQ(kv::OpenPrivateStream(dir.file("no/such").c_str(), "a+"), nullptr);
}

TEST(FileStreams, TemporaryBesideAFileIsNewAndPrivate) {
    kvtest::TempDir dir;
    const std::string path = dir.file("out.pcap");
    std::string temp;
    std::FILE* file = kv::CreateTempStreamBeside(path, temp);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(temp.rfind(path + ".", 0), 0u);
    // The name is the target path, a dot, then six further characters: path.size() + 7 in all.
    EXPECT_EQ(temp.size(), path.size() + 7);
    std::fputs("data", file);
    EXPECT_TRUE(kv::SyncStream(file));
    std::fclose(file);
    EXPECT_EQ(kvtest::ReadWholeFile(temp), "data");
    EXPECT_EQ(ModeOf(temp), 0600u);

    // A missing parent folder makes the creation fail with null.
    EXPECT_EQ(kv::CreateTempStreamBeside(dir.file("no/out.pcap"), temp), nullptr);
}

TEST(FileStreams, OnlyAPathThatNamesNothingIsMissing) {
    kvtest::TempDir dir;
    ASSERT_TRUE(kvtest::WriteWholeFile(dir.file("f"), "x"));
    // Only absence counts as missing: an existing file and the folder itself do not.
    EXPECT_TRUE(kv::PathIsMissing(dir.file("missing").c_str()));
    EXPECT_FALSE(kv::PathIsMissing(dir.file("f").c_str()));
    EXPECT_FALSE(kv::PathIsMissing(dir.path().c_str()));
    // Below a file: an error, but not a missing path.
    EXPECT_FALSE(kv::PathIsMissing(dir.file("f/child").c_str()));
}

} // namespace
