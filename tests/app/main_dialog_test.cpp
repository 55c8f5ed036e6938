// The main dialog against fixture interfaces, a recorded message box and a
// registry store in a temporary folder.
#include "mainwnd/korvanta_dlg.h"
#include "net/raw_receive.h"
#include "platform/desktop/message_box.h"
#include "platform/net/connection_state.h"
#include "platform/net/ip_helper.h"
#include "platform/qt/menu.h"
#include "platform/registry/registry.h"
#include "res/resource.h"
#include "res/templates.h"
#include "tests/support/qt_helpers.h"
#include "tests/support/temp_dir.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

// The speed of 1000000000 divided by 1024*1024 truncates to 953, the figure the interface list
// shows after the description.
kv::MIB_IFROW Row(const char* descr, kv::DWORD index, kv::DWORD in, kv::DWORD out) {
    kv::MIB_IFROW row{};
    // The zeroed row and the limit of one less than the buffer keep a terminating zero. dwDescrLen
    // counts that zero too.
    std::strncpy(reinterpret_cast<char*>(row.bDescr), descr, sizeof row.bDescr - 1);
    row.dwDescrLen = static_cast<kv::DWORD>(std::strlen(descr) + 1);
    row.dwIndex = index;
    row.dwSpeed = 1000000000;
    row.dwInOctets = in;
    row.dwOutOctets = out;
    return row;
}

// Returns false when the key or the value is missing, leaving out unchanged. Only four-byte values
// fit.
bool ReadDword(kv::HKEY root, const char* key, const char* name, kv::DWORD* out) {
    kv::HKEY h = nullptr;
    if (kv::RegOpenKeyExA(root, key, 0, kv::KEY_QUERY_VALUE, &h) != kv::ERROR_SUCCESS)
        return false;
    kv::DWORD size = sizeof *out;
    const bool ok =
        kv::RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<kv::BYTE*>(out), &size) ==
        kv::ERROR_SUCCESS;
    kv::RegCloseKey(h);
    return ok;
}

// Creates the key when it is missing. A failed ASSERT here returns only from this helper, not from
// the test.
void WriteValue(kv::HKEY root, const char* key, const char* name, kv::DWORD type, const void* data,
                kv::DWORD size) {
    kv::HKEY h = nullptr;
    ASSERT_EQ(
        kv::RegCreateKeyExA(root, key, 0, nullptr, 0, kv::KEY_ALL_ACCESS, nullptr, &h, nullptr),
        kv::ERROR_SUCCESS);
    ASSERT_EQ(kv::RegSetValueExA(h, name, 0, type, static_cast<const kv::BYTE*>(data), size),
              kv::ERROR_SUCCESS);
    kv::RegCloseKey(h);
}

void WriteDword(const char* name, kv::DWORD value) {
    WriteValue(kv::HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", name, kv::REG_DWORD, &value, 4);
}

class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bAccelerate.store(0); // every run of the program starts with the mode off
        // Table rows 0 to 2. The loopback row is left out of the list, so list index 0 is eth0
        // (table row 1) and index 1 is wlan0 (table row 2).
        rows = {Row("lo Loopback Interface", 1, 500, 500),
                Row("eth0 Ethernet Adapter", 2, 1000, 2000),
                Row("wlan0 Wireless Adapter", 3, 10, 20)};
        // The source copies rows on every call, so a test changes the counters by editing rows and
        // then refreshing.
        kv::SetInterfaceSourceForTesting([this](std::vector<kv::MIB_IFROW>& out) {
            out = rows;
            return true;
        });
        // No local address: the receive-all socket is not opened in these tests.
        kv::SetAddressSourceForTesting([](std::vector<kv::MIB_IPADDRROW>& out) {
            out.clear();
            return true;
        });
        // The returned flag gives the connection status, and connectionFlags supplies the type
        // bits.
        kv::SetConnectedStateSourceForTesting([this](kv::DWORD* flags) {
            *flags = connectionFlags;
            return connected;
        });
        // Records every box together with the mode at that moment and always answers IDOK. The
        // previous presenter is kept so TearDown can restore it.
        previousPresenter = kv::SetMessageBoxPresenter([this](const kv::MessageBoxRequest& r) {
            messages.push_back(r);
            messagesWhileAccelerating.push_back(g_bAccelerate.load());
            return kv::IDOK;
        });
    }
    void TearDown() override {
        kv::SetInterfaceSourceForTesting(nullptr);
        kv::SetAddressSourceForTesting(nullptr);
        kv::SetConnectedStateSourceForTesting(nullptr);
        // Restores the interface library as available for the tests that follow.
        kv::SetIpHelperAvailableForTesting(true);
        kv::SetMessageBoxPresenter(previousPresenter);
        g_bAccelerate.store(0);
    }

    kvtest::ScopedConfigHome config;
    std::vector<kv::MIB_IFROW> rows;
    kv::BOOL connected = kv::TRUE;
    kv::DWORD connectionFlags = 2; // LAN
    std::vector<kv::MessageBoxRequest> messages;
    std::vector<int> messagesWhileAccelerating;
    kv::MessageBoxPresenter previousPresenter;
};

