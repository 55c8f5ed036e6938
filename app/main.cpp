#include "app/korvanta_app.h"
#include "platform/qt/qt_message_box.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvanta"));
    QApplication::setApplicationVersion(QStringLiteral("4.5.0"));
    QApplication::setDesktopFileName(QStringLiteral("korvanta"));
    // The window lives on in the tray when it is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    kv::InstallQtMessageBoxPresenter();
    // The command line is not read: "-tray" from the autostart entry changes nothing.
    theApp.InitInstance();
    return 0;
}
