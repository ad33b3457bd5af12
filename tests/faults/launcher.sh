# The desktop tier's launcher script (tests/desktop/launcher.sh), but when
# $LAUNCHER_UPDATE names a script, an update runs that one instead.
if [ "$1" = --update ] && [ -n "$LAUNCHER_UPDATE" ]; then
  exec /bin/sh "$LAUNCHER_UPDATE"
fi
. "$(dirname "$0")/../desktop/launcher.sh"
