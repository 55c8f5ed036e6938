// The tool-tip window of a control: tools with an id, a rectangle and a text,
// an active switch and a maximum width in pixels beyond which a tip wraps.
// The window is shown with QToolTip when the control relays a tool-tip event.
#pragma once

#include "platform/base/win_types.h"

#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QWidget;
class QHelpEvent;

class CToolTipCtrl {
public:
    struct Tool {
        QWidget* window = nullptr;
        kv::UINT id = 0;
        QRect rect;
        QString text;
    };

    bool Create(QWidget* parent, kv::DWORD style);
    bool IsCreated() const { return m_bCreated; }
    void Activate(kv::BOOL bActivate);
    bool IsActive() const { return m_bActive; }
    int SetMaxTipWidth(int width);
    int GetMaxTipWidth() const { return m_nMaxWidth; }
    int GetToolCount() const { return static_cast<int>(m_tools.size()); }
    bool AddTool(QWidget* window, const QString& text, const QRect& rect, kv::UINT id);
    void UpdateTipText(const QString& text, QWidget* window, kv::UINT id);
    QString GetText(QWidget* window, kv::UINT id) const;

    // Shows (or hides) the tip for a tool-tip event over one of the tools;
    // returns whether the event was handled.
    bool RelayEvent(QHelpEvent* event);

private:
    bool m_bCreated = false;
    bool m_bActive = true;
    int m_nMaxWidth = -1;
    kv::DWORD m_dwStyle = 0;
    std::vector<Tool> m_tools;
};

// Breaks text into lines no wider than maxWidth as measured, at blanks where
// possible; existing line breaks are kept. A negative width leaves it as is.
QString WrapTipText(const QString& text, int maxWidth,
                    const std::function<int(const QString&)>& measure);
