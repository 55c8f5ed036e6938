/*
 * Keeps a list of tools, each a window, id, rectangle and text, and Create must come before any
 * tool is added. RelayEvent picks the tool under a tool-tip event and shows its text through
 * QToolTip, wrapped by WrapTipText at the maximum width, or hides the tip when the control is
 * inactive.
 */
#include "controls/tool_tip.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

bool CToolTipCtrl::Create(QWidget* /*parent*/, kv::DWORD style) {
    m_bCreated = true;
    m_dwStyle = style;
    return true;
}

void CToolTipCtrl::Activate(kv::BOOL bActivate) {
    m_bActive = bActivate != kv::FALSE;
    if (!m_bActive)
        QToolTip::hideText();
}

int CToolTipCtrl::SetMaxTipWidth(int width) {
    const int old = m_nMaxWidth;
    m_nMaxWidth = width;
    return old;
}

// A repeated window and id pair is appended as a separate entry.
bool CToolTipCtrl::AddTool(QWidget* window, const QString& text, const QRect& rect, kv::UINT id) {
    if (!m_bCreated)
        return false;
    m_tools.push_back({window, id, rect, text});
    return true;
}

// Updates every matching tool and adds none when nothing matches.
void CToolTipCtrl::UpdateTipText(const QString& text, QWidget* window, kv::UINT id) {
    for (Tool& t : m_tools)
        if (t.window == window && t.id == id)
            t.text = text;
}

QString CToolTipCtrl::GetText(QWidget* window, kv::UINT id) const {
    for (const Tool& t : m_tools)
        if (t.window == window && t.id == id)
            return t.text;
    return {};
}

bool CToolTipCtrl::RelayEvent(QHelpEvent* event) {
    if (!m_bCreated || event->type() != QEvent::ToolTip)
        return false;
    // The first tool whose rectangle holds the position wins. A miss, an inactive control or an
    // empty text hides the tip, yet the event is still reported as handled.
    for (const Tool& t : m_tools) {
        if (!t.window || !t.rect.contains(event->pos()))
            continue;
        if (!m_bActive || t.text.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        const QFontMetrics fm(QToolTip::font());
        const QString shown = WrapTipText(
            t.text, m_nMaxWidth, [&fm](const QString& s) { return fm.horizontalAdvance(s); });
        QToolTip::showText(event->globalPos(), shown, t.window, t.rect);
        return true;
    }
    QToolTip::hideText();
    return true;
}

QString WrapTipText(const QString& text, int maxWidth,
                    const std::function<int(const QString&)>& measure) {
    if (maxWidth < 0)
        return text;
    QStringList out;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // A word moves down only when the line already holds one, so an overlong word stays
            // alone on its line. With one pixel per character and width 10, "aaaa bbbb cc" becomes
            // "aaaa bbbb" and "cc".
            if (!line.isEmpty() && measure(candidate) > maxWidth) {
                out << line;
                line = word;
            } else {
                line = candidate;
            }
        }
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}
