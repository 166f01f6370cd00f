#!/usr/bin/env bash
# The Debian package: what the install rules put in place, the package cpack makes of them
# (as Debian's own checkers, lintian and appstreamcli, see it, with a copyright file that names
# every npm package the page carries), and that package installed with apt on this machine, started under Xvfb and reached from the
# desktop's side (xdg-mime, gio open with a quillery: link and with a Markdown file), then
# removed again. Needs root (CI's user) or sudo without a password.
#   tests/package/run.sh [BUILD_DIR]      (default: build)
# The package stays installed only while the suite runs: it is removed again however the suite
# ends. Prints "N passed, N failed".
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd) || { echo "no build folder"; exit 1; }

# Re-run inside a virtual X server and a session bus of our own.
if [ -z "${QUILLERY_PACKAGE_INNER:-}" ]; then
  for tool in xvfb-run xauth dbus-run-session xdotool import compare identify cpack dpkg-deb apt-get \
    desktop-file-validate xdg-mime gio strings objdump dpkg-architecture lintian appstreamcli node npx \
    dpkg-parsechangelog man; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; echo "0 passed, 1 failed"; exit 1; }
  done
  exec xvfb-run -a -s "-screen 0 1400x1000x24" \
    dbus-run-session -- env QUILLERY_PACKAGE_INNER=1 "$0" "$build"
fi

SUDO=
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { echo "installing the package needs root"; echo "0 passed, 1 failed"; exit 1; }
  SUDO="sudo -n"
fi
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"; }

root=$(mktemp -d /tmp/quillery-package-XXXXXX)
installed=
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
  fi
  if [ -n "$installed" ]; then
    $SUDO dpkg --purge quillery >/dev/null 2>&1 || echo "could not remove the package quillery"
  fi
  rm -rf "$root" 2>/dev/null || { sleep 1; rm -rf "$root" 2>/dev/null; }
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

. "$here/../lib/checks.sh"
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
same() { [ "$1" = "$2" ] || { echo "  expected: $2"; echo "  got:      $1"; return 1; }; }

# What the install rules put in place, as paths below the prefix.
icon_sizes="16 24 32 48 64 128 256 512"
expected_files="bin/quillery
share/applications/quillery.desktop
share/doc/quillery/changelog.gz
share/doc/quillery/copyright
$(for size in $icon_sizes; do echo "share/icons/hicolor/${size}x${size}/apps/quillery.png"; done | LC_ALL=C sort)
share/man/man1/quillery.1.gz
share/metainfo/app.quillery.notes.metainfo.xml"

# --- the install rules, into a prefix of our own ---
prefix=$root/prefix
cmake --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1
check "cmake --install into a temporary prefix" test $? -eq 0
check "it installs the executable, the entry, the icons, the documents and the AppStream metadata" \
  same "$(cd "$prefix" 2>/dev/null && find . -type f -printf '%P\n' | LC_ALL=C sort)" "$expected_files"
entry=$prefix/share/applications/quillery.desktop
check "desktop-file-validate finds nothing to say about the entry" \
  same "$(desktop-file-validate "$entry" 2>&1; echo "status $?")" "status 0"
check "the entry starts quillery by name with the URIs" \
  grep -qx 'Exec=quillery %U' "$entry"
check "the entry claims the quillery: scheme and Markdown" \
  grep -qx 'MimeType=x-scheme-handler/quillery;text/markdown;text/x-markdown;' "$entry"
for size in $icon_sizes; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/quillery.png
  check "the ${size}x${size} icon is a ${size}x${size} PNG" \
    same "$(identify -format '%m %wx%h' "$icon" 2>&1)" "PNG ${size}x${size}"
done

# --- the documents ---
project_version=$(sed -n 's/^project(quillery VERSION \([^ )]*\).*/\1/p' "$here/../../CMakeLists.txt")
ui=$(cd "$here/../../ui" && pwd)
copyright=$prefix/share/doc/quillery/copyright
check "the copyright file is in the machine-readable format" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"
check "it has the project's own entry first, then the font's" \
  same "$(grep '^Files:' "$copyright" | head -n2)" "Files: *
Files: ui/src/fonts/Literata-*.ttf"
# Which npm packages the page carries, seen independently of the list the build wrote: a build
# of the page with source maps names every file that put code into it.
page=$root/page
(cd "$ui" && npx vite build --outDir "$page" --emptyOutDir --sourcemap --logLevel error) >"$root/page-build.log" 2>&1
bundled=$(node "$here/bundled-from-maps.mjs" "$page" "$ui" 2>>"$root/page-build.log")
check "a page build with source maps names the npm packages it carries" test -n "$bundled"
listed_packages=$(sed -n 's|^Files: ui/\(node_modules/.*\)/\*$|\1|p' "$copyright" | LC_ALL=C sort)
check "the copyright file has one entry for each npm package in the page, and no other" \
  same "$listed_packages" "$bundled"
