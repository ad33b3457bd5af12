#!/usr/bin/env bash
# The Debian package, made by cpack from this build tree's install rules: its name, its
# fields and contents, lintian's verdict, and the packaged binary (unpacked into a
# temporary root, never installed) run through the desktop tier's main flow.
#
#   debian_package_test.sh BUILD_DIR VERSION DESKTOP_TESTS
set -uo pipefail
build=$(cd "$1" && pwd)
version=$2
desktop_tests=$3
export LC_ALL=C.UTF-8

# Lintian warnings that are accepted, each with its reason (none so far); every other
# warning and every error fails. Two of its notes are known and harmless:
# hardening-no-bindnow (Debian 12's default build flags do not ask for it either) and
# hardening-no-fortify-functions (built with _FORTIFY_SOURCE=2; no call in it has a
# size the compiler knows, so there was nothing to replace).
accepted_warnings=()

# The chosen desktop tests: the item registered, its menu, a check finding an update,
# an install, quit, and the strict command line.
desktop_flow=Surface.ItemWithTooltipAndTheSevenEntryMenu
desktop_flow+=:Updates.SilentCheckOffersTheVersionAndTheMenuCheckShowsTheAnswer
desktop_flow+=:Updates.InstallRunsTheLauncherWithYesAndSignalsTheParentOnce
desktop_flow+=:Lifecycle.QuitSendsTheParentOneTermAndVostrelFollowsIt
desktop_flow+=':CommandLine.*'

