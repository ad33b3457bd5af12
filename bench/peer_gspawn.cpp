// Peer: g_spawn_sync, standard output and standard error each taken whole (it has no
// way to merge them). Its output is a C string, so its length is counted after the clock.
#include <glib.h>

#include "bench/peer.h"

int main(int argc, char** argv) {
  return bench::peerMain(argc, argv, [](const std::string& script, const bench::Held& held) {
    gchar* args[] = {const_cast<gchar*>(bench::kPeerShell), const_cast<gchar*>(script.c_str()),
                     const_cast<gchar*>(bench::kPeerFlag), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean spawned = g_spawn_sync(nullptr, args, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                          &out, &err, &status, &error);
    bool ok = spawned && g_spawn_check_wait_status(status, nullptr);
    if (spawned) held(out, bench::kNulTerminated);
    if (error) g_error_free(error);
    g_free(out);
    g_free(err);
    return ok;
  });
}
