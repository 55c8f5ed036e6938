/*
 * Main window, built as a message-map-style dialog on Qt widgets: commands are found in a table
 * and sent to member handlers, and menu check marks come from update handlers in the same table.
 * OnInitDialog must run in order: stored options, then the interface table and its baseline, then
 * the timers, the tray icon, an optional client start, and acceleration mode. Timer 1 fires every
 * 500 ms and refreshes the byte totals and connection texts from the interface table. Timer 2 runs
 * only while acceleration is on and advances the duration clock each second. An accessibility
 * layer names each readout value after its caption and shows the open Settings menu to screen
 * readers.
 */
#include "mainwnd/korvanta_dlg.h"

#include "app/about_dlg.h"
#include "mainwnd/client_launch.h"
#include "mainwnd/options_logic.h"
#include "mainwnd/readout_logic.h"
#include "net/interface_list.h"
#include "net/local_addresses.h"
#include "net/raw_receive.h"
#include "platform/base/module_path.h"
#include "platform/desktop/message_box.h"
#include "platform/net/connection_state.h"
#include "platform/qt/menu.h"
#include "platform/shell/shell_execute.h"
#include "res/resource.h"
#include "res/templates.h"
#include "tray/tray_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace kv;

// Resolved by LoadInterfaceList; they stay null until then, and QueryIfTable checks for that
// before calling.
PFN_GetIfTable g_pfnGetIfTable = nullptr;
PFN_GetNumberOfInterfaces g_pfnGetNumberOfInterfaces = nullptr;

// The icon and skin resources are linked from a static library: register them.
static void InitKorvantaResources() {
    Q_INIT_RESOURCE(korvanta);
}

