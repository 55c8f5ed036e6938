// The hive text form in memory: import of files written on the original
// platform (UTF-16LE, REGEDIT4), continuation lines, deletions, and bad input.
#include "platform/registry/reg_hive.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <string>

using namespace kv;
using namespace kv::reg;

namespace {

// Prefixes the FF FE byte-order mark and follows each byte with a zero byte, which is
// little-endian UTF-16 only for ASCII input.
std::string Utf16le(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Null when either the key or the value is absent, so checks can compare with nullptr directly.
const Value* Lookup(const Hive& hive, std::string_view key, std::string_view name) {
    const Key* k = hive.FindKey(key);
    return k ? FindValue(*k, name) : nullptr;
}

// Parses the text and applies its operations under the given root name, whether or not the parse
// was clean.
Hive Load(std::string_view text, std::string_view root = "HKEY_CURRENT_USER") {
    Hive hive;
    ApplyOps(hive, ParseRegText(text).ops, root);
    return hive;
}

TEST(RegHiveTest, ImportsAUtf16ExportOfTheOriginalPlatform) {
    // String types inside hex(N) are UTF-16LE in such an export: "ab" + NUL.
    std::string text = Utf16le("Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Ostrel]\r\n"
                               "\"InstallDir\"=\"C:\\\\Program Files\\\\Ostrel\"\r\n"
                               "\"Count\"=dword:0000002a\r\n"
                               "\"Expand\"=hex(2):61,00,62,00,00,00\r\n"
                               "\"Bin\"=hex:01,ff\r\n");
    ParseResult parsed = ParseRegText(text);
    EXPECT_TRUE(parsed.clean) << parsed.error;
    EXPECT_TRUE(parsed.utf16);
    Hive hive;
    ApplyOps(hive, parsed.ops, "HKEY_CURRENT_USER");
    // Key and value names match regardless of case: lowercase names find the mixed-case entries.
    const Value* dir = Lookup(hive, "software\\ostrel", "installdir");
    ASSERT_NE(nullptr, dir);
    // A quoted string is stored as one byte per character, with each doubled backslash reduced to
    // one and a NUL added: 23 characters plus the NUL.
    EXPECT_EQ(std::string("C:\\Program Files\\Ostrel", 23) + '\0',
              std::string(dir->data.begin(), dir->data.end()));
    ASSERT_NE(nullptr, Lookup(hive, "Software\\Ostrel", "Count"));
    // dword:0000002a is stored little-endian in four bytes: 42, 0, 0, 0.
    EXPECT_EQ((std::vector<BYTE>{42, 0, 0, 0}), Lookup(hive, "Software\\Ostrel", "Count")->data);
    // Coming from a UTF-16 file, the hex(2) bytes are narrowed to one byte per character.
    EXPECT_EQ((std::vector<BYTE>{'a', 'b', 0}), Lookup(hive, "Software\\Ostrel", "Expand")->data);
    EXPECT_EQ((std::vector<BYTE>{1, 0xff}), Lookup(hive, "Software\\Ostrel", "Bin")->data);
}

TEST(RegHiveTest, ImportsRegedit4AndKeepsItsBytes) {
    Hive hive = Load("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Ostrel]\r\n"
                     "\"InstallDir\"=\"D:\\\\Apps\"\r\n\"Multi\"=hex(7):61,00,62,00,00\r\n",
                     "HKEY_LOCAL_MACHINE");
    ASSERT_NE(nullptr, Lookup(hive, "Software\\Ostrel", "InstallDir"));
    // In a REGEDIT4 file the data stays as written, so the zero bytes of hex(7) are kept.
    EXPECT_EQ((std::vector<BYTE>{'D', ':', '\\', 'A', 'p', 'p', 's', 0}),
              Lookup(hive, "Software\\Ostrel", "InstallDir")->data);
    EXPECT_EQ((std::vector<BYTE>{'a', 0, 'b', 0, 0}),
              Lookup(hive, "Software\\Ostrel", "Multi")->data);
}

TEST(RegHiveTest, ContinuationLinesDeletionsAndCommentsAreRead) {
    // A UTF-8 byte-order mark before the header is accepted, and a trailing backslash joins the
    // next line, with its leading spaces dropped.
    Hive hive = Load("\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                     "; a comment\n"
                     "[HKEY_CURRENT_USER\\A]\n"
                     "\"long\"=hex(b):01,02,03,\\\n"
                     "    04,05,06,\\\n"
                     "  07,08\n"
                     "\"gone\"=dword:1\n"
                     "\"gone\"=-\n"
                     "[HKEY_CURRENT_USER\\A\\B]\n"
                     "\"x\"=dword:1\n"
                     "[-HKEY_CURRENT_USER\\A\\B]\n"
                     "[-HKEY_CURRENT_USER]\n");
    const Value* v = Lookup(hive, "A", "long");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(11u, v->type);
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}), v->data);
    // "=-" deletes the value set earlier in the same key.
    EXPECT_EQ(nullptr, Lookup(hive, "A", "gone"));
    // Deleting a key takes its values with it, while the deletion of the root is ignored.
    EXPECT_FALSE(hive.KeyExists("A\\B"));
    EXPECT_TRUE(hive.KeyExists("A")) << "a root is never deleted by a file";
}

