/*
 * Tests the kv profile functions on real files in a temporary folder. Reads cover name matching,
 * value trimming, defaults, truncation to the buffer and integer parsing. Writes cover creating,
 * replacing in place, deleting and refusing text that would add lines. Replacement must be atomic,
 * keep the file mode and write through a symbolic link, and must fail without harm on folders,
 * FIFOs and device nodes. Each test writes a file with WriteWholeFile, calls the functions, then
 * checks the returned text or the bytes read back with ReadWholeFile.
 */
#include "platform/ini/ini_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using kvtest::ReadWholeFile;
using kvtest::WriteWholeFile;

// Each read through this helper also checks that the returned count equals the string length left
// in the buffer. size must stay at most 256, the size of buf.
std::string Get(const std::string& file, const char* section, const char* key,
                const char* def = "DEF", kv::DWORD size = 256) {
    char buf[256];
    const kv::DWORD n = kv::GetPrivateProfileStringA(section, key, def, buf, size, file.c_str());
    EXPECT_EQ(n, std::strlen(buf)) << section << "/" << key;
    return buf;
}

TEST(IniRead, NamesValuesAndDefaults) {
    kvtest::TempDir dir;
    const std::string f = dir.file("a.ini");
    // Holds a key before any section, a commented line, padded names and values, quotes, a
    // repeated key, CR LF lines, a second [main] section and a last line without a line end.
    ASSERT_TRUE(WriteWholeFile(f, "orphan=before any section\n"
                                  "; a comment=not a key\n"
                                  "[Main]\n"
                                  "  IdleSeconds =  42  \n"
                                  "quoted=\"  padded \"\n"
                                  "single='x'\n"
                                  "empty=\n"
                                  "dup=first\n"
                                  "dup=second\n"
                                  "eq=a=b\n"
                                  "[ other ]\r\n"
                                  "crlf=value\r\n"
                                  "[main]\n"
                                  "late=in a second main section\n"
                                  "[last]\n"
                                  "tail=no line end"));
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::string want;
    } cases[] = {
        {"main", "idleseconds", "DEF", "42"},    // names without regard to case, value trimmed
        {"MAIN", "IDLESECONDS", "DEF", "42"},    //
        {"main", "quoted", "DEF", "  padded "},  // enclosing quotes dropped
        {"main", "single", "DEF", "x"},          //
        {"main", "empty", "DEF", ""},            // present but empty is not missing
        {"main", "dup", "DEF", "first"},         // the first key wins
        {"main", "eq", "DEF", "a=b"},            // only the first "=" splits
        {"other", "crlf", "DEF", "value"},       // CR LF line ends, blanks in the name
        {"main", "late", "DEF", "DEF"},          // only the first section of a name counts
        {"main", "crlf", "DEF", "DEF"},          // keys of another section are not seen
        {"main", "orphan", "DEF", "DEF"},        //
        {"main", "; a comment", "DEF", "DEF"},   //
        {"last", "tail", "DEF", "no line end"},  // last line without a line end
        {"main", "missing", "dflt  \t", "dflt"}, // the default loses trailing blanks
        {"main", "missing", nullptr, ""},        // a null default reads as empty
        {"nosection", "idleseconds", "D", "D"},  //
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(f, c.section, c.key, c.def), c.want) << c.section << "/" << c.key;

    // A file that does not exist reads as every key missing.
    EXPECT_EQ(Get(dir.file("missing.ini"), "main", "idleseconds", "10"), "10");
}

TEST(IniRead, ValueIsCutToBufferSizeLessOne) {
    kvtest::TempDir dir;
    const std::string f = dir.file("a.ini");
    ASSERT_TRUE(WriteWholeFile(f, "[s]\nk=abcdef\n"));
    // The buffer is filled with 'z' so that any byte written past the given size would show. With
    // size 4, three characters and the terminator fit, so the count is 3.
    char buf[8] = "zzzzzzz";
    EXPECT_EQ(kv::GetPrivateProfileStringA("s", "k", "", buf, 4, f.c_str()), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'z'); // nothing written past the given size
    // Size 1 leaves room only for the terminator.
    EXPECT_EQ(kv::GetPrivateProfileStringA("s", "k", "", buf, 1, f.c_str()), 0u);
    EXPECT_STREQ(buf, "");
    // The default is cut the same way, so "default" becomes "def".
    EXPECT_EQ(kv::GetPrivateProfileStringA("s", "missing", "default", buf, 4, f.c_str()), 3u);
    EXPECT_STREQ(buf, "def");
}