# Each entry as the package itself says it: its licence name, its licence file's copyright lines.
entries_match() {
  local folder meta licence holder bad=
  for folder in $bundled; do
    meta=$ui/$folder/package.json
    licence=$(node -e 'const l = require(process.argv[1]).license; console.log(typeof l === "object" ? l.type : l)' "$meta")
    entry=$(awk -v f="Files: ui/$folder/*" '$0 == f {on = 1; next} /^Files:/ {on = 0} on' "$copyright")
    grep -qxF "License: $licence" <<<"$entry" || bad+=" $folder(licence)"
    holder=$(cat "$ui/$folder"/[Ll][Ii][Cc][Ee][Nn][CcSs][Ee]* 2>/dev/null | grep -m1 '^ *Copyright ' |
      sed 's/^ *Copyright *\((c)\|(C)\|©\)\? *//')
    [ -z "$holder" ] || grep -qF "Copyright: $holder" <<<"$entry" || bad+=" $folder(copyright)"
  done
  [ -z "$bad" ] || { echo "  entries that differ from their package:$bad"; return 1; }
}
check "each entry has its package's licence and copyright lines" entries_match
changes=$(gzip -dc "$prefix/share/doc/quillery/changelog.gz" 2>/dev/null | dpkg-parsechangelog -l- -S Version 2>&1)
check "the changelog's latest entry is version $project_version" same "$changes" "$project_version"
check "the AppStream metadata names this release and the desktop entry" \
  bash -c 'grep -q "<release version=\"$1\"" "$0" && grep -qx "  <launchable type=\"desktop-id\">quillery.desktop</launchable>" "$0"' \
  "$prefix/share/metainfo/app.quillery.notes.metainfo.xml" "$project_version"
manual=$(MANWIDTH=100 man --warnings -l "$prefix/share/man/man1/quillery.1.gz" 2>"$root/man.err")
check "the manual page reads without warnings" same "$(cat "$root/man.err")" ""
check "it describes files, quillery: links and a second start" \
  bash -c 'grep -q "quillery://open/" <<<"$0" && grep -q "A SECOND START" <<<"$0" && grep -q "^ *FILE " <<<"$0"' "$manual"

# --- the package ---
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb=$build/quillery_${version}_${arch}.deb
rm -f "$deb"
(cd "$build" && cpack -G DEB) >"$root/cpack.log" 2>&1
check "cpack -G DEB makes $(basename "$deb")" test -n "$version" -a -s "$deb"
[ -s "$deb" ] || { cat "$root/cpack.log"; finish; }
field() { dpkg-deb -f "$deb" "$1"; }
check "the package is quillery, version $project_version as project() says, for $arch" \
  same "$(field Package) $(field Version) $(field Architecture)" "quillery $project_version $arch"