TEST_F(MainDialogTest, StartsAcceleratingWithTheStoredInterfaceAndCountsFromTheBaseline) {
    WriteDword("Network", 1); // the second listed row: wlan0, table row 2
    CKorvantaDlg dlg;
    dlg.Create();

    ASSERT_EQ(dlg.m_cbInterface.count(), 2) << "loopback is not listed";
    EXPECT_EQ(dlg.m_cbInterface.itemText(0), " eth0 Ethernet Adapter 953 Mb");
    EXPECT_EQ(dlg.m_cbInterface.currentIndex(), 1);
    // m_anIfRow maps each list index to its table row.
    EXPECT_EQ(dlg.m_anIfRow[0], 1);
    EXPECT_EQ(dlg.m_anIfRow[1], 2);
    // The baselines are wlan0's counters, 10 and 20, at the moment it is selected.
    EXPECT_EQ(dlg.m_dwBaseInOctets, 10u);
    EXPECT_EQ(dlg.m_dwBaseOutOctets, 20u);

    EXPECT_TRUE(dlg.m_btnAccelerate.isChecked());
    EXPECT_EQ(dlg.m_btnAccelerate.text(), "Mode: Active\nPush to stop");
    EXPECT_EQ(g_bAccelerate.load(), 1);
    EXPECT_TRUE(dlg.HasTimer(2));

    // 300 in plus 45 out since the baseline gives a total of 345.
    rows[2].dwInOctets += 300;
    rows[2].dwOutOctets += 45;
    // Adding bit 4 to the LAN bit makes the type read LAN and Proxy.
    connectionFlags = 2 | 4;
    dlg.RefreshReadout();
    EXPECT_EQ(GetWindowTextOf(&dlg.m_stTotalBytes), " 345 ");
    EXPECT_EQ(GetWindowTextOf(&dlg.m_stStatus), " Connected");
    EXPECT_EQ(GetWindowTextOf(&dlg.m_stType), " LAN  Proxy ");

    // Past 2^31 bytes the readout turns negative; without a connection the type stays.
    rows[2].dwInOctets = 10u + 0x80000000u;
    // Disconnected, the status turns to N/A, while the type keeps the text of the previous
    // refresh.
    connected = kv::FALSE;
    dlg.RefreshReadout();
    EXPECT_EQ(GetWindowTextOf(&dlg.m_stTotalBytes), " -2147483603 ");
    EXPECT_EQ(GetWindowTextOf(&dlg.m_stStatus), "N/A");
    EXPECT_EQ(GetWindowTextOf(&dlg.m_stType), " LAN  Proxy ");
}

TEST_F(MainDialogTest, ChoosingAnotherInterfaceRestartsTheCountAndStoresIt) {
    CKorvantaDlg dlg;
    dlg.Create();
    ASSERT_EQ(dlg.m_cbInterface.currentIndex(), 0);
    kv::DWORD stored = 99;

    // Notifying a change to the row that is already selected writes no Network value at all.
    dlg.SendCommand(res::IDC_INTERFACE, CBN_SELCHANGE); // the same row: nothing happens
    EXPECT_FALSE(ReadDword(kv::HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "Network", &stored));

    // Set before the switch, so 7000 becomes wlan0's new baseline.
    rows[2].dwInOctets = 7000;
    dlg.m_cbInterface.setCurrentIndex(1);
    dlg.SendCommand(res::IDC_INTERFACE, CBN_SELCHANGE);
    EXPECT_EQ(dlg.m_nInterface, 1);
    EXPECT_EQ(dlg.m_dwBaseInOctets, 7000u);
    ASSERT_TRUE(ReadDword(kv::HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "Network", &stored));
    EXPECT_EQ(stored, 1u);
    // Five more bytes after the new baseline show as 5.
    rows[2].dwInOctets += 5;
    dlg.RefreshReadout();
    EXPECT_EQ(GetWindowTextOf(&dlg.m_stTotalBytes), " 5 ");
}