TEST(IniRead, IntegerValues) {
    kvtest::TempDir dir;
    const std::string f = dir.file("a.ini");
    const struct {
        const char* value;
        int want;
    } cases[] = {
        {"42", 42},  {"  7 apples", 7}, {"-1", -1},
        {"+15", 15}, {"\t-0012x", -12}, {"abc", 0},
        {"", 0},     {"- 3", 0},        {"2147483647", 2147483647},
        {"0x1F", 0}, {"\"9\"", 9},
    };
    // One section holds every case as k0, k1 and so on, so a single file serves all of them.
    std::string text = "[n]\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        text += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
    ASSERT_TRUE(WriteWholeFile(f, text));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "k" + std::to_string(i);
        // The number is read after leading blanks, with an optional sign, up to the first
        // non-digit. "0x1F" therefore gives 0, and "\"9\"" gives 9 because its quotes are dropped
        // first. A present key that holds no number gives 0, never the default 99.
        EXPECT_EQ(static_cast<int>(kv::GetPrivateProfileIntA("n", key.c_str(), 99, f.c_str())),
                  cases[i].want)
            << cases[i].value;
    }
    // The result is unsigned; casting back to int recovers the default of -5.
    EXPECT_EQ(static_cast<int>(kv::GetPrivateProfileIntA("n", "missing", -5, f.c_str())), -5);
    EXPECT_EQ(kv::GetPrivateProfileIntA("n", "k0", 1, dir.file("none.ini").c_str()), 1u);
}

TEST(IniWrite, CreatesFileSectionAndKeyThenReplacesInPlace) {
    kvtest::TempDir dir;
    const std::string f = dir.file("new.ini");
    EXPECT_TRUE(kv::WritePrivateProfileStringA("main", "a", "1", f.c_str()));
    EXPECT_TRUE(kv::WritePrivateProfileStringA("main", "b", "2", f.c_str()));
    EXPECT_TRUE(kv::WritePrivateProfileStringA("log", "file", "/tmp/x y.log", f.c_str()));
    // The name matches without regard to case, and the stored line keeps its first spelling, "a".
    EXPECT_TRUE(kv::WritePrivateProfileStringA("MAIN", "A", "10", f.c_str()));
    // Section and key names are trimmed, so this creates [new] with key c, and the next call
    // replaces that same key.
    EXPECT_TRUE(kv::WritePrivateProfileStringA(" new ", " c ", "3", f.c_str()));
    EXPECT_TRUE(kv::WritePrivateProfileStringA(" new", "c", "4", f.c_str()));
    // Sections follow in the order they were created, and a new file uses LF line ends.
    EXPECT_EQ(ReadWholeFile(f), "[main]\na=10\nb=2\n[log]\nfile=/tmp/x y.log\n[new]\nc=4\n");
    EXPECT_EQ(Get(f, "log", "file"), "/tmp/x y.log");
}