depends=$(field Depends)
echo "  Depends: $depends"
echo "  size: $(stat -c %s "$deb") bytes, installed $(field Installed-Size) KiB"
# The package names in Depends, without their versions.
depends_names=$(sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$depends")
# Every library the executable is linked against, by the package that holds it here: Depends
# must name them all, so that apt pulls in what the binary needs.
needs_libraries() {
  local so owner missing= triplet
  triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  for so in $(objdump -p "$build/quillery" | awk '$1 == "NEEDED" {print $2}'); do
    owner=$(dpkg -S "*/$triplet/$so" 2>/dev/null | sed 's/[:,].*//' | head -n1)
    grep -qxF "${owner:-?}" <<<"$depends_names" || missing+=" $so(${owner:-no package})"
  done
  grep -qxF git <<<"$depends_names" || missing+=" git"
  [ -z "$missing" ] || { echo "  not in Depends:$missing"; return 1; }
}
check "Depends names the package of every library the binary links, and git" needs_libraries
# A bound below the first version of a library's own series (libsoup 3 "(>= 2.4.0)") says nothing.
check "Depends bounds libsoup 3 by a version of libsoup 3" \
  bash -c '! grep -Eq "libsoup-3\.0-0 \(>= [0-2]\." <<<"$0"' "$depends"
check "it has a maintainer and a description" test -n "$(field Maintainer)" -a -n "$(field Description)"
info=$(dpkg-deb -I "$deb")
contents=$(dpkg-deb -c "$deb")
# The desktop's entry and icon caches are the business of the triggers of the packages that own
# them (see the caches checked after install and removal below).
check "it has no maintainer scripts" bash -c '! grep -Eq "[*] +(pre|post)(inst|rm)" <<<"$0"' "$info"
lintian --fail-on error,warning "$deb" >"$root/lintian.log" 2>"$root/lintian.err"
lintian_status=$?
sed 's/^/  lintian: /' "$root/lintian.log"
check "lintian finds no error and no warning in the package" \
  bash -c '[ "$0" -eq 0 ] && ! grep -Eq "^[EW]: " "$1"' "$lintian_status" "$root/lintian.log"
unpacked=$root/unpacked
dpkg-deb -x "$deb" "$unpacked"
appstream() { # metainfo file, then the package's tree
  local out status
  out=$(appstreamcli validate --no-net "$1" 2>&1; appstreamcli validate-tree --no-net "$2" 2>&1)
  status=$?
  sed 's/^/  appstreamcli: /' <<<"$out"
  [ "$status" -eq 0 ] && ! grep -Eq "^ *[EW]: " <<<"$out"
}
check "appstreamcli validates the metadata and the package's tree with no error or warning" \
  appstream "$unpacked/usr/share/metainfo/app.quillery.notes.metainfo.xml" "$unpacked"
check "its files are those of the install rules, below /usr" \
  same "$(awk '$1 !~ /^d/ {print $6}' <<<"$contents" | LC_ALL=C sort)" "$(sed 's|^|./usr/|' <<<"$expected_files")"
check "the installed executable is mode 755" \
  grep -Eq '^-rwxr-xr-x .* \./usr/bin/quillery$' <<<"$contents"

# --- installed with apt, offline: everything it needs is on this machine already ---
if dpkg-query -W -f='${Status}' quillery 2>/dev/null | grep -q "install ok installed"; then
  check "quillery is not installed on this machine before the suite" false
  finish
fi
plan=$(apt-get install -s "$deb" 2>&1 | grep '^Inst ')
only_the_package() { same "$(sed 's/ (.*//' <<<"$plan")" "Inst quillery"; }
check "apt would install nothing but the package (no download)" only_the_package
only_the_package >/dev/null || finish
installed=1
apt_get install "$deb" >"$root/apt-install.log" 2>&1
check "apt-get install ./$(basename "$deb")" test $? -eq 0
listed=$(dpkg -L quillery 2>/dev/null)
listed_files=$(while read -r p; do [ -f "$p" ] && echo "$p"; done <<<"$listed" | LC_ALL=C sort)
check "dpkg -L lists the package's files, in place" \
  same "$listed_files" "$(sed 's|^|/usr/|' <<<"$expected_files")"
check "quillery on PATH is the installed one" same "$(command -v quillery)" /usr/bin/quillery
# Everything it starts or reads of ours is inside it or found from where it runs, never here.
check "the installed executable names neither the build nor the source folder" \
  bash -c '! strings /usr/bin/quillery | grep -qF -e "$0" -e "$1"' "$build" "$(cd "$here/../.." && pwd)"
check "the desktop's MIME cache names the entry for the scheme" \
  grep -q '^x-scheme-handler/quillery=.*quillery\.desktop' /usr/share/applications/mimeinfo.cache
icon_cache=/usr/share/icons/hicolor/icon-theme.cache
check "the icon cache holds the app's icon" grep -qa quillery "$icon_cache"

# --- the installed app, started once and reached from the desktop ---
# A private home: the defaults set here are the test user's alone.
export GDK_BACKEND=x11 QUILLERY_SMOKE=1 NO_AT_BRIDGE=1
export HOME=$root/home XDG_DATA_HOME=$root/home/.local/share MNEMORA_HOME=$root/home/.mnemora
export XDG_CONFIG_HOME=$root/home/.config XDG_CACHE_HOME=$root/home/.cache
mkdir -p "$XDG_DATA_HOME/quillery" "$XDG_CONFIG_HOME" "$HOME/Brain/notes"
first="$HOME/Brain/notes/first.md"
second="$HOME/Brain/notes/second note.md"
printf '# First\n\nOpened by a link.\n' >"$first"
{
  printf '# Second\n\nOpened from the file manager.\n\n'
  for i in $(seq 1 12); do printf -- '- line %d of a longer note that fills the page\n' "$i"; done
} >"$second"
write_brain_settings package
xdg-mime default quillery.desktop text/markdown
check "xdg-mime names the entry for quillery: links" \
  same "$(xdg-mime query default x-scheme-handler/quillery)" quillery.desktop
check "xdg-mime names the entry for Markdown files" same "$(xdg-mime query default text/markdown)" quillery.desktop

log=$root/app.log
# From outside the build folder, so nothing of it can be found by a relative path.
(cd / && exec quillery >"$log" 2>"$log.err") &
pid=$!
check "the installed app loads its page" wait_for "smoke loaded" 90
check "it reports the package's version" wait_for "smoke call get_app_version {} -> ok \"$version\"" 30
check "the page listens for files and links" wait_for 'call plugin:event|listen {"event":"quit-requested"} -> ok' 60
wid=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
check "its window is shown" test -n "$wid"

# The page as pixels: two pictures count as the same page when fewer pixels differ than a
# blinking caret and the word count change, and as another page when many do.
picture() { import -window "$wid" "$1" 2>/dev/null; }
differing() { # pixel count, or "error"
  { compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1 || true; } |
    awk '$1 ~ /^[0-9.e+]+$/ {printf "%d", $1; next} {printf "error"; exit}'
}
settled() { # file: waits until two pictures a moment apart agree, keeps the second
  local i n
  picture "$1.prev"
  for ((i = 0; i < 100; i++)); do
    sleep 0.2
    picture "$1" || continue
    n=$(differing "$1.prev" "$1")
    [ "$n" -lt 500 ] 2>/dev/null && return 0
    mv "$1" "$1.prev"
  done
  return 1
}
looks() { # picture, reference, same|other: waits until the window looks like the reference, or
  # like another page than it
  local i n
  for ((i = 0; i < 100; i++)); do
    if picture "$1" && n=$(differing "$1" "$2"); then
      if [ "$3" = same ]; then [ "$n" -lt 500 ] 2>/dev/null && return 0
      else [ "$n" -gt 5000 ] 2>/dev/null && return 0; fi
    fi
    sleep 0.3
  done
  echo "  $n pixels differ from $(basename "$2")"
  return 1
}
# gio opens a link or a file as the desktop would; the running app must pass it to the page,
# which reads the note.
gio_opens() { # what to open, what the app then sends to the page, the note
  gio open "$1" >>"$root/gio.log" 2>&1
  check "gio open $1 succeeds" test $? -eq 0
  check "  the running app sends $2" wait_for "smoke event $2" 30
  check "  the page reads $(basename "$3")" wait_for "call read_note {\"path\":\"$3\"}" 30
}

link="quillery://open/Brain/notes/first.md"
gio_opens "$link" "deep-link://new-url [\"$link\"]" "$first"
settled "$root/by-link.png"
gio_opens "$second" "open-file \"$second\"" "$second"
# The page reads the note before it paints it: wait for the paint, not for a still picture.
check "the window shows another note than the link's" looks "$root/by-file.png" "$root/by-link.png" other
cp "$root/by-link.png" "$build/package-by-link.png" 2>/dev/null
cp "$root/by-file.png" "$build/package-by-file.png" 2>/dev/null
# The link's note again, now as a file: the window looks as it did when the link opened it.
gio_opens "$first" "open-file \"$first\"" "$first"
check "the window shows the link's note again" looks "$root/again.png" "$root/by-link.png" same

# Quitting records the open note: the app's own last-note record.
xdotool windowfocus --sync "$wid" 2>/dev/null
xdotool key --clearmodifiers ctrl+q
check "Ctrl+Q ends the installed app" wait_for "smoke exit 0" 30
wait "$pid" 2>/dev/null
pid=
check "its last-note record is the note opened last" \
  grep -qF "\"note\": \"$first\"" "$XDG_DATA_HOME/quillery/settings.json"

# --- removed with apt: nothing of it is left ---
apt_get remove quillery >"$root/apt-remove.log" 2>&1
check "apt-get remove quillery" test $? -eq 0
state() { dpkg-query -W -f='${db:Status-Status}' quillery 2>/dev/null; }
# dpkg keeps a removed package's postrm, so its record goes only with the purge.
check "dpkg records it as removed" bash -c '[ "$0" = config-files ] || [ -z "$0" ] || [ "$0" = not-installed ]' "$(state)"
left=$(while read -r p; do [ -n "$p" ] && [ ! -d "$p" ] && [ -e "$p" ] && echo "$p"; done <<<"$listed")
check "none of its files is left" same "$left" ""
check "the MIME cache no longer names the entry" \
  bash -c '! grep -qs quillery.desktop /usr/share/applications/mimeinfo.cache'
check "the icon cache no longer holds its icon" bash -c '! grep -qsa quillery "$0"' "$icon_cache"
apt_get purge quillery >"$root/apt-purge.log" 2>&1
check "apt-get purge quillery forgets it" bash -c '[ -z "$0" ] || [ "$0" = not-installed ]' "$(state)"
[ "$(state)" = config-files ] || [ "$(state)" = installed ] || installed=

finish