TEST_F(MainDialogTest, AStoredRowOutsideTheListSelectsNothingAndCountsNothing) {
    // Index 7 lies past the two listed rows, so nothing is selected and no baseline is taken.
    WriteDword("Network", 7);
    CKorvantaDlg dlg;
    dlg.Create();
    EXPECT_EQ(dlg.m_cbInterface.currentIndex(), -1);
    EXPECT_EQ(dlg.m_dwBaseInOctets, 0u);
    rows[1].dwInOctets += 100;
    dlg.RefreshReadout();
    // With no selected row the byte count stays blank, while the status is still updated.
    EXPECT_EQ(GetWindowTextOf(&dlg.m_stTotalBytes), "");
    EXPECT_EQ(GetWindowTextOf(&dlg.m_stStatus), " Connected");
}

TEST_F(MainDialogTest, MissingInterfaceLibraryIsReportedAndEndsTheDialog) {
    kv::SetIpHelperAvailableForTesting(false);
    CKorvantaDlg dlg;
    // The dialog reports the missing library in one OK box, then ends with IDOK and no interface
    // table.
    EXPECT_EQ(dlg.DoModal(), kv::IDOK);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Error loading Iphlpapi.dll");
    EXPECT_EQ(messages[0].type, kv::MB_OK);
    EXPECT_EQ(dlg.m_pIfTable, nullptr);
}

TEST_F(MainDialogTest, TheSwitchTogglesTheModeAndTheClockKeepsItsCount) {
    CKorvantaDlg dlg;
    dlg.Create();
    EXPECT_EQ(GetWindowTextOf(dlg.GetDlgItem(res::IDC_DURATION)), " 0 hrs :  0 mins :  0 secs");
    // 59 minutes 59 seconds plus one second rolls over to 1 hour 0 minutes 0 seconds.
    dlg.m_nMinutes = 59;
    dlg.m_nSeconds = 59;
    dlg.AdvanceDuration();
    EXPECT_EQ(GetWindowTextOf(dlg.GetDlgItem(res::IDC_DURATION)), "  1 hrs :  0 mins :  0 secs");

    QTest::mouseClick(&dlg.m_btnAccelerate, Qt::LeftButton);
    EXPECT_EQ(g_bAccelerate.load(), 0);
    EXPECT_FALSE(dlg.m_btnAccelerate.isChecked());
    EXPECT_EQ(dlg.m_btnAccelerate.text(), "Mode: Inactive\nPush to accelerate");
    // Switching the mode off stops timer 2, and the clock stops with it.
    EXPECT_FALSE(dlg.HasTimer(2));

    QTest::mouseClick(&dlg.m_btnAccelerate, Qt::LeftButton);
    EXPECT_EQ(g_bAccelerate.load(), 1);
    EXPECT_TRUE(dlg.m_btnAccelerate.isChecked());
    EXPECT_TRUE(dlg.HasTimer(2));
    // Switched on again, the clock goes on from 1:00:00 instead of starting over.
    dlg.AdvanceDuration();
    EXPECT_EQ(GetWindowTextOf(dlg.GetDlgItem(res::IDC_DURATION)), "  1 hrs :  0 mins :  1 secs");
}