work=$(mktemp -d "${TMPDIR:-/tmp}/vostrel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
say() { printf '\n--- %s\n' "$*"; }

# The build tree's own install_manifest.txt belongs to whoever installed from it with a
# plain "cmake --install" (the uninstall reads it): nothing here may change it.
manifest=$build/install_manifest.txt
manifest_before=$(sha256sum "$manifest" 2>/dev/null || echo absent)

# ---- the install: what every package must carry ----
say "cmake --install --component vostrel --strip"
cmake --install "$build" --component vostrel --strip --prefix "$work/prefix" >"$work/install.log" ||
  {
    cat "$work/install.log"
    fail "cmake --install failed"
    exit 1
  }
(cd "$work/prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/installed"
# Kept for the uninstall below: cpack's own install of the component rewrites it.
cp "$build/install_manifest_vostrel.txt" "$work/install_manifest.txt"
cat "$work/installed"
for path in bin/vostrel share/man/man1/vostrel.1 share/doc/vostrel/README.md \
  share/doc/vostrel/LICENSE share/applications/vostrel.desktop \
  share/icons/hicolor/scalable/apps/vostrel.svg share/icons/hicolor/48x48/apps/vostrel.png; do
  grep -qx "$path" "$work/installed" || fail "cmake --install did not install $path"
done
# Stripped: no symbol table and no debugging sections left.
if readelf -S -W "$work/prefix/bin/vostrel" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
  fail "the installed binary is not stripped"
fi
echo "installed binary: $(stat -c %s "$work/prefix/bin/vostrel") bytes" \
  "(built: $(stat -c %s "$build/main/vostrel") bytes)"

# ---- the package ----
say "cpack"
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack failed"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/out/vostrel_${version}_${arch}.deb
debs=$(cd "$work/out" && ls -- *.deb)
[ "$debs" = "$(basename "$deb")" ] || fail "cpack made [$debs], not $(basename "$deb")"
[ -f "$deb" ] || exit 1

say "dpkg-deb -I"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {  # NAME BASH-REGEX (the whole value)
  local value
  value=$(field "$1")
  [[ $value =~ ^$2$ ]] || fail "field $1 is [$value], expected /$2/"
}
expect_field Package vostrel
expect_field Version "${version//./\\.}"
expect_field Architecture "$arch"
expect_field Section x11
expect_field Priority optional
expect_field Maintainer '[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>'
expect_field Homepage 'https://[^ ]+'
expect_field Installed-Size '[0-9]+'
# A synopsis line, then an extended description of several lines.
description=$(field Description)
[[ $(head -n 1 <<<"$description") =~ ^[a-z][^A-Z].{8,78}[^.]$ ]] ||
  fail "the synopsis is [$(head -n 1 <<<"$description")]"
[ "$(tail -n +2 <<<"$description" | grep -c '^ [^ ]')" -ge 3 ] ||
  fail "no extended description: [$description]"
[ "$(field Recommends)" = qt6-wayland ] || fail "Recommends is not qt6-wayland: $(field Recommends)"
field Depends | tr ',' '\n' | sed -E 's/^ +//; s/ .*//' >"$work/depends"
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libx11-6; do
  grep -qxF "$library" "$work/depends" || fail "Depends does not name $library: $(field Depends)"
done

say "dpkg-deb -c"
dpkg-deb -c "$deb" | tee "$work/listing"
# Owned by root, all of it under /usr.
awk '$2 != "root/root" { print }' "$work/listing" | grep . &&
  fail "entries not owned by root/root"
awk '{ print $6 }' "$work/listing" | grep -vE '^\./(usr/.*)?$' && fail "entries outside /usr"
packaged() {
  awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' "$work/listing" | sort
}
packaged >"$work/packaged"
grep -qE '^-rwxr-xr-x .* \./usr/bin/vostrel$' "$work/listing" ||
  fail "no ./usr/bin/vostrel with mode 755"
# Every file the install rules install is packaged (icons included, once they come),
# in Debian's form where Debian has one; the package adds only Debian's own files.
while read -r path; do
  case "$path" in
    share/man/*) want=$path.gz ;;
    share/doc/vostrel/LICENSE) want=share/doc/vostrel/copyright ;;
    share/doc/vostrel/*)
      want=$path
      if [ "$(dirname "$path")" = share/doc/vostrel ] &&
        [ "$(stat -c %s "$work/prefix/$path")" -gt 4096 ]; then
        want=$path.gz
      fi
      ;;
    *) want=$path ;;
  esac
  grep -qxF "$want" "$work/packaged" || fail "$path is installed but not packaged (as $want)"
  echo "$want" >>"$work/expected"
done <"$work/installed"
echo share/doc/vostrel/changelog.gz >>"$work/expected"
extra=$(sort -u "$work/expected" | comm -13 - "$work/packaged")
[ -z "$extra" ] || fail "packaged but not installed by the rules: $extra"
# The icons: the status glyph's two symbolic ones, and the application's, scalable and in
# each size of PNG the theme keeps.
for icon in scalable/status/vostrel-symbolic.svg scalable/status/vostrel-update-symbolic.svg \
  scalable/apps/vostrel.svg 16x16/apps/vostrel.png 22x22/apps/vostrel.png \
  24x24/apps/vostrel.png 32x32/apps/vostrel.png 48x48/apps/vostrel.png \
  64x64/apps/vostrel.png 128x128/apps/vostrel.png 256x256/apps/vostrel.png; do
  grep -qx "share/icons/hicolor/$icon" "$work/packaged" || fail "$icon is not packaged"
done
# Each PNG is as large as the folder it is in says.
while read -r png; do
  side=${png#share/icons/hicolor/}
  side=${side%%x*}
  read -r width height < <(od -An -tu1 -j16 -N8 "$work/prefix/$png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [ "$width $height" = "$side $side" ] || fail "$png is ${width}x$height"
done < <(grep '^share/icons/hicolor/[0-9]*x[0-9]*/apps/.*\.png$' "$work/installed")
# The desktop entry names the installed icon and stays out of menus.
entry=$work/prefix/share/applications/vostrel.desktop
grep -qx 'Icon=vostrel' "$entry" || fail "the desktop entry names no Icon=vostrel"
grep -qx 'NoDisplay=true' "$entry" || fail "the desktop entry is shown in menus"
if command -v desktop-file-validate >/dev/null; then
  said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $said"
  [ -z "$said" ] || fail "desktop-file-validate warns: $said"
fi
# Nothing of the build tree: no build paths, no build products.
grep -F -e "$build" -e CMakeFiles -e _CPack_Packages "$work/listing" &&
  fail "the package holds parts of the build tree"
grep -E '\.(o|a|cmake|txt|log)$' "$work/packaged" && fail "the package holds build products"

# ---- unpacked into a temporary root ----
root=$work/root
dpkg-deb -x "$deb" "$root"
binary=$root/usr/bin/vostrel
if readelf -d "$binary" | grep -E 'R(UN)?PATH'; then
  fail "the packaged binary keeps a run path"
fi
grep -qaF "$build" "$binary" && fail "the packaged binary names the build tree"
readelf -S -W "$binary" | grep -qE ' \.(symtab|debug_[a-z]+|comment) ' &&
  fail "the packaged binary is not stripped as dh_strip strips"
# The copyright file in Debian's machine-readable format, with the whole license.
copyright=$root/usr/share/doc/vostrel/copyright
head -n 1 "$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "copyright names no Expat license"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$work/prefix/share/doc/vostrel/LICENSE")" \
  "$copyright" || fail "copyright does not hold LICENSE's copyright line"
# LICENSE's text after its copyright line, as a field's continuation lines.
diff <(sed '1,/^Copyright (c)/d' "$work/prefix/share/doc/vostrel/LICENSE" |
  sed '/./,$!d' | sed 's/^$/./; s/^/ /') <(sed '1,/^License: Expat$/d' "$copyright") ||
  fail "copyright does not hold LICENSE's text"
# Debian's gzip: maximal compression, no name and no time in the header (RFC 1952).
for gz in usr/share/man/man1/vostrel.1.gz usr/share/doc/vostrel/changelog.gz; do
  read -r flags mtime xfl < <(od -An -tu1 -j3 -N6 "$root/$gz" |
    awk '{ print $1, $2 + $3 + $4 + $5, $6 }')
  [ "$flags $mtime $xfl" = "0 0 2" ] ||
    fail "$gz is not compressed as gzip -9n (flags $flags, time $mtime, xfl $xfl)"
done
changelog_version=$(zcat "$root/usr/share/doc/vostrel/changelog.gz" |
  sed -nE '1s/^vostrel \(([^)]+)\).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is [$changelog_version], the package $version"
out=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/vostrel.1.gz" 2>&1 >/dev/null)
[ -z "$out" ] || fail "the packaged manual page warns: $out"

say "lintian"
suppress=$(printf '%s\n' "${accepted_warnings[@]%%:*}" | paste -sd, -)
lintian_args=(--display-info --fail-on "error,warning")
[ -z "$suppress" ] || lintian_args+=(--suppress-tags "$suppress")
# It says so when run as root; that is all it says on standard error.
if lintian "${lintian_args[@]}" "$deb" 2>"$work/lintian.err"; then
  echo "lintian: no errors, no warnings beyond the accepted ones"
else
  cat "$work/lintian.err"
  fail "lintian found errors or warnings"
fi

say "uninstall"
# The uninstall's script, on this install's own manifest: nothing of it is left.
cmake -DMANIFEST="$work/install_manifest.txt" \
  -P "$(dirname "$0")/../../cmake/Uninstall.cmake" >"$work/uninstall.log" 2>&1 ||
  fail "the uninstall failed: $(cat "$work/uninstall.log")"
left=$(cd "$work/prefix" && find . -type f -o -type l)
[ -z "$left" ] || fail "the uninstall left: $left"
[ ! -e "$work/prefix/share/doc/vostrel" ] || fail "the uninstall left share/doc/vostrel"
[ -d "$work/prefix/bin" ] || fail "the uninstall removed bin/, which it shares with others"

manifest_after=$(sha256sum "$manifest" 2>/dev/null || echo absent)
[ "$manifest_before" = "$manifest_after" ] ||
  fail "the package steps changed the plain install's $manifest"

say "strict command line"
# No --version, no --help: any other shape is status 2, printing nothing.
for args in "--version" "--help" "" "--version x y z"; do
  status=0
  # shellcheck disable=SC2086 # each case is its words
  env -i PATH=/usr/bin:/bin "$binary" $args >"$work/out.txt" 2>&1 || status=$?
  [ "$status" = 2 ] || fail "vostrel $args: status $status, not 2"
  [ ! -s "$work/out.txt" ] || fail "vostrel $args printed: $(cat "$work/out.txt")"
done

say "desktop flow against the packaged binary"
# The override must reach the tests: a binary that does not exist fails them.
if VOSTREL_TEST_PROGRAM_VOSTREL=$work/missing/vostrel "$desktop_tests" \
  --gtest_filter=Surface.ItemWithTooltipAndTheSevenEntryMenu >"$work/control.log" 2>&1; then
  fail "the desktop tests pass without a binary: VOSTREL_TEST_PROGRAM_VOSTREL is not honoured"
fi
(cd "$work" && VOSTREL_TEST_PROGRAM_VOSTREL=$binary "$desktop_tests" --gtest_filter="$desktop_flow") ||
  fail "the desktop flow failed against the packaged binary"

[ "$failed" -eq 0 ] && echo "package $(basename "$deb"): all checks passed"
exit "$failed"
