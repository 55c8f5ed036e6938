/*
 * Qt tests for two controls. For CButtonST they check tooltip creation and activation, tip
 * wrapping at 400 pixels, double-click toggling, and the role, name, description and action that
 * accessibility tools see. For CTransparentStatic they check painting by grabbing a parent that
 * paints a checkerboard, with the label hidden and then after each SetWindowTextOf, and counting
 * pixels that differ inside chosen rectangles.
 */
#include "controls/button_st.h"
#include "controls/transparent_static.h"
#include "platform/qt/dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(ButtonST, TipTextRules) {
    CButtonST button;
    button.resize(80, 30);
    // A null text returns before the tip control is created.
    button.SetTipText(nullptr, kv::TRUE);
    EXPECT_FALSE(button.m_tipCtrl.IsCreated()) << "a null text creates nothing";

    // FALSE stores the text but leaves the tip inactive. The first text also sets the maximum tip
    // width to 400.
    button.SetTipText("first", kv::FALSE);
    EXPECT_TRUE(button.m_tipCtrl.IsCreated());
    EXPECT_FALSE(button.m_tipCtrl.IsActive()) << "text stored, tip kept from showing";
    EXPECT_EQ(button.m_tipCtrl.GetMaxTipWidth(), 400);

    // A second text replaces the one tool, id 1, instead of adding another, and also becomes the
    // accessible description.
    button.SetTipText("second", kv::TRUE);
    EXPECT_EQ(button.m_tipCtrl.GetToolCount(), 1);
    EXPECT_EQ(button.m_tipCtrl.GetText(&button, 1), "second");
    EXPECT_TRUE(button.m_tipCtrl.IsActive());
    EXPECT_EQ(button.accessibleDescription(), "second");
}

TEST(ButtonST, TipWindowIsInactiveUntilATextActivatesIt) {
    CButtonST button;
    button.EnsureTipWindow();
    EXPECT_TRUE(button.m_tipCtrl.IsCreated());
    EXPECT_FALSE(button.m_tipCtrl.IsActive());
    EXPECT_EQ(button.m_tipCtrl.GetToolCount(), 0);
}

TEST(ButtonST, LongTipsWrapAt400Pixels) {
    // At 10 pixels a character, 400 pixels fit 40 characters. The 149-character text therefore
    // needs at least four lines, and each line must measure no more than 400.
    const auto measure = [](const QString& s) { return static_cast<int>(s.size()) * 10; };
    const QString text = QString("word ").repeated(30).trimmed(); // 149 chars, 1490 px
    const QStringList lines = WrapTipText(text, 400, measure).split('\n');
    EXPECT_GT(lines.size(), 3);
    for (const QString& line : lines)
        EXPECT_LE(measure(line), 400) << line.toStdString();
    EXPECT_EQ(WrapTipText("short", 400, measure), "short");
}

TEST(ButtonST, DoubleClickOnACheckButtonTogglesTwice) {
    CButtonST button;
    button.setCheckable(true);
    button.resize(80, 30);
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // What a window system delivers for a double-click: press, release,
    // double-click, release.
    const QPointF at(10, 10);
    // Releases report NoButton as the held buttons. The double-click event acts as a second press,
    // so the pair gives two clicks and the check turns on and then off.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, button.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&button, &e);
    }
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(button.isChecked()); // toggled twice
}

