#!/usr/bin/env bash
# An install into a DESTDIR, checked the way a desktop and a user meet it:
# the menu entry and AppStream data validate; the installed program answers
# --help and --version without a window, refuses a directory it cannot use,
# makes a fresh data folder on first start, holds real sites only (no demo
# plug-in, catalogue or index); the plug-in example of docs/plugins.md builds
# out of tree with pkg-config, and the installed program finds it in the
# plug-in folder and works through its window.
#
# install_test.sh BUILD_DIR SOURCE_DIR PREFIX BINDIR LIBDIR PLUGINDIR DATADIR
#                 MANDIR INCLUDEDIR DRIVER_LIBRARY
set -uo pipefail

build_dir=$1 source_dir=$2 prefix=$3 bindir=$4 libdir=$5 plugindir=$6 datadir=$7
mandir=$8 includedir=$9 driver=${10}

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
contains() { grep -qF -- "$2" "$1" || { echo "  $1 does not hold: $2" >&2; sed 's/^/  | /' "$1" >&2; return 1; }; }

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
root=$work/root
at() { echo "$root$prefix/$1"; }

# No test may reach a real display, a real browser or the user's own settings.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen BROWSER=false XDG_CONFIG_HOME=$work/config

DESTDIR=$root cmake --install "$build_dir" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install"; exit 1; }
program=$(at "$bindir")/talvore

# --- The installed files -------------------------------------------------
for file in "$bindir/talvore" "$bindir/talvore-index" "$plugindir/tmdb.so" "$includedir/talvore/talvore_plugin.h" \
            "$libdir/pkgconfig/talvore-plugin.pc" "$mandir/man1/talvore.1.gz" "$mandir/man1/talvore-index.1.gz" \
            "$datadir/icons/hicolor/scalable/apps/io.talvore.Talvore.svg"; do
  check "installed $file" test -f "$(at "$file")"
done
# The demo's films are made up: it stays in the build tree (./scripts/run-demo).
check "no demo plug-in installed" test -z "$(find "$root" -name 'demo.so' -o -name 'demo-catalogue' -o -name Film.id2)"
check "no demo data installed" test ! -e "$(at "$datadir/talvore")"
png_size() {  # WIDTHxHEIGHT from a PNG's header
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }'
}
for size in 16 32 48 256; do
  icon=$(at "$datadir/icons/hicolor/${size}x${size}/apps/io.talvore.Talvore.png")
  check "icon ${size}x${size}" test "$(png_size "$icon")" = "${size}x${size}"
done
check "desktop-file-validate" desktop-file-validate "$(at "$datadir/applications/io.talvore.Talvore.desktop")"
check "appstreamcli validate" appstreamcli validate --no-net "$(at "$datadir/metainfo/io.talvore.Talvore.metainfo.xml")"
check "man pages read" sh -c "zcat '$(at "$mandir/man1/talvore.1.gz")' | grep -q '^.SH SYNOPSIS'"

# --- Command line: no window, clear French refusals ------------------------
run() {  # run NAME COMMAND...: stdout, stderr and status into $work/NAME.*
  local name=$1; shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  echo $? >"$work/$name.status"
}
status() { cat "$work/$1.status"; }

# Without a display Qt cannot start: these must answer before it would.
run help env -u QT_QPA_PLATFORM "$program" --help
check "--help exits 0" test "$(status help)" = 0
check "--help prints the usage" contains "$work/help.out" "Usage : talvore [--films DOSSIER_DE_FILMS] [DOSSIER | FILM]"
check "--help prints nothing else" test ! -s "$work/help.err"
run version env -u QT_QPA_PLATFORM "$program" -V
check "--version" contains "$work/version.out" "talvore 1.0"
check "--version exits 0" test "$(status version)" = 0

