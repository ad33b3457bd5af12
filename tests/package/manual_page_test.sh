#!/usr/bin/env bash
# The manual page formats without a single warning from man or groff, and names the
# project's version.
#
#   manual_page_test.sh PAGE VERSION
set -euo pipefail
page=$1
version=$2
export LC_ALL=C.UTF-8 MANWIDTH=80

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# What lintian runs, and groff with every warning on ("w": groff's "all" leaves out
# undefined macros); either must say nothing at all.
check() {
  local out
  out=$("$@" 2>&1 >/dev/null) || fail "$* ended with status $?"
  [ -z "$out" ] || fail "$*:"$'\n'"$out"
}
check man --warnings -E UTF-8 -l -Tutf8 -Z "$page"
check groff -z -ww -man -Tutf8 "$page"

# .TH NAME SECTION DATE SOURCE MANUAL, the source naming the version it describes.
th=$(grep -m1 '^\.TH ' "$page" || true)
[[ $th == *"\"Vostrel $version\""* ]] || fail "the .TH line names no \"Vostrel $version\": $th"

[ "$failed" -eq 0 ] && echo "manual page: no warnings, version $version"
exit "$failed"
