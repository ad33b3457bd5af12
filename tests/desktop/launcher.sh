# Launcher script for the desktop tests. Logs each call with the bytes it got on
# standard input to $LAUNCHER_LOG; when $LAUNCHER_GATE names a FIFO, waits there for
# one line before answering (for ten minutes at most, should the test be gone); a check
# prints the file $LAUNCHER_VERSION (none: up to date). When the file $LAUNCHER_FAILURE
# exists, every call prints it and fails instead.
input=$(od -An -tx1 | tr -d ' \n')
echo "$1 [$input]" >> "$LAUNCHER_LOG"
if [ -n "$LAUNCHER_GATE" ]; then
  timeout 600 sh -c 'read -r line < "$1"' gate "$LAUNCHER_GATE"
fi
if [ -n "$LAUNCHER_FAILURE" ] && [ -f "$LAUNCHER_FAILURE" ]; then
  cat "$LAUNCHER_FAILURE"
  exit 1
fi
case "$1" in
  --check-update) if [ -f "$LAUNCHER_VERSION" ]; then cat "$LAUNCHER_VERSION"; fi ;;
  --update) echo "installed" ;;
esac
exit 0