TEST(IniWrite, KeepsEverythingItDoesNotChange) {
    kvtest::TempDir dir;
    const std::string f = dir.file("a.ini");
    // Line ends are CR LF throughout, with an inline "; note", a line that is neither key nor
    // header, blank lines and no final line end.
    ASSERT_TRUE(WriteWholeFile(f, "; settings\r\n"
                                  "[Main]\r\n"
                                  "Known = old ; note\r\n"
                                  "unknown=kept\r\n"
                                  "\r\n"
                                  "garbage line\r\n"
                                  "\r\n"
                                  "[other]\r\n"
                                  "x=1"));
    // Everything after "=", the inline note included, is replaced, while the name and its spacing
    // stay.
    EXPECT_TRUE(kv::WritePrivateProfileStringA("main", "known", "new", f.c_str()));
    EXPECT_TRUE(kv::WritePrivateProfileStringA("main", "added", "a", f.c_str()));
    // The new section goes after x=1, which first gains the file's CR LF.
    EXPECT_TRUE(kv::WritePrivateProfileStringA("third", "y", "2", f.c_str()));
    // The key keeps its spelling, a new key follows the section's last filled
    // line, a new section goes to the end, and new lines use the file's CR LF.
    EXPECT_EQ(ReadWholeFile(f), "; settings\r\n"
                                "[Main]\r\n"
                                "Known =new\r\n"
                                "unknown=kept\r\n"
                                "\r\n"
                                "garbage line\r\n"
                                "added=a\r\n"
                                "\r\n"
                                "[other]\r\n"
                                "x=1\r\n"
                                "[third]\r\n"
                                "y=2\r\n");
}

TEST(IniWrite, DeletesKeysAndSections) {
    kvtest::TempDir dir;
    const std::string f = dir.file("a.ini");
    ASSERT_TRUE(WriteWholeFile(f, "[a]\nk=1\nj=2\n[b]\nk=3\n[c]\nz=0\n"));
    // A null value removes only the key. On the next line, a null key removes the whole of [b]
    // with its keys.
    EXPECT_TRUE(kv::WritePrivateProfileStringA("a", "k", nullptr, f.c_str()));
    EXPECT_TRUE(kv::WritePrivateProfileStringA("b", nullptr, nullptr, f.c_str()));
    EXPECT_EQ(ReadWholeFile(f), "[a]\nj=2\n[c]\nz=0\n");
}

TEST(IniWrite, RefusesTextThatWouldAddLines) {
    kvtest::TempDir dir;
    const std::string f = dir.file("a.ini");
    ASSERT_TRUE(WriteWholeFile(f, "[log]\nlogfile=a.log\n"));
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } bad[] = {
        {"log", "logfile", "x.log\n[main]\nfiltertcp=1"},
        {"log", "logfile", "x\r"},
        {"log", "a=b", "1"},
        {"log", "k\nj", "1"},
        {"lo]g", "k", "1"},
        {"lo\ng", "k", "1"},
        {"log", "", "1"},
        {"log", "[x]", "1"},
    };
    // Each case would put a line break, an "=" in a key, a "]" in a section, an empty key or a
    // header-like key into the file. Every one is refused, and the next check shows the file
    // untouched.
    for (const auto& b : bad)
        EXPECT_FALSE(kv::WritePrivateProfileStringA(b.section, b.key, b.value, f.c_str())) << b.key;
    EXPECT_EQ(ReadWholeFile(f), "[log]\nlogfile=a.log\n");
}

TEST(IniWrite, ReplacesAtomicallyAndKeepsMode) {
    kvtest::TempDir dir;
    const std::string f = dir.file("a.ini");
    ASSERT_TRUE(WriteWholeFile(f, "[s]\nk=1\n"));
    // A mode other than the default is set so the check after the write shows that it carried
    // over.
    ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(f.c_str(), &before), 0);

    EXPECT_TRUE(kv::WritePrivateProfileStringA("s", "k", "2", f.c_str()));

    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    // A changed inode means a new file took the old one's place rather than the old one being
    // rewritten.
    EXPECT_NE(before.st_ino, after.st_ino); // a new file took the old one's place
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1); // no temporary file left behind

    // Writing through a symbolic link replaces the file it names.
    const std::string link = dir.file("link.ini");
    // After a write through the link, the link must still be a link, and the file it names must
    // hold the new value.
    ASSERT_EQ(::symlink(f.c_str(), link.c_str()), 0);
    EXPECT_TRUE(kv::WritePrivateProfileStringA("s", "k", "3", link.c_str()));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(f), "[s]\nk=3\n");
}