TEST_F(MainDialogTest, ClosingSavesTheOptionsAndQuitLeavesThemAlone) {
    {
        CKorvantaDlg dlg;
        dlg.Create();
        // With an empty store the options read 12 and 7, and reading writes nothing to disk.
        EXPECT_EQ(dlg.m_strCheckPeriodNum, "12");
        EXPECT_EQ(dlg.m_strAccelerateN, "7");
        EXPECT_FALSE(std::filesystem::exists(config.path() + "/korvanta/HKEY_CURRENT_USER.reg"))
            << "reading creates nothing";
        // IDCANCEL saves the options but leaves the dialog running.
        dlg.SendCommand(res::IDCANCEL);
        EXPECT_FALSE(dlg.IsEnded());
    }
    kv::DWORD v = 0;
    ASSERT_TRUE(ReadDword(kv::HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "CheckPeriodNum", &v));
    EXPECT_EQ(v, 12u);
    ASSERT_TRUE(ReadDword(kv::HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "AccelerateN", &v));
    EXPECT_EQ(v, 7u);

    WriteDword("CheckPeriodNum", static_cast<kv::DWORD>(-5));
    WriteDword("CheckPeriodCombo", 3);
    {
        CKorvantaDlg dlg;
        dlg.Create();
        dlg.SendCommand(res::IDCANCEL);
    }
    ASSERT_TRUE(ReadDword(kv::HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "CheckPeriodNum", &v));
    // The value -5 is stored as a DWORD, 4294967291, and a save writes it back unchanged.
    EXPECT_EQ(v, 4294967291u);
    ASSERT_TRUE(ReadDword(kv::HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "CheckPeriodCombo", &v));
    // The stored CheckPeriodCombo of 3 is saved back as 0.
    EXPECT_EQ(v, 0u);

    WriteDword("CheckPeriodCombo", 3);
    const std::string hive = config.path() + "/korvanta/HKEY_CURRENT_USER.reg";
    const std::string before = kvtest::ReadWholeFile(hive);
    // Quit and tray Exit both end the dialog, and the store file stays byte for byte the same.
    for (kv::UINT ending :
         {static_cast<kv::UINT>(res::IDC_QUIT), static_cast<kv::UINT>(res::ID_TRAY_EXIT)}) {
        CKorvantaDlg dlg;
        dlg.Create();
        dlg.SendCommand(ending);
        EXPECT_TRUE(dlg.IsEnded());
    }
    EXPECT_EQ(kvtest::ReadWholeFile(hive), before);
}

// The check marks of the Settings menu as it opens.
struct MenuMarks {
    bool autoResume, autoRun, startup;
};

// Builds a fresh menu from the template each time, so every mark comes from OnInitMenuPopup and
// none is left over from an earlier opening. The first three actions are the three options in
// template order.
MenuMarks OpenSettingsMenu(CKorvantaDlg& dlg) {
    auto menu = LoadMenuResource(res::FindMenuTemplate(res::IDR_TRAY_MENU));
    QMenu* settings = GetSubMenu(menu.get(), 0);
    dlg.OnInitMenuPopup(settings, 0, kv::FALSE);
    const auto actions = settings->actions();
    return {actions.at(0)->isChecked(), actions.at(1)->isChecked(), actions.at(2)->isChecked()};
}

TEST_F(MainDialogTest, SettingsMenuMarksFollowTheRegistryAtEveryOpening) {
    CKorvantaDlg dlg;
    dlg.Create();
    MenuMarks marks = OpenSettingsMenu(dlg);
    EXPECT_FALSE(marks.autoResume || marks.autoRun || marks.startup);

    // Another program changes the store while this one runs.
    WriteDword("RunOtherApp", 1);
    // Bytes that are no valid entry of any kind, stored as binary under the startup key.
    const char junk[] = {1, 2, 3};
    WriteValue(kv::HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
               "Korvanta", kv::REG_BINARY, junk, sizeof junk);
    marks = OpenSettingsMenu(dlg);
    EXPECT_TRUE(marks.autoRun);
    EXPECT_TRUE(marks.startup) << "a value of any type counts as present";

    // Choosing "Run at Startup" now removes the entry; choosing Auto Resume stores it.
    dlg.SendCommand(res::ID_RUN_AT_STARTUP);
    dlg.SendCommand(res::ID_AUTO_RESUME_DOWNLOADS);
    marks = OpenSettingsMenu(dlg);
    EXPECT_FALSE(marks.startup);
    EXPECT_TRUE(marks.autoResume);
    kv::DWORD v = 0;
    ASSERT_TRUE(ReadDword(kv::HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "AutoResumeDownloads", &v));
    EXPECT_EQ(v, 1u);

    // Entering autostart writes a desktop entry that starts this executable with -tray.
    dlg.SendCommand(res::ID_RUN_AT_STARTUP);
    EXPECT_TRUE(OpenSettingsMenu(dlg).startup);
    const std::string entry = kvtest::ReadWholeFile(config.path() + "/autostart/Korvanta.desktop");
    EXPECT_NE(entry.find("Exec="), std::string::npos);
    // The entry must name the running test executable.
    EXPECT_NE(entry.find("app_tests"), std::string::npos);
    EXPECT_NE(entry.find("-tray"), std::string::npos);
}

