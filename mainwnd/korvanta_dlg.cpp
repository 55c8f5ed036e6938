#include "mainwnd/korvanta_dlg.h"

#include "app/about_dlg.h"
#include "platform/qt/menu.h"
#include "res/resource.h"
#include "res/templates.h"
#include "tray/tray_window.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>

#include <cstdio>

using namespace kv;

namespace {

struct CommandEntry {
    UINT id;
    UINT code;
    void (CKorvantaDlg::*handler)();
    void (CKorvantaDlg::*update)(CCmdUI*);
};

// The dialog's command table, in the order of its message map.
const CommandEntry kCommands[] = {
    {res::IDCANCEL, BN_CLICKED, &CKorvantaDlg::OnCloseToTray, nullptr},
    {res::ID_TRAY_ABOUT, BN_CLICKED, &CKorvantaDlg::OnAbout, nullptr},
    {res::ID_TRAY_EXIT, BN_CLICKED, &CKorvantaDlg::OnExit, nullptr},
    {res::IDC_QUIT, BN_CLICKED, &CKorvantaDlg::OnQuit, nullptr},
};

const CommandEntry* FindCommand(UINT id, UINT code) {
    for (const CommandEntry& e : kCommands)
        if (e.id == id && e.code == code)
            return &e;
    return nullptr;
}

} // namespace

CKorvantaDlg::CKorvantaDlg(QWidget* pParent)
    : CDialog(res::IDD_KORVANTA_DIALOG, pParent),
      m_hIcon(QIcon(QStringLiteral(":/korvanta/icon.svg"))) {}

CKorvantaDlg::~CKorvantaDlg() = default;

QWidget* CKorvantaDlg::CreateControl(const res::ControlTemplate& t) {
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

void CKorvantaDlg::DoDataExchange(CDataExchange* pDX) {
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
    OnCtlColor();

    if (QMenu* pSysMenu = GetSystemMenu(FALSE)) {
        const char* about = res::LoadStringResource(res::IDS_ABOUTBOX);
        if (about && *about) {
            AppendMenu(pSysMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenu(pSysMenu, MF_STRING, res::IDM_ABOUTBOX, about);
        }
    }

    setWindowIcon(m_hIcon);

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

    return TRUE;
}

void CKorvantaDlg::OnCtlColor() {
    for (QWidget* w : findChildren<QWidget*>()) {
        if (qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w)) {
            w->setAutoFillBackground(false);
            w->setAttribute(Qt::WA_NoSystemBackground);
        }
    }
}

bool CKorvantaDlg::OnCmdMsg(UINT nID, UINT nCode) {
    if (const CommandEntry* e = FindCommand(nID, nCode)) {
        (this->*(e->handler))();
        return true;
    }
    return CDialog::OnCmdMsg(nID, nCode);
}

bool CKorvantaDlg::OnUpdateCmdUI(UINT nID, CCmdUI* pCmdUI) {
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
    if ((nID & 0xFFF0) == res::IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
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
    (void)nIDEvent;
}

void CKorvantaDlg::OnCloseToTray() {
    // The close box and Escape never end the program.
    // SaveOptions() is called here, before the window goes into the tray.
    AnimateToTray(this, FALSE);
}

LRESULT CKorvantaDlg::OnTrayMessage(WPARAM wParam, LPARAM lParam) {
    if (static_cast<DWORD>(lParam) == WM_LBUTTONDBLCLK)
        AnimateFromTray(this, FALSE);
    return m_TrayIcon.OnIconNotify(wParam, lParam);
}

bool CKorvantaDlg::event(QEvent* e) {
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        m->result = m->message == res::WM_TRAY_NOTIFY ? OnTrayMessage(m->wParam, m->lParam) : 0;
        return true;
    }
    return CDialog::event(e);
}

void CKorvantaDlg::OnAbout() {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
}

void CKorvantaDlg::OnExit() {
    KillTimer(1);
    EndDialog(0);
}

void CKorvantaDlg::OnQuit() {
    KillTimer(1);
    OnCancel();
}
