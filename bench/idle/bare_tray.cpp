// The least a Qt tray program does: a small window, an icon in the tray and a
// 500 ms timer that refreshes a text, as the readout does.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setBrush(QColor(0x2b, 0x7d, 0xe9));
        p.drawRoundedRect(2, 2, 28, 28, 6, 6);
    }
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setToolTip(QStringLiteral("bare"));
    tray.show();

    QLabel window;
    window.setWindowTitle(QStringLiteral("BareTray"));
    window.resize(440, 200);
    window.show();

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { window.setText(QStringLiteral(" %1 ").arg(++ticks)); });
    timer.start(500);
    return app.exec();
}
