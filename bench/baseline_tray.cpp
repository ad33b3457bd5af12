// The yardstick for Vostrel's idle cost and start-up: the least a Qt 6 tray program
// with the same surface does. A status item with an icon, a seven-entry menu and a
// 2-second timer that does nothing. Arguments are ignored, so it can be started with
// Vostrel's command line.

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "bench/plain_tray.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  QMenu menu;
  menu.addAction(QStringLiteral("Runtime"))->setEnabled(false);
  menu.addAction(QStringLiteral("Open"));
  menu.addSeparator();
  menu.addAction(QStringLiteral("Check"));
  menu.addAction(QStringLiteral("Install"))->setVisible(false);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Quit"));

  QSystemTrayIcon tray{QIcon(bench::plainTrayPixmap())};
  tray.setToolTip(QStringLiteral("Baseline"));
  tray.setContextMenu(&menu);
  tray.show();

  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [] {});
  timer.start(2000);

  return QApplication::exec();
}