TEST(RegHiveTest, BadLinesAreSkippedReportedAndDoNotLeakIntoOtherKeys) {
    struct Case {
        const char* what;
        std::string text;
        int line;
    };
    const std::vector<Case> cases = {
        {"no header", "[HKEY_CURRENT_USER\\A]\n\"v\"=dword:1\n", 1},
        {"utf-16 cut in half", Utf16le("Windows Registry Editor Version 5.00\n").substr(0, 9), 0},
        {"unknown type", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=word:1\n", 3},
        {"dword too long", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:123456789\n", 3},
        {"open string", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"abc\n", 3},
        {"bad hex", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex:zz\n", 3},
        {"broken key line then a value", "REGEDIT4\n[HKEY_CURRENT_USER\\A\n\"v\"=dword:1\n", 2},
    };
    for (const Case& c : cases) {
        ParseResult parsed = ParseRegText(c.text);
        EXPECT_FALSE(parsed.clean) << c.what;
        EXPECT_EQ(c.line, parsed.errorLine) << c.what;
        Hive hive;
        ApplyOps(hive, parsed.ops, "HKEY_CURRENT_USER");
        // Whatever operations survive a bad line, none of them sets v under A.
        EXPECT_EQ(nullptr, Lookup(hive, "A", "v")) << c.what;
    }
}

TEST(RegHiveTest, SerialisedTextParsesBackToTheSameHive) {
    Hive hive;
    // Names with brackets, quotes, backslashes and tabs, an empty value name and 300 bytes of
    // binary test how the serializer escapes and writes them.
    Key& k = hive.CreateKey("Weird [key] name\\sub");
    SetValue(k, {"line\tbreak? no, a tab", REG_SZ, {'a', '\t', 0}});
    SetValue(k, {"quote\"back\\slash", REG_EXPAND_SZ, {'%', 'x', '%', 0}});
    SetValue(k, {"", REG_BINARY, std::vector<BYTE>(300, 0x5a)});
    std::string text = SerializeHive("HKEY_CURRENT_USER", hive);
    ParseResult parsed = ParseRegText(text);
    ASSERT_TRUE(parsed.clean) << parsed.error << "\n" << text;
    Hive back;
    ApplyOps(back, parsed.ops, "HKEY_CURRENT_USER");
    // The round trip is checked as equal text, so serializing the same hive must always give the
    // same bytes.
    EXPECT_EQ(text, SerializeHive("HKEY_CURRENT_USER", back));
    EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Weird [key] name]\n"))
        << "the parent gets its own section";
}

} // namespace
