#!/usr/bin/env bash
# Installs the desktop entry and the metainfo the way `cmake --install` does, into a scratch
# prefix, and checks them where they land: both validators pass on the installed tree, and
# opening the program from a file manager cannot send a file to the unit.
# Usage: desktop_files_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" --component desktop-files >/dev/null
entry=$prefix/share/applications/corvane.desktop
metainfo=$prefix/share/metainfo/com.peltrix.corvane.metainfo.xml
[ -f "$entry" ] || fail "not installed: share/applications/corvane.desktop"
[ -f "$metainfo" ] || fail "not installed: share/metainfo/com.peltrix.corvane.metainfo.xml"

# desktop-file-validate exits 0 on warnings; any line it prints is a finding.
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree"

# The main entry opens the window. A file manager hands a double-clicked image to the main
# Exec line, which opens the window on its folder with it selected (`corvane IMAGE` would send
# it), and the entry claims the image types the metainfo lists, no more and no fewer.
main=$(sed -n '/^\[Desktop Entry\]/,/^\[/p' "$entry")
grep -qx 'Exec=corvane --select %F' <<<"$main" || fail "main Exec is not 'Exec=corvane --select %F'"
declared=$(sed -n 's/^MimeType=//p' <<<"$main" | tr ';' '\n' | sed '/^$/d' | sort)
listed=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$metainfo" | sort)
[ -n "$listed" ] || fail "the metainfo lists no mediatype"
[ "$declared" = "$listed" ] || fail "MimeType ($declared) differs from the metainfo's ($listed)"
grep -qx 'Actions=send;' <<<"$main" || fail "main entry does not offer the send action"
send=$(sed -n '/^\[Desktop Action send\]/,/^\[/p' "$entry")
grep -qx 'Name=Send to Backup Unit' <<<"$send" || fail "send action's Name"
grep -qx 'Exec=corvane %f' <<<"$send" || fail "send action's Exec"
echo "desktop files: pass"
