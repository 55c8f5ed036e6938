// The About dialog: the product name, the version and an OK button.
#pragma once

#include "controls/button_st.h"
#include "platform/qt/dialog.h"

class CAboutDlg : public CDialog {
    Q_OBJECT
public:
    CAboutDlg();

    CButtonST m_btnOK;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    kv::BOOL OnInitDialog() override;
    QWidget* CreateControl(const kv::ControlTemplate& t) override;
};
