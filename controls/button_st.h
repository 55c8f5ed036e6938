// A push button with a tool tip that treats a double-click as a second press.
#pragma once

#include "controls/tool_tip.h"
#include "platform/base/win_types.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>

#include <optional>

class CButtonST : public QPushButton {
    Q_OBJECT
public:
    explicit CButtonST(QWidget* parent = nullptr);
    ~CButtonST() override;

    // A null text does nothing; otherwise the one tool (id 1) gets the text and
    // the tip is activated or kept from showing.
    void SetTipText(const char* lpszText, kv::BOOL bActivate = kv::FALSE);
    void EnsureTipWindow();
    void ReleaseImages(kv::BOOL bDestroy);

    CToolTipCtrl m_tipCtrl;
    kv::DWORD m_dwTipStyle = 0;

protected:
    bool event(QEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    // Image slots of the button; this program never fills them.
    QIcon m_icons[2];
    QPixmap m_bitmaps[2];
    QPixmap m_masks[2];
    std::optional<QCursor> m_cursor;
};
