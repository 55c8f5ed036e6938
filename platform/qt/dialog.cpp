/*
 * Builds a QDialog from a DialogTemplate and gives it a command-based API. BuildFromTemplate makes
 * one widget per control, derives base units from the font, grows them through FitBaseUnits until
 * the measured texts fit, and then places the controls. Buttons, combo boxes, keys and the close
 * box all route through SendCommand to OnCmdMsg, which turns IDOK and IDCANCEL into OnOK and
 * OnCancel. EndDialog hides the dialog and emits finished, which ends the loop DoModal runs.
 * UpdateData runs DoDataExchange, whose DDX helpers move text between CString values and controls,
 * and a map ties caller timer IDs to Qt timer IDs.
 */
#include "platform/qt/dialog.h"

#include "platform/desktop/message_box.h"
#include "platform/qt/drawn_text.h"
#include "platform/qt/win_app.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace kv;

void CCmdUI::SetCheck(int nCheck) {
    if (!m_pAction)
        return;
    m_pAction->setCheckable(true);
    m_pAction->setChecked(nCheck != 0);
}

void CCmdUI::Enable(BOOL bOn) {
    if (m_pAction)
        m_pAction->setEnabled(bOn != FALSE);
    // Records that the enabled state was set, so DoUpdate can tell whether the update handler
    // already decided it.
    m_bEnableChanged = true;
}

void CCmdUI::DoUpdate(CDialog* target, BOOL bDisableIfNoHandler) {
    if (!target)
        return;
    // Reset first, so only an Enable made inside OnUpdateCmdUI counts.
    m_bEnableChanged = false;
    const bool handled = target->OnUpdateCmdUI(m_nID, this);
    // When no handler claimed the update, the command is enabled only if the dialog handles its
    // ID.
    if (!handled && bDisableIfNoHandler && !m_bEnableChanged)
        Enable(target->HasCommandHandler(m_nID) ? TRUE : FALSE);
}

QString GetWindowTextOf(const QWidget* control) {
    if (auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    if (auto* combo = qobject_cast<const QComboBox*>(control))
        return combo->currentText();
    if (auto* box = qobject_cast<const QGroupBox*>(control))
        return box->title();
    // A null control gives an empty string; any other widget falls back to its window title.
    return control ? control->windowTitle() : QString();
}

void SetWindowTextOf(QWidget* control, const QString& text) {
    if (!control)
        return;
    // A control may take over its own text change (a "setWindowText" slot).
    const int slot = control->metaObject()->indexOfMethod("setWindowText(QString)");
    if (slot >= 0) {
        control->metaObject()->method(slot).invoke(control, Qt::DirectConnection,
                                                   Q_ARG(QString, text));
        return;
    }
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setEditText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(control))
        box->setTitle(text);
    else
        control->setWindowTitle(text);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    QWidget* control = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (!control)
        return;
    // Saving reads the control into value; loading writes the control only when its text differs,
    // so an unchanged value causes no text change in the control.
    if (pDX->m_bSaveAndValidate)
        value = GetWindowTextOf(control).toStdString();
    else if (GetWindowTextOf(control) != QString::fromStdString(value))
        SetWindowTextOf(control, QString::fromStdString(value));
}

void DDX_Control(CDataExchange* pDX, int nIDC, QWidget& control) {
    // Only checks, in builds where Q_ASSERT is active, that the control registered under nIDC is
    // the one passed; nothing is bound.
    Q_ASSERT(pDX->m_pDlgWnd->GetDlgItem(nIDC) == &control);
    (void)pDX;
    (void)nIDC;
    (void)control;
}

CDialog::CDialog(const kv::DialogTemplate* pTemplate, QWidget* pParent)
    : QDialog(pParent), m_pTemplate(pTemplate) {}

CDialog::~CDialog() = default;

