/*
 * Drives the About box and the main dialog through real widgets to check what the templates, the
 * system and tray menus, the ways of ending, the start-up skin calls, the drawn frames, the focus
 * ring and the keyboard menu produce. Most tests arm a WhenVisible callback before a modal call.
 * The callback acts on the dialog once it appears, and the modal call returns after the callback
 * ends it. Tests that change the application style sheet or the current folder put them back
 * before they finish.
 */
#include "app/about_dlg.h"
#include "app/korvanta_app.h"
#include "mainwnd/korvanta_dlg.h"
#include "platform/desktop/message_box.h"
#include "platform/desktop/skin_file.h"
#include "platform/qt/skin.h"
#include "res/resource.h"
#include "tests/support/qt_helpers.h"
#include "tests/support/temp_dir.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>

using kvtest::WhenVisible;

namespace {

// Every test that runs the main dialog keeps the registry store in a temporary folder.
class DialogTest : public ::testing::Test {
protected:
    // As a member it exists before any test body builds a dialog and is torn down after the last
    // one is gone.
    kvtest::ScopedConfigHome config;
};

// Goes through GetDlgItem, so the check also requires the id to be bound in the dialog.
QString LabelText(CDialog& dlg, int id) {
    return GetWindowTextOf(dlg.GetDlgItem(id));
}

// Closes the About dialog with its OK button once it is up; records its texts.
struct AboutProbe {
    QString caption;
    QStringList labels;
    bool closed = false;
    // Must be called before the modal call or the command that opens the box, so the callback is
    // waiting when the box appears. The texts are read before the click, because the click ends
    // the box.
    void Arm() {
        WhenVisible<CAboutDlg>([this](CAboutDlg* about) {
            caption = about->windowTitle();
            for (QLabel* l : about->findChildren<QLabel*>())
                labels << l->text();
            QTest::mouseClick(&about->m_btnOK, Qt::LeftButton);
            // Checked right after the click: the OK button has to end the box at once, with IDOK
            // as its result.
            closed = about->IsEnded() && about->Result() == kv::IDOK;
        });
    }
};

TEST_F(DialogTest, AboutShowsVersionAndClosesWithOk) {
    AboutProbe probe;
    probe.Arm();
    CAboutDlg about;
    // DoModal returns only after the probe's click, so the probe's fields are filled by the time
    // they are checked.
    EXPECT_EQ(about.DoModal(), kv::IDOK);
    EXPECT_EQ(probe.caption, "Korvanta");
    EXPECT_TRUE(probe.labels.contains("Version 4.5.0"));
    EXPECT_TRUE(probe.closed);
}

TEST_F(DialogTest, MainDialogShowsTemplateTextsAndBoundMembers) {
    CKorvantaDlg dlg;
    dlg.Create();
    EXPECT_EQ(dlg.windowTitle(), "Korvanta");
    EXPECT_EQ(LabelText(dlg, res::IDC_QUIT), "&Quit");
    EXPECT_EQ(LabelText(dlg, res::IDC_RUN_CLIENT), "&Run Ostrel");
    EXPECT_EQ(LabelText(dlg, res::IDC_TYPE_LABEL), "Type");
    EXPECT_EQ(LabelText(dlg, res::IDC_INTERFACE_LABEL), "Network Interface");
    // The data exchange replaced the template's placeholder texts.
    EXPECT_EQ(LabelText(dlg, res::IDC_DURATION), " 0 hrs :  0 mins :  0 secs");
    for (int id : {res::IDC_TOTAL_BYTES, res::IDC_STATUS, res::IDC_TYPE})
        EXPECT_NE(LabelText(dlg, id), "Static") << id;
    // Bound controls are the members themselves, placed in dialog units.
    EXPECT_EQ(dlg.GetDlgItem(res::IDC_ACCELERATE), &dlg.m_btnAccelerate);
    EXPECT_EQ(dlg.GetDlgItem(res::IDC_INTERFACE), &dlg.m_cbInterface);
    // The template places the switch at 15,75 with size 65x28, which is the dialog rectangle 15,75
    // to 80,103. Mapped with the dialog's base units, it must equal the widget's pixel geometry
    // once right and bottom are turned into width and height.
    const kv::RECT px = kv::MapDialogRect({15, 75, 80, 103}, dlg.BaseUnits());
    EXPECT_EQ(dlg.m_btnAccelerate.geometry(),
              QRect(px.left, px.top, px.right - px.left, px.bottom - px.top));
    EXPECT_TRUE(dlg.m_btnAccelerate.isCheckable());
    // The template's DS_TOPMOST style has to reach the window as the stays-on-top hint.
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    // Tool tips of the three buttons.
    EXPECT_EQ(dlg.m_btnRunClient.m_tipCtrl.GetText(&dlg.m_btnRunClient, 1), "Run Ostrel");
    EXPECT_EQ(dlg.m_btnAccelerate.m_tipCtrl.GetText(&dlg.m_btnAccelerate, 1), "Accelerate Ostrel");
    EXPECT_EQ(dlg.m_btnQuit.m_tipCtrl.GetText(&dlg.m_btnQuit, 1), "Exit");
    // Timer 1 is the readout timer; it is already running once Create returns.
    EXPECT_TRUE(dlg.HasTimer(1));
}

TEST_F(DialogTest, SystemMenuEndsWithAboutAndShowsIt) {
    CKorvantaDlg dlg;
    dlg.Create();
    QMenu* sys = dlg.GetSystemMenu(kv::FALSE);
    ASSERT_NE(sys, nullptr);
    const auto actions = sys->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions.at(actions.size() - 2)->isSeparator());
    EXPECT_EQ(actions.last()->text(), "&About Korvanta...");
    // The action carries the system command IDM_ABOUTBOX (0x0010) as its data.
    EXPECT_EQ(actions.last()->data().toUInt(), 16u);

