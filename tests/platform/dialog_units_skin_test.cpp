/*
 * Tests dialog metrics and skin files. MapDialogRect scales x by cx/4 and y by cy/8, with MulDiv
 * rounding. AverageCharWidth divides the width of the 52 letters, rounding to nearest.
 * ParseSkinFile yields named sections or refuses the whole text with an error. FindSkinFile
 * searches the current folder, then the executable folder, then each data folder.
 */
#include "platform/desktop/dialog_units.h"
#include "platform/desktop/skin_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(DialogUnits, MapsWithRoundingLikeTheDialogManager) {
    // An 8-point dialog font with 6-pixel average characters and 13-pixel height.
    const kv::DialogBaseUnits base{6, 13};
    // 251 × 6 / 4 = 376.5 becomes 377, and 124 × 13 / 8 = 201.5 becomes 202. Likewise 15 × 6 / 4 =
    // 22.5 becomes 23.
    EXPECT_EQ(kv::MapDialogRect({0, 0, 251, 124}, base), (kv::RECT{0, 0, 377, 202}));
    EXPECT_EQ(kv::MapDialogRect({15, 75, 80, 103}, base), (kv::RECT{23, 122, 120, 167}));
    EXPECT_EQ(kv::MulDiv(-3, 1, 2), -2); // halves round away from zero
    // A zero divisor yields -1 instead of faulting.
    EXPECT_EQ(kv::MulDiv(5, 1, 0), -1);
}

TEST(DialogUnits, AverageWidthOfTheAlphabetRoundsToNearest) {
    // 312 / 52 = 6 and 337 / 52 ≈ 6.48 both give 6; 338 / 52 = 6.5 rounds up to 7.
    EXPECT_EQ(kv::AverageCharWidth(52 * 6), 6);
    EXPECT_EQ(kv::AverageCharWidth(52 * 6 + 25), 6);
    EXPECT_EQ(kv::AverageCharWidth(52 * 6 + 26), 7);
}

TEST(SkinFile, ParsesSectionsAndComments) {
    const auto r = kv::ParseSkinFile("; a skin\n\n[Dialog]\nQDialog { color: red; }\n"
                                     "; note\n[Button]\nQPushButton {}\n");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.skin.sections.size(), 2u);
    EXPECT_NE(r.skin.sections.at("Dialog").find("QDialog { color: red; }"), std::string::npos);
    EXPECT_EQ(r.skin.sections.count("Button"), 1u);
}

TEST(SkinFile, RefusesBrokenFilesWhole) {
    // Each text must be refused with a non-empty error. The binary case passes length 12 so the
    // bytes after the embedded NUL are kept. The last case is one byte over kMaxSkinFileBytes.
    const std::string cases[] = {
        "",                                      // empty
        "QDialog { color: red; }\n",             // no section
        "[Dialog]\nQDialog { color: red;\n",     // cut short inside a rule
        "[Dialog]\nQDialog {}\n[Dialog]\nx{}",   // repeated element
        std::string("[Dialog]\n\0\x01\x02", 12), // binary
        "[Dialog]\n\xff\xfe bad utf8 {}\n",
        std::string(kv::kMaxSkinFileBytes + 1, ' '),
    };
    for (const auto& text : cases) {
        const auto r = kv::ParseSkinFile(text);
        EXPECT_FALSE(r.ok) << "accepted: " << text.substr(0, 40);
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(SkinFile, LooksInCurrentFolderThenExecutableFolderThenDataFolder) {
    kvtest::TempDir exeDir, dataDir, cwd;
    // The working directory is changed, so it is saved and restored at the end. The EXPECTs in
    // between do not abort the test, so the restore always runs.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    EXPECT_EQ(kv::FindSkinFile("skin.smf", exeDir.path(), {"/nonexistent", dataDir.path()}), "");
    kvtest::WriteWholeFile(dataDir.file("skin.smf"), "[Dialog]\n");
    EXPECT_EQ(kv::FindSkinFile("skin.smf", exeDir.path(), {"/nonexistent", dataDir.path()}),
              dataDir.file("skin.smf"));
    kvtest::WriteWholeFile(exeDir.file("skin.smf"), "[Dialog]\n");
    EXPECT_EQ(kv::FindSkinFile("skin.smf", exeDir.path(), {"/nonexistent", dataDir.path()}),
              exeDir.file("skin.smf"));
    kvtest::WriteWholeFile(cwd.file("skin.smf"), "[Dialog]\n");
    // A file in the current folder wins and is returned as the relative "./skin.smf", not as an
    // absolute path. The missing data folder is passed over without error.
    EXPECT_EQ(kv::FindSkinFile("skin.smf", exeDir.path(), {"/nonexistent", dataDir.path()}),
              "./skin.smf");
    std::filesystem::current_path(old);
}

} // namespace