TEST(IniWrite, FailsWithoutTouchingWhatItCannotRewrite) {
    kvtest::TempDir dir;
    // A missing parent folder makes the write fail.
    EXPECT_FALSE(
        kv::WritePrivateProfileStringA("s", "k", "1", dir.file("no/such/dir.ini").c_str()));
    const std::string sub = dir.file("sub");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    // A folder at the path is refused, stays a folder, and reads as missing.
    EXPECT_FALSE(kv::WritePrivateProfileStringA("s", "k", "1", sub.c_str())); // a folder
    EXPECT_TRUE(std::filesystem::is_directory(sub));
    EXPECT_EQ(Get(sub, "s", "k", "d"), "d");
}

TEST(IniRead, FifoInPlaceOfTheFileDoesNotHang) {
    kvtest::TempDir dir;
    const std::string f = dir.file("fifo.ini");
    // Opening a FIFO with no writer could block a read. Here the read returns the default and the
    // write is refused.
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
    EXPECT_EQ(Get(f, "s", "k", "d"), "d");
    EXPECT_FALSE(kv::WritePrivateProfileStringA("s", "k", "1", f.c_str()));
}

// A settings path naming a device (say /dev/null, with the program run as
// root) is never replaced: the write is refused, directly or through a link.
// The device node is made in a temporary folder, so a fault replaces only it.
TEST(IniWrite, DeviceInPlaceOfTheFileIsNeverReplaced) {
    kvtest::TempDir dir;
    const std::string node = dir.file("null");
    // Without the right to make device nodes, the test is skipped rather than failed.
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs CAP_MKNOD: " << std::strerror(errno);
    const std::string link = dir.file("settings.ini");
    ASSERT_EQ(::symlink(node.c_str(), link.c_str()), 0);
    // The write is tried on the node and through the link. lstat on the node checks that it is
    // still the same character device each time.
    for (const std::string& path : {node, link}) {
        EXPECT_FALSE(kv::WritePrivateProfileStringA("s", "k", "1", path.c_str())) << path;
        struct stat st {};
        ASSERT_EQ(::lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << path;
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Only the node and the link remain.
    EXPECT_EQ(entries, 2); // no temporary file left behind
}

TEST(IniRead, MalformedContentIsReadSafely) {
    kvtest::TempDir dir;
    const std::string f = dir.file("bad.ini");
    std::string text = "[s]\n";
    // The 1048576-character value is cut to 15 characters by the 16-byte buffer.
    text += "long=" + std::string(1 << 20, 'x') + "\n"; // one very long line
    // The explicit length keeps the NUL. Reading stops at it, so the value is "a".
    text += std::string("nul=a\0b\n", 8);               // a NUL inside a value
    text += "[unclosed\nhalf=1\n";                      // a header without "]"
    // The explicit length of 11 keeps the three leading NULs.
    text += std::string("\0\0\0\xff\xfe[s2]=\n", 11);   // binary junk
    // A lone CR ends a line, so k is empty and the line "end=1" still belongs to [s3].
    text += "[s3]\nk=\r\r\n";                           // a CR is a line end of its own
    text += "end=1";                                    // no final line end
    ASSERT_TRUE(WriteWholeFile(f, text));

    char big[16];
    EXPECT_EQ(kv::GetPrivateProfileStringA("s", "long", "", big, sizeof big, f.c_str()), 15u);
    EXPECT_EQ(Get(f, "s", "nul"), "a");
    EXPECT_EQ(Get(f, "s", "half"), "1"); // "[unclosed" is no header
    EXPECT_EQ(Get(f, "s3", "end"), "1");
    EXPECT_EQ(Get(f, "s3", "k"), "");

    // Rewriting keeps the junk byte for byte.
    EXPECT_TRUE(kv::WritePrivateProfileStringA("s3", "k", "v", f.c_str()));
    std::string want = text;
    // Only "v" is inserted after "k="; the lone CR, the junk bytes and the unterminated last line
    // come back byte for byte.
    want.replace(want.find("k=\r\r\n"), 5, "k=v\r\r\n");
    EXPECT_EQ(ReadWholeFile(f), want);
}

} // namespace