    AboutProbe fromSysMenu;
    fromSysMenu.Arm();
    // The box appears and the armed probe closes it before the checks that follow read the probe.
    actions.last()->trigger();
    EXPECT_TRUE(fromSysMenu.labels.contains("Version 4.5.0"));
    EXPECT_TRUE(fromSysMenu.closed);

    AboutProbe fromTray;
    fromTray.Arm();
    dlg.SendCommand(res::ID_TRAY_ABOUT);
    EXPECT_TRUE(fromTray.closed);
    // About opened from the tray comes and goes without ending the main dialog.
    EXPECT_FALSE(dlg.IsEnded());
}

TEST_F(DialogTest, AboutDisablesOnlyTheMainWindowWhileItRuns) {
    CKorvantaDlg dlg;
    dlg.Create();
    CWinApp app;
    // Registers the dialog as the application's main window, which is the window this test expects
    // to be disabled while About runs.
    app.m_pMainWnd = &dlg;
    bool mainEnabledDuringAbout = true;
    WhenVisible<CAboutDlg>([&](CAboutDlg* about) {
        mainEnabledDuringAbout = dlg.isEnabled();
        EXPECT_EQ(about->windowModality(), Qt::NonModal) << "other windows (the tray) stay usable";
        QTest::mouseClick(&about->m_btnOK, Qt::LeftButton);
    });
    dlg.SendCommand(res::ID_TRAY_ABOUT);
    // Sampled inside the callback, while the box was still open.
    EXPECT_FALSE(mainEnabledDuringAbout);
    // After the box closes, the main window is enabled again.
    EXPECT_TRUE(dlg.isEnabled());
    app.m_pMainWnd = nullptr;
}

// How each way of leaving the dialog ends it (or not).
struct EndingCase {
    const char* name;
    std::function<void(CKorvantaDlg&)> act;
    bool ends;
    int result;
    bool killsReadoutTimer = false;
};