mkdir -p "$work/places/locked" && touch "$work/places/a-file"
chmod 755 "$work" "$work/places" && chmod 000 "$work/places/locked"
refusals=(
  "$work/places/missing|n'existe pas"
  "$work/places/a-file|n'est ni un dossier ni un film"
  "--bogus|option inconnue"
)
for case in "${refusals[@]}"; do
  argument=${case%%|*} message=${case#*|}
  run refused env -u QT_QPA_PLATFORM "$program" "$argument"
  check "refuses $argument with status 2" test "$(status refused)" = 2
  check "refuses $argument: $message" contains "$work/refused.err" "$message"
done
# Root reads every directory: check the unreadable one as an ordinary user.
as_user=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    chmod 755 "$root" && chmod -R a+rX "$root"
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  else
    echo "skipped: unreadable directory (running as root without setpriv)"
  fi
fi
if [ "$(id -u)" != 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  run unreadable "${as_user[@]}" env -u QT_QPA_PLATFORM "$program" "$work/places/locked"
  check "unreadable directory: status 2" test "$(status unreadable)" = 2
  check "unreadable directory: message" contains "$work/unreadable.err" "impossible de lire le dossier"
fi

# --- First start: the data folder and its start page -----------------------
start() {  # start NAME DIRECTORY [WORDS]: the installed program, driven
  local name=$1 directory=$2 words=${3:-}
  (cd "$directory" && TALVORE_DRIVER_REPORT="$work/$name.report" TALVORE_DRIVER_WORDS="$words" \
     LD_PRELOAD="$driver" "$program" >"$work/$name.out" 2>"$work/$name.err" </dev/null; echo $? >"$work/$name.status")
}

home=$work/home
mkdir -p "$home"
data=$work/xdg/talvore
HOME=$home XDG_DATA_HOME=$work/xdg start first "$home"
check "first start exits 0" test "$(status first)" = 0
check "first start shows the window" contains "$work/first.report" "window Recherche Talvore"
check "first start makes the data folder" test -d "$data"
check "the data folder is the user's alone" test "$(stat -c %a "$data")" = 700
check "the start page opens from the data folder" contains "$work/first.report" "url $data/talvore.htm"
check "the start page tells about talvore-index" contains "$data/talvore.htm" "talvore-index tmdb"
check "the start page tells about the TMDb key" contains "$data/talvore.htm" "api_key = VOTRE_CLÉ"
check "the start page names the folder" contains "$data/talvore.htm" "<pre>$data</pre>"
check "the start page points to the index update" \
  contains "$data/talvore.htm" "« Mettre à jour l'index… », dans le menu de la fenêtre"
check "the start page suggests no demo index" test -z "$(grep -i 'démonstration\|demo/Film.id2' "$data/talvore.htm")"

rm "$data/talvore.htm"
HOME=$home XDG_DATA_HOME=$work/xdg start second "$home"
check "a removed start page is not written again" test ! -e "$data/talvore.htm"

HOME=$home start default "$home"
check "without XDG_DATA_HOME: ~/.local/share/talvore" contains "$work/default.report" "url $home/.local/share/talvore/talvore.htm"

mkdir -p "$work/collection" && printf 'demo\t101\tLE GRAND BLEU\n' >"$work/collection/Film.id2"
HOME=$home XDG_DATA_HOME=$work/xdg start current "$work/collection"
check "a current directory with an index is used" contains "$work/current.report" "url $work/collection/talvore.htm"

# --- The plug-in kit: docs/plugins.md's example, built out of tree ----------
mkdir -p "$work/example"
awk '/^## A complete plug-in/ { inside = 1 } inside && /^```c$/ { code = 1; next } code && /^```$/ { exit } code' \
  "$source_dir/docs/plugins.md" >"$work/example/example.c"
cflags=$(PKG_CONFIG_PATH=$(at "$libdir/pkgconfig") PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 \
         pkg-config --cflags talvore-plugin)
example_plugindir=$root$(PKG_CONFIG_PATH=$(at "$libdir/pkgconfig") pkg-config --variable=plugindir talvore-plugin)
check "pkg-config names the plug-in folder" test "$example_plugindir" = "$(at "$plugindir")"
# shellcheck disable=SC2086  # the flags are words
check "the example builds with pkg-config's flags" \
  cc -shared -fPIC -fvisibility=hidden -O2 -Wall -Wextra -Werror $cflags -o "$work/example/example.so" "$work/example/example.c"
check "the example exports import and import_error only" \
  test "$(nm -D --defined-only "$work/example/example.so" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')" = "import import_error "
cp "$work/example/example.so" "$example_plugindir/"
printf "example\t42\tFILM D'EXEMPLE\n" >>"$data/Film.id2"
HOME=$home XDG_DATA_HOME=$work/xdg start example "$home" "EXEMPLE"
check "the example's sheet shows in the window" contains "$work/example.report" "line1 FILM D'EXEMPLE N° 42"
check "its sheet lands in the data folder" contains "$data/temp.film" "FILM D'EXEMPLE N° 42"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; the program's stderr:" >&2
  tail -n 5 "$work"/*.err >&2
  exit 1
fi
echo "every install check passed"
