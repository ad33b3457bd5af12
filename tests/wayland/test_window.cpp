// A small window that stands in for a terminal where no real one runs (foot ends on
// KWin's virtual output): `test-window TITLE [COMMAND...]` shows a window with that
// title and runs COMMAND as its child, so the window's process is an ancestor of what
// the command starts. It ends when the command does; without one it stays open.
#include <QApplication>
#include <QLabel>
#include <QProcess>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QApplication::setDesktopFileName(QStringLiteral("test-window"));
  QLabel window(QString::fromLocal8Bit(argv[1]));
  window.setWindowTitle(QString::fromLocal8Bit(argv[1]));
  window.resize(320, 200);
  window.show();
  QProcess command;
  if (argc > 2) {
    QStringList arguments;
    for (int i = 3; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    command.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&command, &QProcess::finished, &app, [&] { app.exit(0); });
    command.start(QString::fromLocal8Bit(argv[2]), arguments);
  }
  return app.exec();
}
