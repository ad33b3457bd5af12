// The yardstick for Vostrel's idle cost and start-up: the least a Qt 6 tray program
// with the same surface does. A status item with an icon, a seven-entry menu and a
// 2-second timer that does nothing. Arguments are ignored, so it can be started with
// Vostrel's command line.

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  QPixmap pixmap(22, 18);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(1, 5, 20, 8));
  }

  QMenu menu;
  menu.addAction(QStringLiteral("Runtime"))->setEnabled(false);
  menu.addAction(QStringLiteral("Open"));
  menu.addSeparator();
  menu.addAction(QStringLiteral("Check"));
  menu.addAction(QStringLiteral("Install"))->setVisible(false);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Quit"));

  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setToolTip(QStringLiteral("Baseline"));
  tray.setContextMenu(&menu);
  tray.show();

  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [] {});
  timer.start(2000);

  return QApplication::exec();
}
