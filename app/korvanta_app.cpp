/*
 * Sets the registry key and the skin, then runs the main dialog modally as the main window. The
 * pointer is cleared once DoModal returns, because the dialog lives on this stack frame.
 */
#include "app/korvanta_app.h"

#include "mainwnd/korvanta_dlg.h"
#include "platform/qt/skin.h"

kv::BOOL CKorvantaApp::InitInstance() {
    // Qt widgets need no common-control or control-container set-up.
    CWinApp::InitInstance();
    SetRegistryKey("Local AppWizard-Generated Applications");

    kv::skin::SkinInitialize(this, "Demo");
    kv::skin::SkinLoadFile("skin.smf");
    kv::skin::SkinSetDialogElement("Dialog");

    CKorvantaDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return kv::FALSE;
}
