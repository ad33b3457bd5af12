// Vostrel's own runner, as Vostrel runs it: vostrel::launcher::run in a Qt application (offscreen),
// timed from the call to its completion on the main thread, which holds the decoded,
// trimmed output.
#include <QEventLoop>
#include <cstdlib>

#include "bench/peer.h"
#include "launcher/contract.h"
#include "launcher/runner.h"
#include "platform/application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!vostrel::platform::startApplication(argc, argv)) return 1;
  return bench::peerMain(argc, argv, [](const std::string& script, const bench::Held& held) {
    bool finished = false;
    bool succeeded = false;
    QEventLoop loop;
    vostrel::launcher::run(script, vostrel::launcher::kCheckUpdateFlag, false,
                           [&](bool ok, std::string output) {
                             held(output.data(), output.size());
                             succeeded = ok;
                             finished = true;
                             loop.quit();
                           });
    if (!finished) loop.exec();
    return succeeded;
  });
}
