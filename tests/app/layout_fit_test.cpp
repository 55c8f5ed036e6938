// Every text of the two dialogs fits inside its control, whatever the font,
// with and without the skin. The binary runs once per scale factor (CTest
// sets QT_SCALE_FACTOR), since Qt reads the factor when it starts.
#include "app/about_dlg.h"
#include "mainwnd/korvanta_dlg.h"
#include "mainwnd/readout_logic.h"
#include "platform/qt/drawn_text.h"
#include "platform/qt/skin.h"
#include "res/resource.h"
#include "tests/support/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct FontCase {
    const char* family;
    bool skinned;
};

std::string CaseName(const ::testing::TestParamInfo<FontCase>& info) {
    std::string name = info.param.family;
    std::erase(name, ' ');
    return name + (info.param.skinned ? "Skinned" : "Plain");
}

class LayoutFit : public ::testing::TestWithParam<FontCase> {
protected:
    void SetUp() override {
        m_savedFont = QApplication::font();
        const QFont font(QString::fromUtf8(GetParam().family));
        ASSERT_EQ(QFontInfo(font).family(), font.family())
            << "font not installed (scripts/install-deps.sh installs it)";
        QApplication::setFont(font);
        if (GetParam().skinned) {
            kv::skin::SkinInitialize(nullptr, "Demo");
            ASSERT_TRUE(kv::skin::SkinLoadFile(KV_SKIN_FILE));
            ASSERT_TRUE(kv::skin::SkinSetDialogElement("Dialog"));
        }
    }
    void TearDown() override {
        qApp->setStyleSheet(QString());
        QApplication::setFont(m_savedFont);
    }

    // The text the control draws now lies inside the part of it meant for
    // text, with and without the focus frame.
    static void ExpectTextInside(QWidget* w, const QString& what) {
        const QRectF box = DrawnTextBox(w);
        ASSERT_FALSE(box.isEmpty()) << what.toStdString() << ": no text drawn";
        for (QStyle::State focus : {QStyle::State_None, QStyle::State_HasFocus}) {
            const QRectF area = TextArea(w, focus);
            EXPECT_TRUE(area.contains(box))
                << what.toStdString() << (focus ? " (focused)" : "") << ": text " << box.x() << ","
                << box.y() << " " << box.width() << "x" << box.height() << " outside " << area.x()
                << "," << area.y() << " " << area.width() << "x" << area.height() << " of a "
                << w->width() << "x" << w->height() << " control";
        }
    }

    // Every control of the dialog that shows a text.
    static void ExpectEveryTextInside(QWidget& dialog) {
        int checked = 0;
        for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QComboBox*>(w) || qobject_cast<QGroupBox*>(w))
                continue; // no template text: the list shows interface names
            const QString text = GetWindowTextOf(w);
            if (text.trimmed().isEmpty())
                continue;
            ExpectTextInside(w, text);
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }

    kvtest::ScopedConfigHome m_config;
    QFont m_savedFont;
};

TEST_P(LayoutFit, MainDialogTextsFitTheirControlsWithTheSwitchOnAndOff) {
    CKorvantaDlg dlg;
    dlg.Create();
    ASSERT_TRUE(dlg.m_btnAccelerate.isChecked());
    ExpectEveryTextInside(dlg);
    // The captions and the interface list side by side do not overlap.
    QWidget* caption = dlg.GetDlgItem(res::IDC_INTERFACE_LABEL);
    ASSERT_NE(caption, nullptr);
    EXPECT_LE(caption->geometry().right(), dlg.m_cbInterface.geometry().left());

    // A click switches the mode off as the user would; then every text and
    // check state of the switch in turn.
    QTest::mouseClick(&dlg.m_btnAccelerate, Qt::LeftButton);
    ASSERT_FALSE(dlg.m_btnAccelerate.isChecked());
    EXPECT_EQ(dlg.m_btnAccelerate.text(), QString::fromUtf8(AccelerateButtonText(false)));
    ExpectEveryTextInside(dlg);
    for (bool on : {true, false}) {
        for (bool state : {true, false}) {
            dlg.m_btnAccelerate.setText(QString::fromUtf8(AccelerateButtonText(on)));
            dlg.m_btnAccelerate.setChecked(state);
            ExpectTextInside(&dlg.m_btnAccelerate, QString::fromUtf8(AccelerateButtonText(on)) +
                                                       (state ? " checked" : " unchecked"));
        }
    }
}

TEST_P(LayoutFit, AboutBoxTextsFitTheirControls) {
    CAboutDlg about;
    about.Create();
    ExpectEveryTextInside(about);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, LayoutFit,
    ::testing::Values(FontCase{"DejaVu Sans", false}, FontCase{"DejaVu Sans", true},
                      FontCase{"Liberation Sans", false}, FontCase{"Liberation Sans", true},
                      FontCase{"Noto Sans", false}, FontCase{"Noto Sans", true}),
    CaseName);

} // namespace
