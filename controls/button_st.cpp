#include "controls/button_st.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QMouseEvent>

#include <mutex>

namespace {

// What assistive technology sees of the button: its text without mnemonic
// marks, its check state, and an action that clicks it. Pressing or toggling
// from a screen reader is a click, as on the original platform, so the
// program's click handler runs and a check button cannot drift from the
// state it shows.
class AccessibleButtonST : public QAccessibleWidget {
public:
    explicit AccessibleButtonST(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}

    // The interface may be made before the button becomes checkable.
    QAccessible::Role role() const override {
        return button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            QString shown = button()->text();
            shown.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
            shown.remove(QLatin1Char('&'));
            shown.replace(QLatin1Char('\x01'), QLatin1Char('&'));
            return shown;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (!widget()->isEnabled())
            return;
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* ButtonSTAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("CButtonST") && object && object->isWidgetType())
        return new AccessibleButtonST(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

CButtonST::CButtonST(QWidget* parent) : QPushButton(parent) {
    static std::once_flag factoryInstalled;
    std::call_once(factoryInstalled,
                   [] { QAccessible::installFactory(ButtonSTAccessibleFactory); });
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
