// The stored options and the autostart entry, on a temporary store.
#include "mainwnd/options_logic.h"
#include "platform/files/atomic_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kv;
namespace opt = kv::options;

namespace {

// Each test gets a fresh ScopedConfigHome, so the registry calls below read and write a store
// under that temporary folder rather than any shared one.
class OptionsTest : public ::testing::Test {
protected:
    kvtest::ScopedConfigHome home;
    // The current-user store file that the first save creates; the first test compares its whole
    // text byte for byte.
    std::string hivePath() const { return home.path() + "/korvanta/HKEY_CURRENT_USER.reg"; }

    // Writes raw bytes of any type under SOFTWARE\Korvanta, creating the key if needed; a failed
    // ASSERT returns from this helper only, so the calling test keeps running.
    void store(const char* name, DWORD type, std::vector<BYTE> data) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())));
        RegCloseKey(key);
    }
    // Reads at most 512 bytes of a value; a key that does not open and a query that fails both
    // give an empty vector, so empty means missing rather than a zero-length value.
    std::vector<BYTE> stored(const char* key, const char* name, DWORD* type = nullptr) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return {};
        std::vector<BYTE> data(512);
        DWORD size = 512;
        if (RegQueryValueExA(k, name, nullptr, type, data.data(), &size) != ERROR_SUCCESS)
            size = 0;
        RegCloseKey(k);
        // Shrinks the buffer to the byte count the query reported, so callers compare exact
        // contents.
        data.resize(size);
        return data;
    }
};

// Defaults are 12 for CheckPeriodNum and 7 for AccelerateN; the saved file shows 12 as
// dword:0000000c and also writes CheckPeriodCombo, which the read reported as 0.
TEST_F(OptionsTest, FirstStartReadsDefaultsCreatesNothingAndTheFirstSaveWritesThree) {
    EXPECT_EQ("SOFTWARE\\Korvanta", opt::OptionsKeyName());
    opt::StoredOptions o = opt::ReadStoredOptions();
    EXPECT_EQ(12u, o.checkPeriodNum);
    EXPECT_EQ(7u, o.accelerateN);
    EXPECT_EQ(0u, o.checkPeriodCombo);
    EXPECT_EQ(0u, o.network);
    EXPECT_EQ(0u, opt::ReadOption(opt::kAutoResumeDownloads, 0));
    EXPECT_FALSE(opt::IsAutostartEntered());
    // access() returns nonzero when the path is absent, so the reads above must not create the
    // store folder.
    EXPECT_NE(0, access((home.path() + "/korvanta").c_str(), F_OK)) << "reads create nothing";

    ASSERT_TRUE(opt::SaveOptionValues(o.checkPeriodNum, o.accelerateN));
    EXPECT_EQ("Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE]\n\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Korvanta]\n"
              "\"CheckPeriodNum\"=dword:0000000c\n"
              "\"CheckPeriodCombo\"=dword:00000000\n"
              "\"AccelerateN\"=dword:00000007\n\n",
              kvtest::ReadWholeFile(hivePath()));

    // Reading again changes nothing on disk (a run that ends with Quit).
    std::string before = kvtest::ReadWholeFile(hivePath());
    // A second read right after a save must leave the file unchanged, so reading never writes.
    opt::ReadStoredOptions();
    EXPECT_EQ(before, kvtest::ReadWholeFile(hivePath()));
}

// Every case writes the same value "Probe" again, and each read starts from 0xAABBCCDD, so each
// expected result shows which bytes the stored data replaced.
TEST_F(OptionsTest, ReadRuleFillsAFourByteBufferPresetToTheDefault) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        DWORD expected; // with default 0xAABBCCDD
    };
    // Data of one to four bytes overwrites the default from its low byte upward: {0x34, 0x12}
    // gives 0xAABB1234, and the string "7" with its NUL gives 0x37, 0x00, so 0xAABB0037. The type
    // is ignored; zero bytes or more than four leave the default whole.
    const std::vector<Case> cases = {
        {"dword", REG_DWORD, {0xfb, 0xff, 0xff, 0xff}, 0xFFFFFFFBu},
        {"two bytes replace the low half", REG_BINARY, {0x34, 0x12}, 0xAABB1234u},
        {"a short string of any type", REG_SZ, {'7', 0}, 0xAABB0037u},
        {"empty value keeps the default", REG_BINARY, {}, 0xAABBCCDDu},
        {"five bytes keep the default", REG_BINARY, {1, 2, 3, 4, 5}, 0xAABBCCDDu},
        {"qword keeps the default", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0xAABBCCDDu},
    };
    for (const Case& c : cases) {
        store("Probe", c.type, c.data);
        EXPECT_EQ(c.expected, opt::ReadOption("Probe", 0xAABBCCDDu)) << c.what;
    }
    EXPECT_EQ(0xAABBCCDDu, opt::ReadOption("Missing", 0xAABBCCDDu));
    // A null key handle falls back to the default instead of failing.
    EXPECT_EQ(5u, opt::ReadOptionDword(nullptr, "x", 5u)) << "a key that did not open";
}

