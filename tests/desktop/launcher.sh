# Launcher script for the desktop tests. Logs each call with the bytes it got on
# standard input to $LAUNCHER_LOG; when $LAUNCHER_GATE names a FIFO, waits there for
# one line before answering; a check prints the file $LAUNCHER_VERSION (none: up to date).
input=$(od -An -tx1 | tr -d ' \n')
echo "$1 [$input]" >> "$LAUNCHER_LOG"
if [ -n "$LAUNCHER_GATE" ]; then
  read -r line < "$LAUNCHER_GATE"
fi
case "$1" in
  --check-update) if [ -f "$LAUNCHER_VERSION" ]; then cat "$LAUNCHER_VERSION"; fi ;;
  --update) echo "installed" ;;
esac
exit 0