namespace {

// One row of the command table. In every row shown, exactly one of handler and rangeHandler is
// set, and lastId is read only when rangeHandler is set.
struct CommandEntry {
    UINT id;
    UINT lastId; // with rangeHandler: the last id of a range of ids
    UINT code;
    void (CKorvantaDlg::*handler)();
    void (CKorvantaDlg::*update)(CCmdUI*);
    void (CKorvantaDlg::*rangeHandler)(UINT);
};

// The dialog's command table, in the order of its message map.
const CommandEntry kCommands[] = {
    {res::IDCANCEL, 0, BN_CLICKED, &CKorvantaDlg::OnCloseToTray, nullptr, nullptr},
    {res::ID_TRAY_ABOUT, 0, BN_CLICKED, &CKorvantaDlg::OnAbout, nullptr, nullptr},
    {res::ID_AUTO_RESUME_DOWNLOADS, 0, BN_CLICKED, &CKorvantaDlg::OnAutoResumeDownloads,
     &CKorvantaDlg::OnUpdateAutoResumeDownloads, nullptr},
    {res::ID_RUN_AT_STARTUP, 0, BN_CLICKED, &CKorvantaDlg::OnRunAtStartup,
     &CKorvantaDlg::OnUpdateRunAtStartup, nullptr},
    {res::ID_TRAY_EXIT, 0, BN_CLICKED, &CKorvantaDlg::OnExit, nullptr, nullptr},
    {res::IDC_ACCELERATE, 0, BN_CLICKED, &CKorvantaDlg::OnAccelerate, nullptr, nullptr},
    {res::IDC_RUN_CLIENT, 0, BN_CLICKED, &CKorvantaDlg::OnRunClient, nullptr, nullptr},
    {res::ID_AUTO_RUN_CLIENT, 0, BN_CLICKED, &CKorvantaDlg::OnAutoRunClient,
     &CKorvantaDlg::OnUpdateAutoRunClient, nullptr},
    {res::IDC_QUIT, 0, BN_CLICKED, &CKorvantaDlg::OnQuit, nullptr, nullptr},
    {res::ID_LINK_FIRST, res::ID_LINK_LAST, BN_CLICKED, nullptr, nullptr,
     &CKorvantaDlg::OnOpenLink},
    {res::IDC_INTERFACE, 0, CBN_SELCHANGE, &CKorvantaDlg::OnSelchangeInterface, nullptr, nullptr},
};

// The shell call the launcher and the link entries use.
std::intptr_t Shell(void* owner, const char* verb, const char* file, const char* params,
                    const char* dir, int show) {
    return kv::ShellExecuteA(owner, verb, file, params, dir, show);
}

// Icon 128 in the sizes that window decorations, task bars and trays ask for;
// pixmaps, so that no image plugin is needed to show it.
QIcon LoadApplicationIcon() {
    InitKorvantaResources();
    QIcon icon;
    // Eight sizes are loaded, each from its own PNG under the registered resource prefix.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/korvanta/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

// The main dialog as assistive technology sees it: its controls, and while a
// Settings menu of the dialog is open (from the tray or from the keyboard),
// that menu too, so that its items and check marks can be read. Qt leaves open
// popups out of the application's tree.
class AccessibleKorvantaDlg : public QAccessibleWidget {
public:
    explicit AccessibleKorvantaDlg(QWidget* w) : QAccessibleWidget(w, QAccessible::Dialog) {}

    // One extra child slot exists only while OpenMenu finds an open menu that belongs to this
    // dialog.
    int childCount() const override {
        return QAccessibleWidget::childCount() + (OpenMenu() ? 1 : 0);
    }
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        if (index < own)
            return QAccessibleWidget::child(index);
        // The menu always sits right after the dialog's own children. With 10 own children, index
        // 10 gives the menu, and index 11 or any index with no menu open gives null.
        QMenu* menu = index == own ? OpenMenu() : nullptr;
        return menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Mirrors child(): the open menu is reported at the index just past the dialog's own
        // children.
        QMenu* menu = OpenMenu();
        if (menu && child && child->object() == menu)
            return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    QMenu* OpenMenu() const {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return nullptr;
        // The outermost open menu of the chain (a menu resource's never-shown
        // top level is skipped), if the chain belongs to this dialog.
        for (auto* up = qobject_cast<QMenu*>(menu->parentWidget()); up && up->isVisible();
             up = qobject_cast<QMenu*>(up->parentWidget()))
            menu = up;
        // The outermost menu counts only if this dialog is among its ancestors; a popup that
        // belongs to another window gives null.
        for (QWidget* w = menu->parentWidget(); w; w = w->parentWidget())
            if (w == widget())
                return menu;
        return nullptr;
    }
};

QAccessibleInterface* KorvantaDlgAccessibleFactory(const QString& className, QObject* object) {
    // Only widgets whose class name is "CKorvantaDlg" get this interface. Returning null for
    // anything else leaves other objects to Qt's remaining factories.
    if (className == QLatin1String("CKorvantaDlg") && object && object->isWidgetType())
        return new AccessibleKorvantaDlg(static_cast<QWidget*>(object));
    return nullptr;
}

// The caption label on the same row as a readout value, left of it.
QLabel* CaptionOf(QWidget* dialog, QWidget* value) {
    QLabel* best = nullptr;
    // Only direct children are compared. A label whose right edge reaches the value's left edge is
    // not to its left, and rows whose centres differ by more than 4 px are different rows. Among
    // the rest, the label nearest the value wins: with right edges of 40 and 90 and the value
    // starting at 100, the one at 90 is chosen.
    for (QLabel* label : dialog->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label == value || label->geometry().right() >= value->geometry().left())
            continue;
        if (std::abs(label->geometry().center().y() - value->geometry().center().y()) > 4)
            continue;
        if (!best || label->geometry().right() > best->geometry().right())
            best = label;
    }
    return best;
}

const CommandEntry* FindCommand(UINT id, UINT code) {
    for (const CommandEntry& e : kCommands) {
        // Plain rows match only their own id. For example, any id from ID_LINK_FIRST to
        // ID_LINK_LAST matches the link row, but only when the code is BN_CLICKED.
        const UINT last = e.rangeHandler ? e.lastId : e.id;
        if (id >= e.id && id <= last && e.code == code)
            return &e;
    }
    return nullptr;
}

} // namespace