TEST_F(DialogTest, OnlyQuitExitAndEnterEndTheDialog) {
    const EndingCase cases[] = {
        {"Quit button", [](CKorvantaDlg& d) { QTest::mouseClick(&d.m_btnQuit, Qt::LeftButton); },
         true, kv::IDCANCEL, true},
        {"tray Exit", [](CKorvantaDlg& d) { d.SendCommand(res::ID_TRAY_EXIT); }, true, 0, true},
        {"Enter in the interface list",
         [](CKorvantaDlg& d) {
             // The interface list is a drop-down (CS_DROPDOWN), so it has an edit field that can
             // take the Return key.
             QWidget* field = d.m_cbInterface.lineEdit();
             ASSERT_NE(field, nullptr);
             field->setFocus();
             QTest::keyClick(field, Qt::Key_Return);
         },
         true, kv::IDOK},
        {"Escape", [](CKorvantaDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false, 0},
        {"close box", [](CKorvantaDlg& d) { d.close(); }, false, 0},
        {"system menu Close", [](CKorvantaDlg& d) { d.OnSysCommand(SC_CLOSE, 0); }, false, 0},
    };
    // Each case gets a fresh dialog, so a case that ends its dialog cannot affect the next one.
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        CKorvantaDlg dlg;
        bool endedByAction = false;
        WhenVisible<CKorvantaDlg>([&](CKorvantaDlg* d) {
            d->activateWindow();
            c.act(*d);
            // Read before OnExit, so it records whether the action alone ended the dialog.
            endedByAction = d->IsEnded();
            if (!endedByAction) {
                EXPECT_TRUE(d->HasTimer(1));
                // Without this call, the cases that leave the dialog running would keep DoModal
                // from ever returning.
                d->OnExit(); // end the test's dialog
            }
        });
        const int result = dlg.DoModal();
        EXPECT_EQ(endedByAction, c.ends);
        if (c.ends) {
            EXPECT_EQ(result, c.result);
            // Enter is the framework's OK ending, which leaves the timers alone.
            EXPECT_EQ(dlg.HasTimer(1), !c.killsReadoutTimer);
        }
    }
}

TEST_F(DialogTest, StartUpCallsTheSkinLayerInOrderAndGoesOnWithoutASkin) {
    kvtest::TempDir cwd;
    const auto old = std::filesystem::current_path();
    // With the temporary folder as the working folder, start-up finds the broken skin.smf written
    // just below.
    std::filesystem::current_path(cwd.path());
    // A broken skin file in the current folder is refused: the ordinary look stays.
    kvtest::WriteWholeFile(cwd.file("skin.smf"), "[Dialog]\nQDialog { color: red;\n");

    std::vector<std::pair<int, std::string>> calls;
    // Records every skin-layer call as its ordinal and argument, in call order.
    kv::skin::SetCallObserver(
        [&](int ordinal, const std::string& arg) { calls.emplace_back(ordinal, arg); });
    bool shown = false;
    WhenVisible<CKorvantaDlg>([&](CKorvantaDlg* d) {
        shown = true;
        d->OnExit();
    });
    CKorvantaApp app;
    // InitInstance returns FALSE here, after the main dialog it ran has been ended by OnExit in
    // the callback.
    EXPECT_EQ(app.InitInstance(), kv::FALSE);
    kv::skin::SetCallObserver(nullptr);
    std::filesystem::current_path(old);

    EXPECT_TRUE(shown);
    const std::vector<std::pair<int, std::string>> expected{
        {1, "Demo"}, {3, "skin.smf"}, {8, "Dialog"}};
    EXPECT_EQ(calls, expected);
    // The refused file leaves no style sheet applied.
    EXPECT_EQ(kv::skin::AppliedStyleSheet(), "");
    // The main window pointer is cleared once the dialog has ended.
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(app.RegistryKey(), "Local AppWizard-Generated Applications");
}

} // namespace