// CheckPeriodNum holds -5 as fb ff ff ff. Formatting it with "%d" and parsing it back must give
// the same four bytes. The stored combo of 3 is read, but the save writes 0 in its place.
TEST_F(OptionsTest, SaveWritesNumbersBackUnchangedAndTheComboAsZero) {
    store(opt::kCheckPeriodNum, REG_DWORD, {0xfb, 0xff, 0xff, 0xff}); // -5
    store(opt::kCheckPeriodCombo, REG_DWORD, {3, 0, 0, 0});
    store(opt::kAccelerateN, REG_DWORD, {9, 0, 0, 0});
    opt::StoredOptions o = opt::ReadStoredOptions();
    EXPECT_EQ(3u, o.checkPeriodCombo);

    // The dialog keeps the numbers as "%d" text and saves the number the text holds.
    std::string checkText = opt::FormatOptionNumber(o.checkPeriodNum);
    EXPECT_EQ("-5", checkText);
    ASSERT_TRUE(
        opt::SaveOptionValues(opt::ParseOptionNumber(checkText),
                              opt::ParseOptionNumber(opt::FormatOptionNumber(o.accelerateN))));
    DWORD type = 0;
    EXPECT_EQ((std::vector<BYTE>{0xfb, 0xff, 0xff, 0xff}),
              stored("SOFTWARE\\Korvanta", opt::kCheckPeriodNum, &type));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 0}),
              stored("SOFTWARE\\Korvanta", opt::kCheckPeriodCombo));
    EXPECT_EQ((std::vector<BYTE>{9, 0, 0, 0}), stored("SOFTWARE\\Korvanta", opt::kAccelerateN));
}

// A plain file at the store folder's path makes creating the key fail. Both writes must return
// false and print nothing to stderr.
TEST_F(OptionsTest, WriteFailsSilentlyWhenTheKeyCannotBeCreated) {
    ASSERT_TRUE(kvtest::WriteWholeFile(home.path() + "/korvanta", "a file, not a folder"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(opt::WriteOption(opt::kAutoResumeDownloads, 1));
    EXPECT_FALSE(opt::SaveOptionValues(12, 7));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    // After the failed write, the option still reads as its default 0.
    EXPECT_EQ(0u, opt::ReadOption(opt::kAutoResumeDownloads, 0)) << "the next start sees nothing";
}

// The autostart text is the executable path in quotes followed by " -tray"; the test path contains
// a blank. It is stored as REG_SZ and includes its terminating NUL.
TEST_F(OptionsTest, AutostartValueIsTheQuotedPathWithItsNulAndAnyTypeCountsAsPresent) {
    const std::string exe = "/home/u/my apps/korvanta";
    EXPECT_EQ("\"/home/u/my apps/korvanta\" -tray", opt::AutostartValueText(exe));
    ASSERT_TRUE(opt::SetAutostart(true, exe));
    EXPECT_TRUE(opt::IsAutostartEntered());
    DWORD type = 0;
    std::string text = opt::AutostartValueText(exe);
    std::vector<BYTE> expected(text.begin(), text.end());
    expected.push_back(0);
    EXPECT_EQ(expected, stored(opt::kAutostartKey, opt::kAutostartValueName, &type));
    EXPECT_EQ(REG_SZ, type);

    ASSERT_TRUE(opt::SetAutostart(false, exe));
    EXPECT_FALSE(opt::IsAutostartEntered());
    // Switching autostart off when no value exists still reports success.
    EXPECT_TRUE(opt::SetAutostart(false, exe)) << "a value already missing is no error";

    // Another program's value of another type still counts, and the toggle deletes it.
    HKEY run = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, opt::kAutostartKey, 0, KEY_ALL_ACCESS, &run));
    const BYTE bin[3] = {1, 2, 3};
    // The value is written under the name "korvanta" as three binary bytes. IsAutostartEntered
    // then reports true, so only the name decides presence, and SetAutostart(false) deletes a
    // value of any type.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(run, "korvanta", 0, REG_BINARY, bin, 3));
    RegCloseKey(run);
    EXPECT_TRUE(opt::IsAutostartEntered());
    ASSERT_TRUE(opt::SetAutostart(false, exe));
    EXPECT_FALSE(opt::IsAutostartEntered());
}

} // namespace