CKorvantaDlg::CKorvantaDlg(QWidget* pParent)
    : CDialog(res::FindDialogTemplate(res::IDD_KORVANTA_DIALOG), pParent),
      m_hIcon(LoadApplicationIcon()) {
    // A function-local static runs its initializer once per process, so opening a second dialog
    // does not install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(KorvantaDlgAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    // The auto-resume flag is read at construction, before any menu can ask for it. The other
    // options wait for OnInitDialog.
    LoadAutoResumeOption();
}

CKorvantaDlg::~CKorvantaDlg() {
    // The table comes from malloc in LoadInterfaceList; free on null does nothing.
    std::free(m_pIfTable);
}

QWidget* CKorvantaDlg::CreateControl(const kv::ControlTemplate& t) {
    // These ids return member widgets, so the dialog, DDX_Control and the handlers all work on the
    // same objects. Other ids go to the base class.
    switch (t.id) {
    case res::IDC_ACCELERATE:
        return &m_btnAccelerate;
    case res::IDC_QUIT:
        return &m_btnQuit;
    case res::IDC_RUN_CLIENT:
        return &m_btnRunClient;
    case res::IDC_TOTAL_BYTES:
        return &m_stTotalBytes;
    case res::IDC_TYPE:
        return &m_stType;
    case res::IDC_STATUS:
        return &m_stStatus;
    case res::IDC_INTERFACE:
        return &m_cbInterface;
    default:
        return CDialog::CreateControl(t);
    }
}

QStringList CKorvantaDlg::ControlTexts(const kv::ControlTemplate& t) const {
    QStringList texts = CDialog::ControlTexts(t);
    // The switch shows the text of the mode it is in.
    if (t.id == res::IDC_ACCELERATE)
        texts << QString::fromUtf8(AccelerateButtonText(true))
              << QString::fromUtf8(AccelerateButtonText(false));
    return texts;
}

void CKorvantaDlg::DoDataExchange(CDataExchange* pDX) {
    // DDX_Text binds each string to its control in both directions. In this file, UpdateData(TRUE)
    // is called before the strings are read, and UpdateData(FALSE) after they are set.
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, res::IDC_ACCELERATE, m_btnAccelerate);
    DDX_Control(pDX, res::IDC_QUIT, m_btnQuit);
    DDX_Text(pDX, res::IDC_TOTAL_BYTES, m_strTotalBytes);
    DDX_Text(pDX, res::IDC_STATUS, m_strStatus);
    DDX_Control(pDX, res::IDC_RUN_CLIENT, m_btnRunClient);
    DDX_Text(pDX, res::IDC_TYPE, m_strType);
    DDX_Control(pDX, res::IDC_TOTAL_BYTES, m_stTotalBytes);
    DDX_Control(pDX, res::IDC_TYPE, m_stType);
    DDX_Control(pDX, res::IDC_STATUS, m_stStatus);
    DDX_Text(pDX, res::IDC_DURATION, m_strDuration);
    DDX_Control(pDX, res::IDC_INTERFACE, m_cbInterface);
}

BOOL CKorvantaDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Runs after the base has built the controls, because it walks the existing children.
    OnCtlColor();

    if (QMenu* pSysMenu = GetSystemMenu(FALSE)) {
        const char* about = res::LoadStringResource(res::IDS_ABOUTBOX);
        // The About item and its separator are added only when the resource string exists and is
        // non-empty.
        if (about && *about) {
            AppendMenu(pSysMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenu(pSysMenu, MF_STRING, res::IDM_ABOUTBOX, about);
        }
    }

    setWindowIcon(m_hIcon);

    // Must precede LoadInterfaceList: the interface index read here selects the list entry when
    // that list is filled.
    LoadOptions();
    LoadInterfaceList();
    // Without a table, no baseline is taken and RefreshReadout leaves the totals alone.
    if (m_pIfTable) {
        QueryIfTable();
        TakeBaseline();
    }

    // Timer id 1, every 500 ms, drives RefreshReadout through OnTimer.
    SetTimer(1, 500);
    CenterWindow();

    m_TrayIcon.CreateIcon(this, res::WM_TRAY_NOTIFY, "Korvanta", m_hIcon, res::IDR_TRAY_MENU,
                          FALSE);

    char tip[64];
    std::snprintf(tip, sizeof tip, "Run %s", "Ostrel");
    m_btnRunClient.SetTipText(tip, TRUE);
    std::snprintf(tip, sizeof tip, "Accelerate %s", "Ostrel");
    m_btnAccelerate.SetTipText(tip, TRUE);
    m_btnQuit.SetTipText("Exit", TRUE);

    LoadAutoRunClientOption();
    // The stored auto-run option starts the client here; if the client is missing, its error box
    // appears during initialization.
    if (m_bAutoRunClient)
        OnRunClient();

    // Sockets need no start-up call here.
    g_nLocalAddr = GetLocalAddresses(g_aLocalAddr, kMaxLocalAddresses);

    OnAccelerate();
    m_btnAccelerate.setChecked(true);
    // Runs last, when the controls and their texts exist, so captions can be found and readout
    // names built.
    SetUpKeyboardAndReader();
    return TRUE;
}

