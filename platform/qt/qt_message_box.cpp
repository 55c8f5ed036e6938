/*
 * Installs a presenter that shows each message-box request as a modal Qt message box with only an
 * OK button, kept above other windows.
 */
#include "platform/qt/qt_message_box.h"

#include "platform/desktop/message_box.h"

#include <QMessageBox>

namespace kv {

void InstallQtMessageBoxPresenter() {
    SetMessageBoxPresenter([](const MessageBoxRequest& r) {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Only the icon bits of the type choose the picture; no icon bit, or an unknown one, gives
        // none.
        switch (r.type & MB_ICONMASK) {
        case MB_ICONERROR:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONWARNING:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONINFORMATION:
            icon = QMessageBox::Information;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        default:
            break;
        }
        QMessageBox box(icon, QString::fromStdString(r.caption), QString::fromStdString(r.text),
                        QMessageBox::Ok);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
        // With only OK on offer, the answer is IDOK however the box was closed.
        return IDOK;
    });
}

} // namespace kv
