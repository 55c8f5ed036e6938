/*
 * Builds the About dialog from the IDD_ABOUTBOX template. The template's OK entry becomes the
 * m_btnOK member rather than a new widget, so DoDataExchange binds that same member to IDOK.
 */
#include "app/about_dlg.h"

#include "res/resource.h"
#include "res/templates.h"

CAboutDlg::CAboutDlg() : CDialog(res::FindDialogTemplate(res::IDD_ABOUTBOX), nullptr) {}

QWidget* CAboutDlg::CreateControl(const kv::ControlTemplate& t) {
    if (t.id == res::IDOK)
        return &m_btnOK;
    return CDialog::CreateControl(t);
}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, res::IDOK, m_btnOK);
}

kv::BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    return kv::TRUE;
}