void CKorvantaDlg::SetUpKeyboardAndReader() {
    // The Settings menu of the tray icon, from the keyboard: F10, or the menu
    // key and Shift+F10 as for any context menu.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_F10), QKeySequence(Qt::SHIFT | Qt::Key_F10),
          QKeySequence(Qt::Key_Menu)}) {
        // The shortcut's parent is the dialog, so it is deleted with the dialog.
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this] { ShowSettingsMenu(); });
    }
    // Each readout value is read with its caption; the list by its caption.
    for (QWidget* value :
         {GetDlgItem(res::IDC_TYPE), GetDlgItem(res::IDC_STATUS), GetDlgItem(res::IDC_TOTAL_BYTES),
          GetDlgItem(res::IDC_DURATION), static_cast<QWidget*>(&m_cbInterface)}) {
        // A missing control is skipped instead of dereferenced.
        if (!value)
            continue;
        if (QLabel* caption = CaptionOf(this, value))
            caption->setBuddy(value);
    }
    m_cbInterface.setAccessibleName(QStringLiteral("Network Interface"));
    UpdateAccessibleReadout();
}

void CKorvantaDlg::UpdateAccessibleReadout() {
    for (QWidget* value : {GetDlgItem(res::IDC_TYPE), GetDlgItem(res::IDC_STATUS),
                           GetDlgItem(res::IDC_TOTAL_BYTES), GetDlgItem(res::IDC_DURATION)}) {
        // Readout values are named from their caption text and their current text. The name is set
        // only when it changes, so a 500 ms tick with the same values raises no name-change
        // notice.
        QLabel* caption = value ? CaptionOf(this, value) : nullptr;
        if (!caption)
            continue;
        const QString name = QString::fromStdString(
            AccessibleReadout(caption->text().toStdString(), GetWindowTextOf(value).toStdString()));
        if (value->accessibleName() != name)
            value->setAccessibleName(name);
    }
}

void CKorvantaDlg::ShowSettingsMenu() {
    // A fresh menu tree is built from the template on every call and owned by the unique_ptr until
    // this method returns.
    std::unique_ptr<QMenu> menu = LoadMenuResource(res::FindMenuTemplate(res::IDR_TRAY_MENU), this);
    // Submenu 0 is the Settings menu; if the template has none, nothing is shown.
    QMenu* settings = GetSubMenu(menu.get(), 0);
    if (!settings)
        return;
    // Opened from the keyboard: below the focused control, first item chosen.
    QWidget* anchor = focusWidget() ? focusWidget() : this;
    // Screen position of the anchor's bottom-left corner.
    const QPoint pos = anchor->mapToGlobal(QPoint(0, anchor->height()));
    // aboutToShow fires before the menu is on screen. A zero-delay timer moves the choice of
    // active action to the next loop turn, once the menu is shown. Both connections use settings
    // as their context, so they go away with it.
    connect(settings, &QMenu::aboutToShow, settings, [settings] {
        QTimer::singleShot(0, settings, [settings] {
            for (QAction* a : settings->actions()) {
                // The first enabled item that is not a separator becomes active; if there is none,
                // nothing is highlighted.
                if (!a->isSeparator() && a->isEnabled()) {
                    settings->setActiveAction(a);
                    break;
                }
            }
        });
    });
    TrackPopupMenu(settings, pos, this);
}

