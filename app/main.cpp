#include "app/korvanta_app.h"
#include "mainwnd/korvanta_dlg.h"
#include "platform/desktop/instance_socket.h"
#include "platform/qt/qt_message_box.h"
#include "platform/qt/single_instance.h"
#include "res/version.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    // One instance per user: a later start brings the running window up and
    // ends, before it opens a window or starts anything.
    kv::instance::InstanceSocket instance;
    switch (instance.ClaimIn(kv::instance::DefaultSocketFolder())) {
    case kv::instance::Claim::AnotherRunning:
        if (!instance.Error().empty())
            std::fprintf(stderr, "korvanta: %s\n", instance.Error().c_str());
        return 0;
    case kv::instance::Claim::Unavailable:
        std::fprintf(stderr, "korvanta: %s; not checking for a running instance\n",
                     instance.Error().c_str());
        break;
    case kv::instance::Claim::First:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvanta"));
    QApplication::setApplicationVersion(QStringLiteral(KORVANTA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("korvanta"));
    // The window lives on in the tray when it is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    kv::InstallQtMessageBoxPresenter();
    kv::SingleInstance running(instance, [] {
        if (auto* dlg = qobject_cast<CKorvantaDlg*>(AfxGetMainWnd()))
            dlg->BringToFront();
    });
    // The command line is not read: "-tray" from the autostart entry changes nothing.
    theApp.InitInstance();
    return 0;
}
