#!/bin/sh
# Installs the build into a scratch prefix and checks what a desktop needs.
# Usage: check_install.sh BUILD_DIR PREFIX
set -eu
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAILED: $*" >&2; exit 1; }
[ -x "$prefix/bin/tavisk-render" ] || fail "bin/tavisk-render"
[ -f "$prefix/share/man/man1/tavisk-render.1" ] || fail "the manual page"
if [ -x "$prefix/bin/tavisk" ]; then
  desktop="$prefix/share/applications/tavisk.desktop"
  [ -f "$desktop" ] || fail "the desktop entry"
  grep -qx 'Exec=tavisk %f' "$desktop" || fail "the entry does not open a file"
  grep -qx 'MimeType=application/x-tavisk-show;' "$desktop" || fail "the entry's type"
  grep -qx 'Icon=tavisk' "$desktop" || fail "the entry's icon"
  [ -f "$prefix/share/icons/hicolor/scalable/apps/tavisk.svg" ] || fail "the icon"
  mime="$prefix/share/mime/packages/tavisk.xml"
  grep -q 'type="application/x-tavisk-show"' "$mime" || fail "the show type"
  grep -q 'pattern="\*.vrx"' "$mime" || fail "the .vrx pattern"
  "$prefix/bin/tavisk" --version | grep -qx 'tavisk 1.7' || fail "tavisk --version"
fi
"$prefix/bin/tavisk-render" --version | grep -qx 'tavisk-render 1.7' || fail "tavisk-render --version"
if command -v man >/dev/null 2>&1; then
  MANPAGER=cat man -l "$prefix/share/man/man1/tavisk-render.1" 2>/dev/null | grep -q 'tavisk-render' ||
    fail "the manual page does not read"
fi
echo "install layout passed"