void CKorvantaDlg::OnCtlColor() {
    // Labels and group boxes stop painting their own background, so the dialog's background shows
    // through them.
    for (QWidget* w : findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        if (label || qobject_cast<QGroupBox*>(w)) {
            w->setAutoFillBackground(false);
            // A frame is not a background: a sunken label keeps the style's
            // pass that draws a skin's border (it fills nothing unfilled).
            if (!label || label->frameShape() == QFrame::NoFrame)
                w->setAttribute(Qt::WA_NoSystemBackground);
        }
    }
}

bool CKorvantaDlg::OnCmdMsg(UINT nID, UINT nCode) {
    // A range row passes the actual id to its handler, so one handler serves every link entry.
    // Unmatched ids and codes go to the base class.
    if (const CommandEntry* e = FindCommand(nID, nCode)) {
        if (e->rangeHandler)
            (this->*(e->rangeHandler))(nID);
        else
            (this->*(e->handler))();
        return true;
    }
    return CDialog::OnCmdMsg(nID, nCode);
}

bool CKorvantaDlg::OnUpdateCmdUI(UINT nID, CCmdUI* pCmdUI) {
    // Update handlers are looked up only under BN_CLICKED. False means no row or no update
    // handler, so the caller keeps its default handling.
    const CommandEntry* e = FindCommand(nID, BN_CLICKED);
    if (!e || !e->update)
        return false;
    (this->*(e->update))(pCmdUI);
    return true;
}

bool CKorvantaDlg::HasCommandHandler(UINT nID) const {
    return FindCommand(nID, BN_CLICKED) != nullptr || CDialog::HasCommandHandler(nID);
}

