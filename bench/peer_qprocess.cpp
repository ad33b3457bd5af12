// Peer: QProcess with merged channels, the whole output taken with readAll once the
// process has finished.
//   --form loop       (default) started and waited for on the event loop, as a tray would
//   --form blocking   waitForFinished on the calling thread
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <cstring>

#include "bench/peer.h"

namespace {

bool blockingForm(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--form") == 0) return std::strcmp(argv[i + 1], "blocking") == 0;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool blocking = blockingForm(argc, argv);
  return bench::peerMain(
      argc, argv, [blocking](const std::string& script, const bench::Held& held) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        bool finished = false;
        bool failed = false;
        QEventLoop loop;
        if (!blocking) {
          QObject::connect(&process, &QProcess::finished, &loop, [&] {
            finished = true;
            loop.quit();
          });
          QObject::connect(&process, &QProcess::errorOccurred, &loop,
                           [&](QProcess::ProcessError e) {
                             if (e != QProcess::FailedToStart) return;
                             failed = true;
                             loop.quit();
                           });
        }
        process.start(bench::kPeerShell, {QString::fromStdString(script), bench::kPeerFlag});
        process.closeWriteChannel();
        if (blocking) {
          if (!process.waitForFinished(-1)) return false;
        } else if (!finished && !failed) {
          loop.exec();
        }
        if (failed) return false;
        const QByteArray output = process.readAll();
        held(output.constData(), static_cast<std::size_t>(output.size()));
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
      });
}
