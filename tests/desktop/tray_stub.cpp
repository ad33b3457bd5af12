// A tiny tray program shaped like Vostrel's item, so the harness can be checked
// without it: a disabled, a plain, a hidden entry and "Quit", which exits with 3.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  QPixmap pixmap(22, 18);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.fillRect(0, 9, 22, 9, Qt::black);
  }
  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setToolTip(QStringLiteral("Tray stub"));
  QMenu menu;
  menu.addAction(QStringLiteral("Disabled"))->setEnabled(false);
  menu.addAction(QStringLiteral("Plain"));
  menu.addSeparator();
  menu.addAction(QStringLiteral("Hidden"))->setVisible(false);
  QObject::connect(menu.addAction(QStringLiteral("Quit")), &QAction::triggered, &app,
                   [&app] { app.exit(3); });
  tray.setContextMenu(&menu);
  tray.show();
  return app.exec();
}
