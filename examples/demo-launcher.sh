#!/bin/sh
# A pretend Tarnwick launcher for trying Vostrel out. Vostrel runs it through /bin/sh:
#
#   demo-launcher.sh --check-update   prints the newer version if there is one, nothing
#                                     when up to date; exit 0, or 1 when the check fails
#   demo-launcher.sh --update         reads a line, goes on only if it is "y", installs
#                                     the newer version; exit 0, or 1 when it fails
#
# The pretend installation is the folder $VOSTREL_DEMO_STATE (tarnwick-standin.sh and
# scripts/demo make one of their own and remove it when they end):
#   installed   the installed version (1.0.0 when missing)
#   latest      the newest version on offer (1.1.0 when missing; $DEMO_NEW_VERSION wins)
#   fail        when present, every check and update fails with its text as the message
# Without $VOSTREL_DEMO_STATE nothing is kept: 1.0.0 is installed, and stays so after an
# update. $DEMO_FAIL=check or update makes that one fail; $DEMO_DELAY makes both take
# that long.
set -u

state=${VOSTREL_DEMO_STATE:-}
if [ -n "$state" ] && [ ! -d "$state" ]; then
  # Not made anew: a folder whose owner has removed it would be left behind.
  echo "There is no pretend installation at $state."
  exit 1
fi

first_line() {
  [ -n "$state" ] && [ -s "$1" ] && head -n 1 "$1" | tr -d '[:space:]'
}

installed=$(first_line "$state/installed") || installed=1.0.0
[ -n "$installed" ] || installed=1.0.0
latest=${DEMO_NEW_VERSION:-$(first_line "$state/latest" || echo 1.1.0)}
[ -n "$latest" ] || latest=1.1.0

# Newer only when it sorts after the installed one in version order.
newer() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}

fail_if_asked() {
  if [ -n "$state" ] && [ -e "$state/fail" ]; then
    cat "$state/fail"
    exit 1
  fi
  if [ "${DEMO_FAIL:-}" = "$1" ]; then
    echo "Could not reach the update server (pretend failure)."
    exit 1
  fi
}

[ -z "${DEMO_DELAY:-}" ] || sleep "$DEMO_DELAY"

case "${1:-}" in
  --check-update)
    fail_if_asked check
    if newer "$latest" "$installed"; then
      echo "$latest"
    fi
    exit 0
    ;;
  --update)
    IFS= read -r answer || answer=
    if [ "$answer" != y ]; then
      echo "Update not confirmed; nothing changed."
      exit 1
    fi
    fail_if_asked update
    if ! newer "$latest" "$installed"; then
      echo "Tarnwick $installed is already the newest version."
      exit 0
    fi
    if [ -z "$state" ]; then
      echo "Installed Tarnwick $latest (was $installed; pretend, and kept nowhere)."
      exit 0
    fi
    echo "$latest" >"$state/installed" || exit 1
    echo "Installed Tarnwick $latest (was $installed)."
    exit 0
    ;;
  *)
    echo "usage: demo-launcher.sh --check-update | --update"
    exit 2
    ;;
esac