void CKorvantaDlg::OnSysCommand(UINT nID, std::intptr_t lParam) {
    // The four low bits of a system command are reserved by Windows, so they are masked off before
    // comparing.
    if ((nID & 0xFFF0) == res::IDM_ABOUTBOX) {
        ShowAboutBox();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CKorvantaDlg::OnInitMenuPopup(QMenu* pPopupMenu, UINT nIndex, BOOL /*bSysMenu*/) {
    if (!pPopupMenu)
        return;
    CCmdUI state;
    state.m_pMenu = pPopupMenu;
    (void)nIndex;
    // Item ids here: 0 is a separator, -1 is a submenu, and anything else is a command. Each real
    // item gets its own CCmdUI state and update call.
    int count = static_cast<int>(pPopupMenu->actions().size());
    for (int index = 0; index < count; ++index) {
        QAction* action = pPopupMenu->actions().at(index);
        state.m_nIndex = static_cast<UINT>(index);
        const int id = GetMenuItemID(pPopupMenu, index);
        if (id == 0)
            continue; // separator
        if (id == -1) {
            // A sub-menu is routed through its first item.
            QMenu* sub = action->menu();
            // A submenu whose first item is missing, a separator or another submenu gets no
            // update.
            const int firstId = sub ? GetMenuItemID(sub, 0) : 0;
            if (!sub || firstId == 0 || firstId == -1)
                continue;
            state.m_nID = static_cast<UINT>(firstId);
            state.m_pAction = action;
            state.DoUpdate(this, TRUE);
        } else {
            state.m_nID = static_cast<UINT>(id);
            state.m_pAction = action;
            state.DoUpdate(this, FALSE);
        }
        // An update handler may have removed items: step back over them.
        const int newCount = static_cast<int>(pPopupMenu->actions().size());
        if (newCount < count) {
            index -= count - newCount;
            while (index + 1 < newCount && GetMenuItemID(pPopupMenu, index + 1) == id)
                ++index;
        }
        count = newCount;
    }
}

void CKorvantaDlg::OnTimer(UINT nIDEvent) {
    // Timer ids: 1 for the readout, 2 for the duration.
    if (nIDEvent == 1)
        RefreshReadout();
    else if (nIDEvent == 2)
        AdvanceDuration();
}

// --- Options -----------------------------------------------------------------

void CKorvantaDlg::LoadAutoResumeOption() {
    // The default 0 means off when the option was never stored.
    m_bAutoResumeDownloads = options::ReadOption(options::kAutoResumeDownloads, 0) != 0;
}

void CKorvantaDlg::LoadOptions() {
    const options::StoredOptions stored = options::ReadStoredOptions();
    m_strCheckPeriodNum = options::FormatOptionNumber(stored.checkPeriodNum);
    m_strAccelerateN = options::FormatOptionNumber(stored.accelerateN);
    m_cbCheckPeriod.setCurrentIndex(static_cast<int>(stored.checkPeriodCombo));
    m_nInterface = static_cast<int>(stored.network);
    // Pushes the formatted numbers into their controls.
    UpdateData(FALSE);
}

void CKorvantaDlg::LoadAutoRunClientOption() {
    m_bAutoRunClient = options::ReadOption(options::kRunOtherApp, 0) != 0;
}

void CKorvantaDlg::SaveOptions() {
    // Pulls the edited texts into the strings before they are parsed and saved.
    UpdateData(TRUE);
    options::SaveOptionValues(options::ParseOptionNumber(m_strCheckPeriodNum),
                              options::ParseOptionNumber(m_strAccelerateN));
}

void CKorvantaDlg::OnAutoResumeDownloads() {
    // The member is flipped and stored as 1 or 0.
    m_bAutoResumeDownloads = !m_bAutoResumeDownloads;
    options::WriteOption(options::kAutoResumeDownloads, m_bAutoResumeDownloads ? 1 : 0);
}

void CKorvantaDlg::OnUpdateAutoResumeDownloads(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(m_bAutoResumeDownloads ? 1 : 0);
}

void CKorvantaDlg::OnAutoRunClient() {
    m_bAutoRunClient = !m_bAutoRunClient;
    options::WriteOption(options::kRunOtherApp, m_bAutoRunClient ? 1 : 0);
}

void CKorvantaDlg::OnUpdateAutoRunClient(CCmdUI* pCmdUI) {
    // The option is read again each time the menu is built, so the check mark follows the stored
    // value.
    LoadAutoRunClientOption();
    pCmdUI->SetCheck(m_bAutoRunClient ? 1 : 0);
}

void CKorvantaDlg::OnRunAtStartup() {
    // The member starts from the state OnUpdateRunAtStartup read from the autostart entry when the
    // menu opened.
    m_bRunAtStartup = !m_bRunAtStartup;
    options::SetAutostart(m_bRunAtStartup != FALSE, ExecutablePath());
}

void CKorvantaDlg::OnUpdateRunAtStartup(CCmdUI* pCmdUI) {
    m_bRunAtStartup = options::IsAutostartEntered() ? TRUE : FALSE;
    pCmdUI->SetCheck(m_bRunAtStartup ? 1 : 0);
}

// --- The client and the link entries ------------------------------------------

void CKorvantaDlg::OnRunClient() {
    client::RunClientAndReport(Shell);
}

void CKorvantaDlg::OnOpenLink(UINT nID) {
    client::OpenLink(nID, Shell);
}

// --- Interface list -------------------------------------------------------------

void CKorvantaDlg::LoadInterfaceList() {
    HMODULE library = LoadLibraryA("Iphlpapi.dll");
    g_pfnGetIfTable = reinterpret_cast<PFN_GetIfTable>(GetProcAddress(library, "GetIfTable"));
    g_pfnGetNumberOfInterfaces = reinterpret_cast<PFN_GetNumberOfInterfaces>(
        GetProcAddress(library, "GetNumberOfInterfaces"));
    // Frees any earlier table, so a second call does not leak it.
    std::free(m_pIfTable);
    m_pIfTable = nullptr;

    // If either entry point is missing, the dialog ends with IDOK and the list stays empty.
    // OnInitDialog then skips the baseline because the table is null.
    if (!g_pfnGetIfTable || !g_pfnGetNumberOfInterfaces) {
        AfxMessageBox("Error loading Iphlpapi.dll", MB_OK);
        EndDialog(IDOK);
    } else {
        m_dwIfTableSize = 0;
        // The first call passes no buffer; ERROR_INSUFFICIENT_BUFFER means m_dwIfTableSize now
        // holds the bytes needed.
        if (g_pfnGetIfTable(nullptr, &m_dwIfTableSize, TRUE) ==
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) {
            // Room for that many whole tables: later queries that report a grown
            // table still fit. Untouched pages of it cost no memory.
            const std::size_t bytes = std::size_t{m_dwIfTableSize} * sizeof(MIB_IFTABLE);
            m_pIfTable = static_cast<MIB_IFTABLE*>(std::malloc(bytes));
            if (m_pIfTable) {
                // Capped at the largest DWORD, because the byte count travels as a 32-bit value.
                m_dwIfTableBytes = static_cast<DWORD>(std::min<std::size_t>(bytes, 0xFFFFFFFFu));
                // A query that writes nothing still leaves a table that reads as empty.
                m_pIfTable->dwNumEntries = 0;
                QueryIfTable();
                std::vector<std::string> texts;
                // m_anIfRow maps each list position to a row of the table, and the return value is
                // the number of rows listed.
                m_nIfRows = BuildInterfaceRows(m_pIfTable, m_dwIfTableBytes, texts, m_anIfRow);
                for (const std::string& text : texts)
                    m_cbInterface.addItem(QString::fromStdString(text));
            }
        }
    }
    // The stored index is used only if it falls within the list; otherwise nothing is selected.
    m_cbInterface.setCurrentIndex(
        m_nInterface >= 0 && m_nInterface < m_cbInterface.count() ? m_nInterface : -1);
}

void CKorvantaDlg::QueryIfTable() {
    if (!m_pIfTable || !g_pfnGetIfTable)
        return;
    // Clamped so the system is never told the buffer is larger than the bytes allocated.
    m_dwIfTableSize = std::min(m_dwIfTableSize, m_dwIfTableBytes);
    g_pfnGetIfTable(m_pIfTable, &m_dwIfTableSize, TRUE);
}

const MIB_IFROW* CKorvantaDlg::SelectedIfRow() const {
    // Can be null, for example with no selection, so every caller checks the result.
    return SelectedRow(m_pIfTable, m_dwIfTableBytes, m_anIfRow, m_nIfRows, m_nInterface);
}

void CKorvantaDlg::TakeBaseline() {
    if (const MIB_IFROW* row = SelectedIfRow()) {
        // Totals are counted from these octet counters, so a new baseline restarts them from zero.
        m_dwBaseOutOctets = row->dwOutOctets;
        m_dwBaseInOctets = row->dwInOctets;
    }
}

void CKorvantaDlg::OnSelchangeInterface() {
    const int selected = m_cbInterface.currentIndex();
    // No selection (-1) and choosing the current entry again change nothing.
    if (selected < 0 || selected == m_nInterface)
        return;
    m_nInterface = selected;
    // The table is queried again before the baseline, so the totals for the newly selected
    // interface start from its current counters.
    QueryIfTable();
    TakeBaseline();
    options::WriteOption(options::kNetwork, static_cast<DWORD>(m_nInterface));
}

// --- Acceleration mode and readout ------------------------------------------------

void CKorvantaDlg::OnAccelerate() {
    // Turning the mode on opens the raw socket, starts its receive thread, and starts timer 2 for
    // the duration. Turning it off clears the flag and stops timer 2.
    if (g_bAccelerate.load() == 0) {
        g_bAccelerate.store(1);
        OpenRawSocket();
        StartRawReceiveThread(g_sockRaw);
        SetTimer(2, 1000);
        m_btnAccelerate.setText(QString::fromUtf8(AccelerateButtonText(true)));
    } else {
        g_bAccelerate.store(0);
        KillTimer(2);
        m_btnAccelerate.setText(QString::fromUtf8(AccelerateButtonText(false)));
    }
}

void CKorvantaDlg::OpenRawSocket() {
    ::OpenRawSocket();
}

void CKorvantaDlg::RefreshReadout() {
    // Reads the controls first, so m_strType holds the shown type when it is passed to
    // DecideConnectionTexts.
    UpdateData(TRUE);
    if (m_pIfTable) {
        QueryIfTable();
        if (const MIB_IFROW* row = SelectedIfRow())
            m_strTotalBytes = FormatTotalBytes(row->dwOutOctets, m_dwBaseOutOctets, row->dwInOctets,
                                               m_dwBaseInOctets);
    }
    try {
        DWORD flags = 0;
        const BOOL connected = InternetGetConnectedState(&flags, 0);
        ConnectionTexts texts = DecideConnectionTexts(connected, flags, m_strType);
        m_strStatus = std::move(texts.status);
        m_strType = std::move(texts.type);
    } catch (const std::exception&) {
        // The total already set in m_strTotalBytes reaches the control on the next tick that gets
        // through.
        return; // shown again at the next tick
    }
    UpdateData(FALSE);
    UpdateAccessibleReadout();
}

void CKorvantaDlg::AdvanceDuration() {
    // The three counters are advanced in place before being formatted.
    AdvanceDurationClock(m_nHours, m_nMinutes, m_nSeconds);
    m_strDuration = FormatDuration(m_nHours, m_nMinutes, m_nSeconds);
    UpdateData(FALSE);
    UpdateAccessibleReadout();
}

void CKorvantaDlg::OnCloseToTray() {
    // The close box and Escape never end the program.
    SaveOptions();
    AnimateToTray(this, FALSE);
}

LRESULT CKorvantaDlg::OnTrayMessage(WPARAM wParam, LPARAM lParam) {
    // A double-click restores the window. Every notification, this one included, still goes to the
    // tray icon, whose result is returned.
    if (static_cast<DWORD>(lParam) == WM_LBUTTONDBLCLK)
        AnimateFromTray(this, FALSE);
    return m_TrayIcon.OnIconNotify(wParam, lParam);
}

bool CKorvantaDlg::event(QEvent* e) {
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        // Every window-message event is consumed here; messages other than the tray notification
        // get a result of 0.
        m->result = m->message == res::WM_TRAY_NOTIFY ? OnTrayMessage(m->wParam, m->lParam) : 0;
        return true;
    }
    return CDialog::event(e);
}

void CKorvantaDlg::OnAbout() {
    ShowAboutBox();
}

void CKorvantaDlg::ShowAboutBox() {
    // The tray menu stays usable while the box is up: a second choice brings
    // the open box forward instead of stacking another.
    if (m_pAboutDlg) {
        m_pAboutDlg->show();
        m_pAboutDlg->raise();
        m_pAboutDlg->activateWindow();
        return;
    }
    // The box lives on the stack for the length of its modal loop, and m_pAboutDlg points to it
    // only during that loop. A choice made inside the loop therefore takes the branch above.
    CAboutDlg dlgAbout;
    m_pAboutDlg = &dlgAbout;
    dlgAbout.DoModal();
    m_pAboutDlg = nullptr;
}

CAboutDlg* CKorvantaDlg::AboutBox() const {
    // Null whenever no About box is open.
    return m_pAboutDlg.data();
}

void CKorvantaDlg::BringToFront() {
    // A hidden or minimized window is restored first. An open About box is then raised above it.
    if (!isVisible() || isMinimized())
        AnimateFromTray(this, FALSE);
    raise();
    activateWindow();
    if (m_pAboutDlg) {
        m_pAboutDlg->raise();
        m_pAboutDlg->activateWindow();
    }
}

void CKorvantaDlg::OnExit() {
    // An open About box would keep its own modal loop, and so the program,
    // running after the main dialog has ended: close it first.
    if (m_pAboutDlg)
        m_pAboutDlg->EndDialog(IDCANCEL);
    // Timer 1 is stopped before the dialog ends, so no readout refresh runs during shutdown.
    KillTimer(1);
    EndDialog(0);
}

void CKorvantaDlg::OnQuit() {
    // Stops the readout timer before handing over to OnCancel.
    KillTimer(1);
    OnCancel();
}
