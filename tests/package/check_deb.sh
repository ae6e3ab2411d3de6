#!/usr/bin/env bash
# Checks the Debian package that `make package` left in a build folder as an installation would meet it:
# unpacked into a scratch folder, the program it carries must start, read the samples it carries and build
# its window there, its bash completion must offer what the program's --help lists (check_completion.sh),
# and the package, its desktop entry, its AppStream metadata and its manual page must pass Debian's and
# freedesktop.org's validators.
#   bash tests/package/check_deb.sh BUILD_DIR
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:?uso: check_deb.sh BUILD_DIR}

fail() {
  echo "check_deb: $*" >&2
  exit 1
}

shopt -s nullglob
debs=("$BUILD_DIR"/tramelo_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one tramelo_*.deb in $BUILD_DIR, found ${#debs[@]} (make package makes it)"
deb=${debs[0]}

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
root=$SCRATCH/root
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
for name in Package Version Section Maintainer Homepage Description Depends; do
  [ -n "$(field "$name")" ] || fail "the control field $name is empty"
done
# The dependencies are read from the libraries the program links, not written by hand: the toolkit must be
# among them.
[[ $(field Depends) == *libqt6widgets6* ]] || fail "Depends lacks the toolkit: $(field Depends)"
# The completion works without bash-completion, but as bash's other completions do only with it.
[[ $(field Recommends) == *bash-completion* ]] || fail "Recommends lacks bash-completion: $(field Recommends)"

shopt -s nullglob
desktops=("$root"/usr/share/applications/*.desktop)
metainfos=("$root"/usr/share/metainfo/*.metainfo.xml)
shopt -u nullglob
[ ${#desktops[@]} -eq 1 ] || fail "expected one desktop entry, found ${#desktops[@]}"
[ ${#metainfos[@]} -eq 1 ] || fail "expected one AppStream file, found ${#metainfos[@]}"
desktop=${desktops[0]}
metainfo=${metainfos[0]}
app_id=$(basename "$desktop" .desktop)

expected=(
  usr/bin/tramelo
  usr/share/tramelo/assets/brand/png/tramelo-appicon-1024.png
  usr/share/tramelo/assets/brand/png/tramelo-mark-64.png
  usr/share/man/man1/tramelo.1.gz
  usr/share/bash-completion/completions/tramelo
  usr/share/doc/tramelo/copyright
  usr/share/doc/tramelo/changelog.gz
  usr/share/icons/hicolor/scalable/apps/tramelo.svg
)
for size in 16 24 32 48 64 128 256 512; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/tramelo.png")
done
for path in "${expected[@]}"; do
  [ -f "$root/$path" ] || fail "the package lacks /$path"
done

# The samples the self-test reads when given no folder: the repository's, every file of them.
samples=$root/usr/share/tramelo/samples
diff -r "$SOURCE_DIR/samples" "$samples" || fail "the packaged samples differ from samples/"

# What the desktop entry and the metadata name must be what the package holds.
grep -qx 'Exec=tramelo %f' "$desktop" || fail "the desktop entry does not start tramelo on a folder"
grep -qx 'Icon=tramelo' "$desktop" || fail "the desktop entry does not name the installed icon"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the AppStream id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the AppStream launchable is not $app_id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream release is not $version"
zcat "$root/usr/share/man/man1/tramelo.1.gz" | grep -q "^\.TH TRAMELO 1 .*\"Tramelo $version\"" ||
  fail "the manual page is not the one of version $version"

# The licence: named the same way in the metadata and the copyright file, whose last paragraph is its text.
copyright=$root/usr/share/doc/tramelo/copyright
grep -q "<project_license>AGPL-3.0-or-later</project_license>" "$metainfo" ||
  fail "the AppStream licence is not AGPL-3.0-or-later"
grep -qx "License: AGPL-3.0-or-later" "$copyright" || fail "the copyright file does not name AGPL-3.0-or-later"
grep -q "^ *GNU AFFERO GENERAL PUBLIC LICENSE" "$copyright" || fail "the copyright file lacks the licence text"
grep -q "END OF TERMS AND CONDITIONS" "$copyright" || fail "the copyright file holds only part of the licence"

desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo"
# Any warning from groff (an unknown request, a line it cannot set) fails.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/tramelo.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page has errors: $warnings"
bash -n "$root/usr/share/bash-completion/completions/tramelo"
bash "$SOURCE_DIR/tests/package/check_completion.sh" "$root/usr/bin/tramelo" \
  "$root/usr/share/bash-completion/completions/tramelo"
# Its warnings are shown; only errors fail. It frowns on being run as root, which CI is.
status=0
report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ $status -eq 0 ] || fail "lintian found errors in $deb"

# The unpacked program: its version, the self-test and the window, run from a working folder of its own
# because the self-tests leave their reports there. Without a folder the self-test reads the packaged
# samples, as the README's install check runs it, and leaves its report in the working folder alone.
work=$SCRATCH/work
mkdir -p "$work"
cd "$work"
[ "$("$root/usr/bin/tramelo" --version | head -n 1)" = "Tramelo $version" ] ||
  fail "tramelo --version does not say $version"
"$root/usr/bin/tramelo" --selftest || fail "the packaged self-test on the packaged samples failed"
[ "$(tail -n 1 selftest-report.txt)" = "SELFTEST OK" ] || fail "the self-test left no report in its working folder"
diff -r "$SOURCE_DIR/samples" "$samples" >/dev/null || fail "the self-test changed the packaged samples"
# Those must be the samples it read, not the source tree's this program was built from: without them it
# fails, and names the folder it looked for.
samples_real=$(cd "$samples" && pwd -P)
mv "$samples" "$SCRATCH/samples-aside"
status=0
out=$("$root/usr/bin/tramelo" --selftest) || status=$?
mv "$SCRATCH/samples-aside" "$samples"
[ $status -eq 1 ] || fail "the self-test without the packaged samples ended with $status, not 1: $out"
[[ $out == *"No existe la carpeta: $samples_real"* ]] ||
  fail "the self-test without the packaged samples did not look for them in $samples_real: $out"
# A folder given is read instead.
"$root/usr/bin/tramelo" --selftest "$SOURCE_DIR/samples" || fail "the packaged self-test on samples/ failed"
"$root/usr/bin/tramelo" --guitest || fail "the packaged window test failed"
echo "check_deb: $(basename "$deb") OK"