TEST(ButtonST, AssistiveTechnologyReadsAndPressesItLikeAClick) {
    struct Case {
        bool checkable;
        const char* text;
        const char* name;
        QAccessible::Role role;
    };
    // A single & is dropped from the name and && becomes &, while a newline stays. A checkable
    // button reads as a CheckBox offering the toggle action, and a plain one reads as a Button
    // offering press.
    for (const Case& c :
         {Case{true, "Mode: Active\nPush to stop", "Mode: Active\nPush to stop",
               QAccessible::CheckBox},
          Case{false, "&Run Ostrel && more", "Run Ostrel & more", QAccessible::Button}}) {
        SCOPED_TRACE(c.text);
        CButtonST button;
        // The interface may exist before the dialog layer makes the button checkable.
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(&button);
        ASSERT_NE(acc, nullptr);
        button.setCheckable(c.checkable);
        button.setText(c.text);
        button.SetTipText("the tip", kv::TRUE);
        int clicks = 0;
        QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });

        EXPECT_EQ(acc->role(), c.role);
        EXPECT_EQ(acc->text(QAccessible::Name).toStdString(), c.name);
        EXPECT_EQ(acc->text(QAccessible::Description).toStdString(), "the tip");
        QAccessibleActionInterface* actions = acc->actionInterface();
        ASSERT_NE(actions, nullptr);
        const QString action = c.checkable ? QAccessibleActionInterface::toggleAction()
                                           : QAccessibleActionInterface::pressAction();
        ASSERT_TRUE(actions->actionNames().contains(action));
        actions->doAction(action);
        EXPECT_EQ(clicks, 1) << "the program's click handler runs";
        EXPECT_EQ(acc->state().checked, c.checkable);
    }
}

// A parent that paints a checkerboard, so a label's own background would show.
class PatternedParent : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // 4-pixel squares change colour with the parity of (x+y)/4, so any opaque fill over them
        // changes pixels.
        for (int y = 0; y < height(); y += 4)
            for (int x = 0; x < width(); x += 4)
                p.fillRect(x, y, 4, 4,
                           ((x + y) / 4) % 2 ? QColor(200, 30, 30) : QColor(30, 30, 200));
    }
};

// QRect right() and bottom() are inclusive, so the loops cover the whole area.
int CountDiffering(const QImage& a, const QImage& b, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++n;
    return n;
}

TEST(TransparentStatic, DrawsOnlyItsTextAndLeavesNoTraceOfTheOld) {
    PatternedParent parent;
    parent.resize(200, 60);
    auto* label = new CTransparentStatic(&parent);
    label->setGeometry(10, 10, 180, 40);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter); // not consulted
    parent.show();
    label->hide();
    const QImage bare = parent.grab().toImage();
    label->show();

    SetWindowTextOf(label, "WWWWWWWWWWWW");
    EXPECT_TRUE(label->isVisible());
    const QImage wide = parent.grab().toImage();
    const QRect area = label->geometry();
    // Text drawn at the left and top: pixels changed there, none at the far right.
    EXPECT_GT(CountDiffering(bare, wide, QRect(area.left(), area.top(), 60, 15)), 20);
    EXPECT_EQ(CountDiffering(bare, wide, QRect(area.right() - 30, area.top(), 30, area.height())),
              0);
    // No background of its own: below the text line the pattern shows unchanged.
    EXPECT_EQ(CountDiffering(bare, wide, QRect(area.left(), area.top() + 25, area.width(), 14)), 0);

    SetWindowTextOf(label, "i");
    const QImage narrow = parent.grab().toImage();
    // Where the old wide text stood, only the pattern remains.
    EXPECT_EQ(CountDiffering(bare, narrow, QRect(area.left() + 20, area.top(), 140, 20)), 0);
}

TEST(TransparentStatic, AmpersandIsAMnemonicAndATextChangeShowsTheLabel) {
    PatternedParent parent;
    parent.resize(120, 30);
    auto* label = new CTransparentStatic(&parent);
    label->setGeometry(0, 0, 120, 30);
    parent.show();
    label->hide();
    // The label is hidden first to show that setting text makes it visible.
    SetWindowTextOf(label, "A&&B");
    EXPECT_TRUE(label->isVisible());
    const QImage doubled = parent.grab().toImage();
    SetWindowTextOf(label, "A&B");
    const QImage single = parent.grab().toImage();
    // "A&&B" draws "A&B"; "A&B" draws "AB" with B underlined: the two differ.
    EXPECT_GT(CountDiffering(doubled, single, QRect(0, 0, 120, 30)), 0);
}

} // namespace