TEST_F(MainDialogTest, AutoResumeChosenWhenTheKeyCannotBeCreatedChangesOnlyThisRun) {
    // The store's folder is a file: nothing can be created there.
    ASSERT_TRUE(kvtest::WriteWholeFile(config.path() + "/korvanta", "not a folder"));
    CKorvantaDlg dlg;
    dlg.Create();
    dlg.SendCommand(res::ID_AUTO_RESUME_DOWNLOADS);
    // The choice still takes effect in this dialog.
    EXPECT_TRUE(OpenSettingsMenu(dlg).autoResume);
    EXPECT_TRUE(messages.empty()) << "registry failures are silent";
    CKorvantaDlg next;
    // A dialog built afterwards reads the option as off: nothing was stored.
    EXPECT_FALSE(next.m_bAutoResumeDownloads);
}

TEST_F(MainDialogTest, AStoredAutoResumeIsShownCheckedAndOneChoiceTurnsItOff) {
    WriteDword("AutoResumeDownloads", 1);
    CKorvantaDlg dlg;
    // The stored value is already read in the constructor, before Create.
    EXPECT_TRUE(dlg.m_bAutoResumeDownloads) << "read when the dialog is constructed";
    dlg.Create();
    EXPECT_TRUE(OpenSettingsMenu(dlg).autoResume);
    dlg.SendCommand(res::ID_AUTO_RESUME_DOWNLOADS);
    kv::DWORD v = 1;
    ASSERT_TRUE(ReadDword(kv::HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "AutoResumeDownloads", &v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(OpenSettingsMenu(dlg).autoResume);
}

TEST_F(MainDialogTest, AutoRunLaunchesTheClientBeforeTheModeIsSwitchedOn) {
    WriteDword("RunOtherApp", 1); // and no client key at all
    CKorvantaDlg dlg;
    dlg.Create();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Ostrel is not installed on your PC!\nPlease install it first to use this option.");
    EXPECT_EQ(messages[0].type, kv::MB_ICONERROR);
    // The message was shown while the mode was still off, and the mode is switched on afterwards.
    EXPECT_EQ(messagesWhileAccelerating[0], 0);
    EXPECT_EQ(g_bAccelerate.load(), 1);
}

TEST_F(MainDialogTest, RunClientStartsTheInstalledExecutableEachTimeOrSaysWhereItLooked) {
    kvtest::TempDir install;
    // The folder name holds shell syntax and quotes. The later check that no pwned file appears
    // shows the path reached the program without a shell interpreting it.
    const std::string folder = install.path() + "/Ostrel $(touch pwned); 'x'";
    std::filesystem::create_directories(folder);
    const std::string marker = install.file("ran");
    // Each run appends one line, so two clicks must leave exactly two lines.
    const std::string script = "#!/bin/sh\necho run >> '" + marker + "'\n";
    ASSERT_TRUE(kvtest::WriteWholeFile(folder + "/Ostrel.exe", script));
    chmod((folder + "/Ostrel.exe").c_str(), 0755);
    // The stored size counts the terminating zero.
    WriteValue(kv::HKEY_LOCAL_MACHINE, "Software\\Ostrel", "InstallDir", kv::REG_SZ, folder.c_str(),
               static_cast<kv::DWORD>(folder.size() + 1));

    CKorvantaDlg dlg;
    dlg.Create();
    QTest::mouseClick(&dlg.m_btnRunClient, Qt::LeftButton);
    QTest::mouseClick(&dlg.m_btnRunClient, Qt::LeftButton);
    // The start is asynchronous, so the test polls up to 200 times, 20 ms each, about four
    // seconds.
    for (int i = 0; i < 200 && kvtest::ReadWholeFile(marker) != "run\nrun\n"; ++i)
        kvtest::Pump(20);
    EXPECT_EQ(kvtest::ReadWholeFile(marker), "run\nrun\n");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    std::filesystem::remove(folder + "/Ostrel.exe");
    QTest::mouseClick(&dlg.m_btnRunClient, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    // The message shows the stored folder joined to Ostrel.exe with a backslash, inside brackets.
    EXPECT_EQ(messages[0].text, "THERE IS NO Ostrel installed IN\n[" + folder + "\\Ostrel.exe].");
}

} // namespace