namespace {

// The share of the pixels along one edge of rect that stand out from the
// pixels two steps outside it.
double EdgeContrast(const QImage& img, const QRect& r, char edge) {
    // For a top edge of a rectangle with left 10 and right 20, columns 11 to 19 are compared. Each
    // pixel on the top row is set against the pixel two rows above it, and the corners are
    // skipped.
    int differing = 0, total = 0;
    const bool horizontal = edge == 't' || edge == 'b';
    const int from = horizontal ? r.left() + 1 : r.top() + 1;
    const int to = horizontal ? r.right() - 1 : r.bottom() - 1;
    for (int i = from; i <= to; ++i) {
        QPoint on, off;
        switch (edge) {
        case 't':
            on = {i, r.top()}, off = {i, r.top() - 2};
            break;
        case 'b':
            on = {i, r.bottom()}, off = {i, r.bottom() + 2};
            break;
        case 'l':
            on = {r.left(), i}, off = {r.left() - 2, i};
            break;
        default:
            on = {r.right(), i}, off = {r.right() + 2, i};
            break;
        }
        const QColor a = img.pixelColor(on), b = img.pixelColor(off);
        const int diff = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                         std::abs(a.blue() - b.blue());
        // A pixel counts as standing out when its red, green and blue differences add up to more
        // than 30.
        differing += diff > 30 ? 1 : 0;
        ++total;
    }
    // An edge too short to have inner pixels gives 0, which fails the 0.9 threshold.
    return total ? static_cast<double>(differing) / total : 0.0;
}

// Gives an empty text when the file does not parse or has no Dialog section, and the caller
// asserts on that.
std::string DialogSkin() {
    const std::string text = kvtest::ReadWholeFile(KV_SOURCE_DIR "/res/skin.smf");
    kv::SkinParseResult parsed = kv::ParseSkinFile(text);
    const auto it = parsed.skin.sections.find("Dialog");
    return parsed.ok && it != parsed.skin.sections.end() ? it->second : std::string();
}

} // namespace

TEST_F(DialogTest, EveryReadoutValueHasItsSunkenFrameOnAllFourEdges) {
    const std::string skin = DialogSkin();
    ASSERT_FALSE(skin.empty());
    // The empty look is checked first: no style sheet, the ordinary frames.
    for (const std::string& look : {std::string(), skin}) {
        SCOPED_TRACE(look.empty() ? "ordinary look" : "default skin");
        qApp->setStyleSheet(QString::fromStdString(look));
        CKorvantaDlg dlg;
        dlg.Create();
        const QImage img = dlg.grab().toImage();
        // A ratio of 1 makes the image's pixel coordinates equal to the widget geometry used for
        // the edges.
        ASSERT_EQ(img.devicePixelRatio(), 1.0);
        for (int id : {res::IDC_TYPE, res::IDC_STATUS, res::IDC_TOTAL_BYTES, res::IDC_DURATION}) {
            const QRect r = dlg.GetDlgItem(id)->geometry();
            for (char edge : {'t', 'b', 'l', 'r'})
                EXPECT_GE(EdgeContrast(img, r, edge), 0.9) << "control " << id << " edge " << edge;
        }
    }
    // Clears the style sheet so later tests start with the ordinary look.
    qApp->setStyleSheet(QString());
}

TEST_F(DialogTest, AboutIsOwnedAboveTheMainWindowOpensOnceAndExitEndsBoth) {
    CKorvantaDlg dlg;
    CWinApp app;
    app.m_pMainWnd = &dlg;
    bool owned = false, topmost = false, exitEndedAbout = false;
    int boxesAfterSecondChoice = 0;
    WhenVisible<CKorvantaDlg>([&](CKorvantaDlg* d) {
        WhenVisible<CAboutDlg>([&](CAboutDlg* about) {
            // The box's window must have the main dialog's window as its transient parent.
            owned = about->windowHandle() &&
                    about->windowHandle()->transientParent() == d->windowHandle();
            topmost = about->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            // Chosen again from the tray menu and from the window menu.
            d->SendCommand(res::ID_TRAY_ABOUT);
            // Second and third requests for About while it is open; only one visible box may
            // result.
            d->OnSysCommand(res::IDM_ABOUTBOX, 0);
            for (QWidget* w : QApplication::topLevelWidgets())
                boxesAfterSecondChoice += qobject_cast<CAboutDlg*>(w) && w->isVisible() ? 1 : 0;
            // A box the Exit command failed to end would hang the test: end it late.
            QTimer::singleShot(3000, about, [about] { about->EndDialog(kv::IDOK); });
            d->SendCommand(res::ID_TRAY_EXIT);
            exitEndedAbout = about->IsEnded();
        });
        d->SendCommand(res::ID_TRAY_ABOUT);
    });
    // The tray Exit ends the main dialog with 0.
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_TRUE(owned) << "the About box is transient for the main window";
    EXPECT_TRUE(topmost) << "above a topmost owner";
    EXPECT_EQ(boxesAfterSecondChoice, 1);
    EXPECT_TRUE(exitEndedAbout);
    // Once the box has ended, the dialog no longer holds it.
    EXPECT_EQ(dlg.AboutBox(), nullptr);
    app.m_pMainWnd = nullptr;
}

