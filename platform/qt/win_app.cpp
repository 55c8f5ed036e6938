/*
 * Tracks the live CWinApp in a global so that AfxGetMainWnd can reach its main window; it returns
 * null when there is none.
 */
#include "platform/qt/win_app.h"

namespace {
CWinApp* g_pApp = nullptr;
}

CWinApp::CWinApp() {
    g_pApp = this;
}

CWinApp::~CWinApp() {
    // A later object may have taken the slot.
    if (g_pApp == this)
        g_pApp = nullptr;
}

kv::BOOL CWinApp::InitInstance() {
    return kv::TRUE;
}

void CWinApp::SetRegistryKey(const char* lpszRegistryKey) {
    m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : "";
}

QWidget* AfxGetMainWnd() {
    return g_pApp ? g_pApp->m_pMainWnd : nullptr;
}
