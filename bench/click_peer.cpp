// The yardstick for Vostrel's click to alert: a plain Qt 6 program with the same surface
// that runs the same launcher the way Qt's documentation shows, with QProcess, and
// answers with a QMessageBox. Its status item is Qt's own (QSystemTrayIcon), with a
// seven-entry menu, so the bench's panel clicks it as it clicks Vostrel's.
//
//   click-peer LAUNCHER PARENT_PID RUNTIME_LABEL
//
// The parent is not watched: the bench ends the peer itself.

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSystemTrayIcon>

#include "bench/plain_tray.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc != 4) return 2;
  const QString launcher = QString::fromLocal8Bit(argv[1]);

  QMenu menu;
  menu.addAction(QString::fromLocal8Bit(argv[3]))->setEnabled(false);
  menu.addAction(QStringLiteral("Open Tarnwick"));
  menu.addSeparator();
  QAction* check = menu.addAction(QStringLiteral("Check for Updates\u2026"));
  menu.addAction(QStringLiteral("Install and Relaunch\u2026"))->setVisible(false);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Quit Tarnwick"));

  QObject::connect(check, &QAction::triggered, [&launcher, check] {
    check->setEnabled(false);
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(
        process, &QProcess::finished, [process, check](int code, QProcess::ExitStatus how) {
          const QString output = QString::fromUtf8(process->readAll()).trimmed();
          process->deleteLater();
          check->setEnabled(true);
          const bool ok = how == QProcess::NormalExit && code == 0;
          QMessageBox box(QMessageBox::Information, QStringLiteral("Tarnwick updates"),
                          QStringLiteral("Tarnwick updates"));
          box.setInformativeText(!ok ? output
                                 : output.isEmpty()
                                     ? QStringLiteral("Tarnwick is up to date.")
                                     : QStringLiteral("Tarnwick %1 is available.").arg(output));
          box.exec();
        });
    process->start(QStringLiteral("/bin/sh"), {launcher, QStringLiteral("--check-update")});
    process->closeWriteChannel();
  });

  QSystemTrayIcon tray{QIcon(bench::plainTrayPixmap())};
  tray.setToolTip(QStringLiteral("Tarnwick Vostrel"));
  tray.setContextMenu(&menu);
  tray.show();

  return QApplication::exec();
}