TEST_F(DialogTest, F10OpensTheSettingsMenuAndAssistiveTechnologyFindsItInTheWindow) {
    CKorvantaDlg dlg;
    dlg.Create();
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QStringList items;
    bool childOfTheWindow = false, firstItemChosen = false;
    kvtest::WhenVisible([](QWidget* w) { return qobject_cast<QMenu*>(w) != nullptr; },
                        [&](QWidget* w) {
                            auto* menu = static_cast<QMenu*>(w);
                            for (QAction* a : menu->actions())
                                if (!a->isSeparator())
                                    items << a->text();
                            QAccessibleInterface* window =
                                QAccessible::queryAccessibleInterface(&dlg);
                            // The open menu must be the last accessible child of the window, and
                            // its index must match that position.
                            QAccessibleInterface* last = window->child(window->childCount() - 1);
                            childOfTheWindow =
                                last && last->object() == menu &&
                                window->indexOfChild(last) == window->childCount() - 1;
                            // Lets the menu finish opening and select its first item before the
                            // active action is read.
                            kvtest::Pump(50);
                            firstItemChosen = menu->activeAction() == menu->actions().first();
                            menu->close();
                        });
    // The callback runs and closes the menu while F10 is still being handled, so the lists are
    // filled when the checks run.
    QTest::keyClick(&dlg, Qt::Key_F10);
    EXPECT_EQ(items.first(), "&Auto Resume Downloads");
    EXPECT_EQ(items.last(), "&Exit");
    EXPECT_TRUE(childOfTheWindow);
    EXPECT_TRUE(firstItemChosen);
    // Closed, the menu is no longer among the window's children.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&dlg);
    // Every remaining child is checked, so a menu left behind under any index fails.
    for (int i = 0; i < window->childCount(); ++i)
        EXPECT_EQ(qobject_cast<QMenu*>(window->child(i)->object()), nullptr);
    dlg.OnExit();
}

TEST_F(DialogTest, KeyboardFocusShowsOnTheCheckedSwitchInTheDefaultSkin) {
    qApp->setStyleSheet(QString::fromStdString(DialogSkin()));
    CKorvantaDlg dlg;
    dlg.Create();
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    ASSERT_TRUE(dlg.m_btnAccelerate.isChecked());
    dlg.m_btnQuit.setFocus(Qt::TabFocusReason);
    kvtest::Pump(30);
    // Grabbed with Quit focused, as the reference for the switch without its focus ring.
    const QImage without = dlg.m_btnAccelerate.grab().toImage();
    dlg.m_btnAccelerate.setFocus(Qt::TabFocusReason);
    kvtest::Pump(30);
    const QImage with = dlg.m_btnAccelerate.grab().toImage();
    // Along the middle of the left and right edges the ring stands out.
    int differing = 0, total = 0;
    // Only the middle half of the rows, in columns 1 and width minus 2, just inside the left and
    // right borders.
    for (int y = with.height() / 4; y < with.height() * 3 / 4; ++y) {
        for (int x : {1, with.width() - 2}) {
            const QColor a = with.pixelColor(x, y), b = without.pixelColor(x, y);
            // A change summed over the three channels has to exceed 90 to count.
            differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                             std::abs(a.blue() - b.blue()) >
                         90;
            ++total;
        }
    }
    // At least nine in ten sampled pixels must change, in integer arithmetic.
    EXPECT_GE(differing, total * 9 / 10);
    dlg.OnExit();
    qApp->setStyleSheet(QString());
}
