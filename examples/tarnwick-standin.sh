#!/usr/bin/env bash
# A stand-in for Tarnwick: it runs in this terminal, keeps Vostrel beside it and
# answers Vostrel's signals the way Tarnwick does.
#
#   tarnwick-standin.sh [LAUNCHER [LABEL]]
#
# LAUNCHER defaults to demo-launcher.sh beside this file, LABEL to a short runtime
# label. $VOSTREL names the vostrel binary (default: vostrel on PATH, else the demo
# build). SIGTERM ("Quit Tarnwick") ends it; SIGUSR1 (after an update) relaunches it
# in place. Ctrl-C ends it too. Vostrel follows it out within about 2 seconds.
# The pretend installation is $VOSTREL_DEMO_STATE, shared with demo-launcher.sh; without
# one given, it makes a folder of its own and removes it when it quits. $DEMO_TOUR=1
# (scripts/demo's virtual desktop) says that nobody types here.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
launcher=${1:-$here/demo-launcher.sh}
label=${2:-${DEMO_LABEL:-Demo runtime · bash ${BASH_VERSINFO[0]}.${BASH_VERSINFO[1]}}}
# A relaunch is this same process, which keeps the folder it made.
if [ -z "${VOSTREL_DEMO_STATE:-}" ]; then
  VOSTREL_DEMO_STATE=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-standin.XXXXXX") || exit 1
  export VOSTREL_DEMO_STATE VOSTREL_DEMO_STATE_OWNER=$$
fi
kept=
if [ "${VOSTREL_DEMO_STATE_OWNER:-}" = "$$" ]; then
  trap 'rm -rf "$VOSTREL_DEMO_STATE"' EXIT
  kept=" (removed when this stand-in quits)"
else
  mkdir -p "$VOSTREL_DEMO_STATE"
  [ "${DEMO_TOUR:-}" = 1 ] && kept=" (for this tour only)"
fi

find_vostrel() {
  if [ -n "${VOSTREL:-}" ]; then
    echo "$VOSTREL"
  elif command -v vostrel >/dev/null; then
    command -v vostrel
  else
    echo "$here/../build/demo/main/vostrel"
  fi
}

# A companion from before a relaunch counts only if that process is still a vostrel;
# a zombie or a reused process id is not.
companion_alive() {
  local pid=${VOSTREL_DEMO_COMPANION:-}
  [ -n "$pid" ] || return 1
  if [ -r "/proc/$pid/cmdline" ]; then
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q vostrel
  else
    kill -0 "$pid" 2>/dev/null
  fi
}

sleeper=
stop_sleeping() {
  [ -z "$sleeper" ] || kill "$sleeper" 2>/dev/null
}

on_term() {
  stop_sleeping
  echo
  echo "Tarnwick stand-in: SIGTERM received, quitting."
  exit 0
}

on_int() {
  stop_sleeping
  echo
  echo "Tarnwick stand-in: interrupted, quitting."
  exit 0
}

# Same process, same id: the running Vostrel goes on watching the relaunched one.
on_usr1() {
  stop_sleeping
  echo
  echo "Tarnwick stand-in: SIGUSR1 received, relaunching into the new version..."
  exec "$BASH" "${BASH_SOURCE[0]}" "$launcher" "$label"
}

trap on_term TERM
trap on_int INT
trap on_usr1 USR1

echo "$$" >"$VOSTREL_DEMO_STATE/standin.pid"
installed=$(head -n 1 "$VOSTREL_DEMO_STATE/installed" 2>/dev/null || true)

if companion_alive; then
  how="still running as process $VOSTREL_DEMO_COMPANION"
else
  vostrel=$(find_vostrel)
  if [ ! -x "$vostrel" ]; then
    echo "Tarnwick stand-in: no vostrel binary at $vostrel (build it, or set VOSTREL)." >&2
    exit 1
  fi
  # It shares this terminal and prints nothing; $VOSTREL_DEMO_OUTPUT lets one check that.
  if [ -n "${VOSTREL_DEMO_OUTPUT:-}" ]; then
    "$vostrel" "$launcher" "$$" "$label" >>"$VOSTREL_DEMO_OUTPUT" 2>&1 &
  else
    "$vostrel" "$launcher" "$$" "$label" &
  fi
  export VOSTREL_DEMO_COMPANION=$!
  echo "$VOSTREL_DEMO_COMPANION" >"$VOSTREL_DEMO_STATE/vostrel.pid"
  how="started as process $VOSTREL_DEMO_COMPANION"
fi

cat <<BANNER

  Tarnwick (stand-in) ${installed:-1.0.0}, process $$
  Vostrel: $how
  Launcher: $launcher
  Pretend installation: $VOSTREL_DEMO_STATE$kept

BANNER
if [ "${DEMO_TOUR:-}" = 1 ]; then
  echo "  The demo uses the icon's menu now; this stand-in answers."
else
  cat <<BANNER
  Use the icon in the panel: Check for Updates, Install and Relaunch, Open Tarnwick,
  Quit Tarnwick. Ctrl-C quits here. To offer a newer version, from another terminal:
    echo 2.0.0 > $VOSTREL_DEMO_STATE/latest
BANNER
fi
echo

while :; do
  sleep 3600 &
  sleeper=$!
  wait "$sleeper" 2>/dev/null
  sleeper=
done
