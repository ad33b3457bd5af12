// Peer: GSubprocess with standard error merged into standard output, taken whole with
// g_subprocess_communicate.
#include <gio/gio.h>

#include "bench/peer.h"

// Starts the shell on the script for each call peerMain makes, waits for it to end, passes the
// output to held and reports whether it succeeded.
int main(int argc, char** argv) {
  return bench::peerMain(argc, argv, [](const std::string& script, const bench::Held& held) {
    GError* error = nullptr;
    GSubprocess* process =
        g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                       G_SUBPROCESS_FLAGS_STDERR_MERGE),
                         &error, bench::kPeerShell, script.c_str(), bench::kPeerFlag, nullptr);
    if (!process) {
      g_error_free(error);
      return false;
    }
    GBytes* out = nullptr;
    const gboolean communicated =
        g_subprocess_communicate(process, nullptr, nullptr, &out, nullptr, &error);
    // Communicating succeeds even when the script exits with, say, status 3, so the exit status,
    // known by now, is checked separately.
    bool ok = communicated && g_subprocess_get_successful(process);
    if (communicated) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(out, &size));
      // The bytes belong to out, so held must run before the unref below.
      held(data, size);
    }
    if (out) g_bytes_unref(out);
    if (error) g_error_free(error);
    g_object_unref(process);
    return ok;
  });
}
