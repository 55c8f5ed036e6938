#include "controls/button_st.h"

#include <QHelpEvent>
#include <QMouseEvent>

CButtonST::CButtonST(QWidget* parent) : QPushButton(parent) {
    ReleaseImages(kv::FALSE);
    m_dwTipStyle = 0;
}

CButtonST::~CButtonST() {
    ReleaseImages(kv::TRUE);
}

void CButtonST::ReleaseImages(kv::BOOL /*bDestroy*/) {
    for (auto& icon : m_icons)
        icon = QIcon();
    for (auto& bitmap : m_bitmaps)
        bitmap = QPixmap();
    for (auto& mask : m_masks)
        mask = QPixmap();
    m_cursor.reset();
}

void CButtonST::EnsureTipWindow() {
    if (m_tipCtrl.IsCreated())
        return;
    m_tipCtrl.Create(this, m_dwTipStyle);
    m_tipCtrl.Activate(kv::FALSE);
    m_tipCtrl.SetMaxTipWidth(400);
}

void CButtonST::SetTipText(const char* lpszText, kv::BOOL bActivate) {
    if (!lpszText)
        return;
    EnsureTipWindow();
    const QString text = QString::fromUtf8(lpszText);
    if (m_tipCtrl.GetToolCount() == 0)
        m_tipCtrl.AddTool(this, text, rect(), 1);
    m_tipCtrl.UpdateTipText(text, this, 1);
    m_tipCtrl.Activate(bActivate);
    // Assistive technology reads the tip as the button's description.
    setAccessibleDescription(text);
}

bool CButtonST::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        EnsureTipWindow();
        m_tipCtrl.RelayEvent(static_cast<QHelpEvent*>(e));
        return true;
    }
    return QPushButton::event(e);
}

void CButtonST::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double-click is a second press, so a fast double-click makes two clicks.
    mousePressEvent(e);
}