void CDialog::BuildFromTemplate() {
    // m_bBuilt makes this idempotent, so Create, DoModal and GetSystemMenu can all call it.
    if (m_bBuilt || !m_pTemplate)
        return;
    m_bBuilt = true;
    const kv::DialogTemplate& t = *m_pTemplate;

    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.style & kv::DS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.style & kv::DS_TOPMOST)
        flags |= Qt::WindowStaysOnTopHint;
    if (t.style & kv::DS_APPWINDOW)
        flags = (flags & ~Qt::Dialog) | Qt::Window;
    setWindowFlags(flags);
    setWindowTitle(QString::fromUtf8(t.caption));

    QFont font(QApplication::font().family(), t.pointSize);
    setFont(font);
    const QFontMetrics fm(font);
    // Width from the average letter of the alphabet and height from the line height give the
    // starting dialog base units.
    m_baseUnits.cx = AverageCharWidth(fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")));
    m_baseUnits.cy = fm.height();

    QWidget* previousTabStop = nullptr;
    std::vector<std::pair<QWidget*, const kv::ControlTemplate*>> placed;
    for (const kv::ControlTemplate& ct : t.controls) {
        // Kinds CreateControl does not know give null and are skipped, so they get no ID entry.
        QWidget* w = CreateControl(ct);
        if (!w)
            continue;
        w->setParent(this);
        // Places the control with the starting units so MeasureTexts sees its real size.
        ApplyTemplate(w, ct);
        // The first control of a template lies on top, as dialog managers stack them.
        w->lower();
        w->show();
        if (ct.style & kv::CS_TABSTOP) {
            // Only CS_TABSTOP controls are chained in the tab order, in template order.
            if (previousTabStop)
                QWidget::setTabOrder(previousTabStop, w);
            previousTabStop = w;
        }
        m_controls.emplace_back(ct.id, w);
        placed.emplace_back(w, &ct);
    }

    // The units of the font are a start: a font whose texts run wider or
    // taller than its average character grows them until every text fits.
    std::vector<TextFitNeed> needs;
    for (const auto& [w, ct] : placed)
        needs.push_back(MeasureTexts(w, *ct));
    m_baseUnits = FitBaseUnits(m_baseUnits, needs);
    const RECT client = MapDialogRect({0, 0, t.cx, t.cy}, m_baseUnits);
    setFixedSize(client.right, client.bottom);
    // Placed again, now with the grown units.
    for (const auto& [w, ct] : placed)
        PlaceControl(w, *ct);

    // A group box is a frame behind the controls it groups, whatever its
    // place in the template.
    for (QGroupBox* box : findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        box->lower();

    if (t.style & kv::DS_SYSMENU) {
        m_pSysMenu = new QMenu(this);
        // Each action carries its system command code, which the triggered handler passes to
        // OnSysCommand.
        m_pSysMenu->addAction(QStringLiteral("&Move"))->setData(SC_MOVE);
        m_pSysMenu->addAction(QStringLiteral("&Close\tAlt+F4"))->setData(SC_CLOSE);
        connect(m_pSysMenu, &QMenu::triggered, this,
                [this](QAction* a) { OnSysCommand(a->data().toUInt(), 0); });
        auto* sc = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
        connect(sc, &QShortcut::activated, this,
                [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
    }
}

QWidget* CDialog::CreateControl(const kv::ControlTemplate& t) {
    switch (t.kind) {
    case kv::ControlKind::PushButton:
    case kv::ControlKind::CheckBox:
        // A check box is a push button made checkable in ApplyTemplate.
        return new QPushButton;
    case kv::ControlKind::Static:
        return new QLabel;
    case kv::ControlKind::GroupBox:
        return new QGroupBox;
    case kv::ControlKind::ComboBox:
        return new QComboBox;
    }
    return nullptr;
}

QStringList CDialog::ControlTexts(const kv::ControlTemplate& t) const {
    const QString text = QString::fromUtf8(t.text);
    // An empty template text gives an empty list, which MeasureTexts treats as nothing to fit.
    return text.isEmpty() ? QStringList() : QStringList{text};
}

TextFitNeed CDialog::MeasureTexts(QWidget* w, const kv::ControlTemplate& t) {
    // The rectangle stays in template units; the insets and text extent found below are in pixels.
    TextFitNeed need{{t.x, t.y, t.x + t.cx, t.y + t.cy}, {}, 0, 0};
    auto* button = qobject_cast<QAbstractButton*>(w);
    auto* label = qobject_cast<QLabel*>(w);
    const QStringList texts = ControlTexts(t);
    if ((!button && !label) || texts.isEmpty())
        return need;
    const QString shown = button ? button->text() : label->text();
    const bool checked = button && button->isChecked();
    // A checked button may be drawn in another font (a skin may embolden it).
    std::vector<bool> states{checked};
    // A checkable button is measured in both states, because either may be shown.
    if (button && button->isCheckable())
        states = {false, true};
    // Buttons centre their text; a label keeps it at the sides it is aligned to.
    const Qt::Alignment align = label ? label->alignment() : Qt::AlignCenter;
    for (const QString& text : texts) {
        for (bool state : states) {
            if (button) {
                button->setText(text);
                button->setChecked(state);
            } else {
                label->setText(text);
            }
            const QRectF box = DrawnTextBox(w);
            // A text that draws nothing adds no need.
            if (box.isEmpty())
                continue;
            for (QStyle::State focus : {QStyle::State_None, QStyle::State_HasFocus}) {
                const QRect area = TextArea(w, focus);
                need.insets.left = std::max(need.insets.left, area.left());
                need.insets.top = std::max(need.insets.top, area.top());
                // QRect right and bottom are inclusive, hence the extra 1 when counting the pixels
                // beyond the text area.
                need.insets.right = std::max(need.insets.right, w->width() - area.right() - 1);
                need.insets.bottom = std::max(need.insets.bottom, w->height() - area.bottom() - 1);
            }
            // A text held at one side keeps its distance from that side as
            // the control grows; a centred one needs only its own extent.
            const QRect area = TextArea(w);
            double width = box.width();
            if (align & Qt::AlignLeft)
                width = box.right() - area.left();
            else if (align & Qt::AlignRight)
                width = area.left() + area.width() - box.left();
            double height = box.height();
            if (align & Qt::AlignTop)
                height = box.bottom() - area.top();
            else if (align & Qt::AlignBottom)
                height = area.top() + area.height() - box.top();
            need.width = std::max(need.width, static_cast<int>(std::ceil(width)));
            need.height = std::max(need.height, static_cast<int>(std::ceil(height)));
        }
    }
    // Puts back the text and checked state that were shown before measuring.
    if (button) {
        button->setText(shown);
        button->setChecked(checked);
    } else {
        label->setText(shown);
    }
    return need;
}

void CDialog::PlaceControl(QWidget* w, const kv::ControlTemplate& t) {
    const RECT r = MapDialogRect({t.x, t.y, t.x + t.cx, t.y + t.cy}, m_baseUnits);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // The template height includes the drop-down list; the field keeps its own height.
        const int listHeight = r.bottom - r.top;
        combo->setGeometry(r.left, r.top, r.right - r.left, combo->sizeHint().height());
        // For example a 100-pixel template height with a 25-pixel field shows 4 items; both qMax
        // calls keep the divisor and the count at least 1.
        combo->setMaxVisibleItems(qMax(1, listHeight / qMax(1, combo->sizeHint().height())));
        return;
    }
    w->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void CDialog::ApplyTemplate(QWidget* w, const kv::ControlTemplate& t) {
    PlaceControl(w, t);
    w->setObjectName(QStringLiteral("ctl%1").arg(t.id));
    w->setProperty("controlId", t.id);
    const QString text = QString::fromUtf8(t.text);

    if (auto* button = qobject_cast<QPushButton*>(w)) {
        button->setText(text);
        // Without auto-default no button takes Enter itself; keyPressEvent decides what Enter
        // does.
        button->setAutoDefault(false);
        button->setDefault(false);
        if (t.kind == kv::ControlKind::CheckBox)
            button->setCheckable(true);
        const int id = t.id;
        // The lambda captures the ID by value, so each button sends its own command.
        connect(button, &QAbstractButton::clicked, this, [this, id] { SendCommand(id); });
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        Qt::Alignment align = (t.style & kv::CS_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
        align |= (t.style & kv::CS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
        label->setAlignment(align);
        if (t.style & kv::CS_SUNKEN) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            // For skins; the label's style rules were worked out when it
            // joined the dialog, so work them out again.
            label->setProperty("sunken", true);
            label->style()->unpolish(label);
            label->style()->polish(label);
        }
        // Text starts at the edge of the frame, as in the other value labels,
        // and lines up with its caption: no indent for the frame.
        label->setIndent(0);
        label->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setEditable((t.style & kv::CS_DROPDOWN) != 0);
        combo->setInsertPolicy(QComboBox::NoInsert);
        // Done again because setEditable can change the field's size hint.
        PlaceControl(w, t); // the field's height follows its editable state
        const int id = t.id;
        // Combo selections send CBN_SELCHANGE, which the base OnCmdMsg leaves unhandled.
        connect(combo, &QComboBox::activated, this, [this, id] { SendCommand(id, CBN_SELCHANGE); });
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
        box->setTitle(text);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Controls without CS_TABSTOP take no focus, except combo boxes, which always keep theirs.
    if (!(t.style & kv::CS_TABSTOP) && !qobject_cast<QComboBox*>(w))
        w->setFocusPolicy(Qt::NoFocus);
}

bool CDialog::Create() {
    BuildFromTemplate();
    // Modeless: the dialog is built and initialised but not shown here.
    OnInitDialog();
    return true;
}

int CDialog::DoModal() {
    m_bEnded = false;
    BuildFromTemplate();
    OnInitDialog();
    // OnInitDialog may already have called EndDialog; then the dialog is never shown.
    if (m_bEnded)
        return m_nResult;
    // Like a modal dialog of the original platform, this one disables its
    // owner, the main window, while it runs and blocks no other window: the
    // tray icon keeps answering while any dialog is up.
    QPointer<QWidget> owner = parentWidget() ? parentWidget()->window() : AfxGetMainWnd();
    // An owner that is already disabled, for example by another dialog, is left alone so that this
    // dialog does not re-enable it when it ends.
    if (owner == this || (owner && !owner->isEnabled()))
        owner = nullptr;
    if (owner) {
        owner->setEnabled(false);
        // Owned by that window: kept above it by any window manager that
        // honours transient-for, and above a topmost owner even by one that
        // does not, as owned windows of a topmost window are.
        if (owner->windowFlags() & Qt::WindowStaysOnTopHint)
            setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
        // Forces a native window so windowHandle below is not null.
        winId();
        if (QWindow* own = owner->windowHandle())
            windowHandle()->setTransientParent(own);
        // Centres on the owner only when no position was set explicitly.
        if (!testAttribute(Qt::WA_Moved))
            adjustPosition(owner);
    }
    show();
    // A loop of our own rather than QDialog::exec(): hiding the window (into
    // the tray) must not end the dialog; only EndDialog does.
    QEventLoop loop;
    const QMetaObject::Connection c = connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    m_bInModalLoop = true;
    // EndDialog may have run during show; the loop is then skipped.
    if (!m_bEnded)
        loop.exec();
    m_bInModalLoop = false;
    disconnect(c);
    // owner is a QPointer, so an owner destroyed during the loop is not touched.
    if (owner)
        owner->setEnabled(true);
    return m_nResult;
}

void CDialog::EndDialog(int nResult) {
    m_nResult = nResult;
    const bool first = !m_bEnded;
    m_bEnded = true;
    hide();
    // finished is emitted only by the first call; later calls just update the result and hide.
    if (first)
        emit finished(nResult);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx{bSaveAndValidate, this};
    DoDataExchange(&dx);
    // Always reports success; DoDataExchange has no way to fail here.
    return TRUE;
}

QWidget* CDialog::GetDlgItem(int nID) const {
    // Linear search that returns the first control with the ID, or null when that control has been
    // destroyed.
    for (const auto& [id, w] : m_controls)
        if (id == nID)
            return w.data();
    return nullptr;
}

QMenu* CDialog::GetSystemMenu(BOOL /*bRevert*/) {
    BuildFromTemplate();
    // Null when the template has no DS_SYSMENU; bRevert has no effect.
    return m_pSysMenu;
}

void CDialog::ShowSystemMenu(const QPoint& globalPos) {
    if (m_pSysMenu)
        m_pSysMenu->popup(globalPos);
}

UINT CDialog::SetTimer(UINT nIDEvent, UINT nElapse) {
    // An existing timer with the same ID is replaced, not doubled.
    KillTimer(nIDEvent);
    const int qtId = startTimer(static_cast<int>(nElapse));
    // startTimer returns 0 when it cannot start a timer, and 0 is passed on as failure.
    if (qtId == 0)
        return 0;
    m_timers.insert(nIDEvent, qtId);
    return nIDEvent;
}

BOOL CDialog::KillTimer(UINT nIDEvent) {
    auto it = m_timers.find(nIDEvent);
    if (it == m_timers.end())
        return FALSE;
    killTimer(it.value());
    m_timers.erase(it);
    return TRUE;
}

void CDialog::timerEvent(QTimerEvent* event) {
    for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it) {
        if (it.value() == event->timerId()) {
            // Hands the caller's ID, not Qt's, to OnTimer.
            OnTimer(it.key());
            return;
        }
    }
    // Timers not started through SetTimer go to QDialog.
    QDialog::timerEvent(event);
}

void CDialog::CenterWindow() {
    QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
    // Before the window manager has framed the window its frame is unknown:
    // centre again, once, when the frame shows up.
    m_bCenterPending = frameGeometry() == geometry();
}

void CDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (m_bCenterPending && isVisible() && frameGeometry() != geometry()) {
        m_bCenterPending = false;
        CenterWindow();
        // CenterWindow may set the flag again while the frame is still settling; clearing it here
        // limits the dialog to one re-centre.
        m_bCenterPending = false;
    }
}

void CDialog::SendCommand(UINT nID, UINT nCode) {
    OnCmdMsg(nID, nCode);
}

void CDialog::PostCommand(UINT nID, UINT nCode) {
    QPointer<CDialog> self(this);
    // Runs from the event loop after the current call returns; the QPointer skips it if the dialog
    // was deleted meanwhile.
    QTimer::singleShot(0, this, [self, nID, nCode] {
        if (self)
            self->OnCmdMsg(nID, nCode);
    });
}

bool CDialog::OnCmdMsg(UINT nID, UINT nCode) {
    // Only button clicks are handled; other notification codes return false.
    if (nCode != BN_CLICKED)
        return false;
    if (nID == static_cast<UINT>(IDOK)) {
        OnOK();
        return true;
    }
    if (nID == static_cast<UINT>(IDCANCEL)) {
        OnCancel();
        return true;
    }
    return false;
}

bool CDialog::OnUpdateCmdUI(UINT, CCmdUI*) {
    return false;
}

bool CDialog::HasCommandHandler(UINT nID) const {
    return nID == static_cast<UINT>(IDOK) || nID == static_cast<UINT>(IDCANCEL);
}

void CDialog::OnSysCommand(UINT nID, std::intptr_t) {
    // The low four bits are cleared before matching the command codes.
    switch (nID & 0xFFF0) {
    case SC_CLOSE:
        // close() goes through closeEvent, which turns it into the cancel command.
        close();
        break;
    case SC_MOVE:
        if (QWindow* wh = windowHandle())
            wh->startSystemMove();
        break;
    default:
        break;
    }
}

void CDialog::OnInitMenuPopup(QMenu*, UINT, BOOL) {}

BOOL CDialog::OnInitDialog() {
    // Fills the controls from the members before the dialog is shown.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    // Reads the controls back into the members before ending; UpdateData's result is not checked.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::OnTimer(UINT) {}

void CDialog::reject() {
    // QDialog's own Escape and close paths become the cancel command instead of closing directly.
    SendCommand(IDCANCEL);
}

void CDialog::accept() {
    SendCommand(IDOK);
}

void CDialog::closeEvent(QCloseEvent* event) {
    // The close box is the cancel command; only EndDialog closes for good.
    if (m_bEnded) {
        event->accept();
        return;
    }
    // Before EndDialog the close is refused and OnCancel decides whether the dialog ends.
    event->ignore();
    SendCommand(IDCANCEL);
}

void CDialog::keyPressEvent(QKeyEvent* event) {
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (event->matches(QKeySequence::Cancel)) {
        SendCommand(IDCANCEL);
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // A focused push button takes Enter as its own click; anywhere else
        // Enter is the dialog's OK command.
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        // Checkable buttons act as check boxes and do not take Enter; OK runs instead.
        if (button && !button->isCheckable()) {
            button->click();
        } else {
            SendCommand(IDOK);
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDialog::contextMenuEvent(QContextMenuEvent* event) {
    if (m_pSysMenu) {
        // A right-click anywhere on the dialog shows the system menu when there is one.
        ShowSystemMenu(event->globalPos());
        event->accept();
        return;
    }
    QDialog::contextMenuEvent(event);
}
