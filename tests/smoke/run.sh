#!/usr/bin/env bash
# Desktop smoke test: the real window under Xvfb on a private session bus.
#   tests/smoke/run.sh [BUILD_DIR]      (default: build; the executable is BUILD_DIR/quillery,
#                                        or $QUILLERY_BIN)
# The app runs with QUILLERY_SMOKE=1, which makes the desktop host trace calls, events and
# its end on standard output; the test reads that trace. Prints "N passed, N failed".
# QUILLERY_SMOKE_KEEP=1 keeps the temporary home for a look afterwards; on machines without
# user namespaces QUILLERY_TEST_NO_WEB_SANDBOX=1 runs the page without the web sandbox.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd) || { echo "no build folder"; exit 1; }
bin=${QUILLERY_BIN:-$build/quillery}

# Re-run inside a virtual X server and a session bus of our own.
if [ -z "${QUILLERY_SMOKE_INNER:-}" ]; then
  for tool in xvfb-run xauth dbus-run-session xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; echo "0 passed, 1 failed"; exit 1; }
  done
  [ -x "$bin" ] || { echo "no executable at $bin"; echo "0 passed, 1 failed"; exit 1; }
  exec xvfb-run -a -s "-screen 0 1400x1000x24" \
    dbus-run-session -- env QUILLERY_SMOKE_INNER=1 QUILLERY_BIN="$bin" "$0" "$build"
fi

export GDK_BACKEND=x11 QUILLERY_SMOKE=1 NO_AT_BRIDGE=1
. "$here/../lib/checks.sh"
root=$(mktemp -d /tmp/quillery-smoke-XXXXXX)
[ -n "${QUILLERY_SMOKE_KEEP:-}" ] && echo "keeping $root" >&2
export HOME=$root/home XDG_DATA_HOME=$root/home/.local/share MNEMORA_HOME=$root/home/.mnemora
export XDG_CONFIG_HOME=$root/home/.config XDG_CACHE_HOME=$root/home/.cache
mkdir -p "$XDG_DATA_HOME/quillery" "$HOME/Brain/notes"
printf '# First\n\nHello from the smoke test.\n' >"$HOME/Brain/notes/first.md"
printf '# Second\n\nOpened from the desktop.\n' >"$HOME/Brain/notes/second note.md"
write_brain_settings smoke
# The page background of that theme, as ImageMagick prints a pixel.
theme_rgb=1F1A14

pid=
log=
start_app() { # log file, then the app's arguments
  log=$1
  shift
  "$bin" "$@" >"$log" 2>"$log.err" &
  pid=$!
}
wait_until() { # a command, then seconds
  local what=$1 limit=${2:-20} i
  for ((i = 0; i < limit * 10; i++)); do
    "$what" && return 0
    sleep 0.1
  done
  return 1
}
wait_exit() { # seconds; sets status
  local limit=$1 i
  for ((i = 0; i < limit * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      status=$?
      return 0
    fi
    sleep 0.1
  done
  status=timeout
  return 1
}
stop_app() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
  fi
  pid=
}
cleanup() {
  stop_app
  [ -n "${QUILLERY_SMOKE_KEEP:-}" ] && return
  # The web engine's helper processes may still be finishing their caches.
  rm -rf "$root" 2>/dev/null || { sleep 1; rm -rf "$root" 2>/dev/null; }
  return 0
}
trap cleanup EXIT

# The colour at the middle of a window's picture, as RRGGBB.
centre_pixel() { # window id, picture file
  import -window "$1" "$2" 2>/dev/null || return 1
  convert "$2" -format '%[hex:p{600,450}]' info: 2>/dev/null | cut -c1-6
}

# --- first start: the window shows the page and the bridge answers ---
start_app "$root/run1.log"
# The earliest picture of the window: already the theme's background, not the toolkit's grey
# or the page's light defaults while the web process starts.
first_frame=
for ((i = 0; i < 600; i++)); do
  early=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
  if [ -n "$early" ]; then
    first_frame=$(centre_pixel "$early" "$build/smoke-first-frame.png")
    break
  fi
  sleep 0.05
done
check "the first frame is the theme's background ($first_frame)" test "$first_frame" = "$theme_rgb"
check "the page loads in the window" wait_for "smoke loaded" 90
check "the bridge answers a call from the page" wait_for 'smoke call get_app_version {} -> ok "2.4.0"' 30
check "the page installs its quit listener" wait_for 'call plugin:event|listen {"event":"quit-requested"} -> ok' 60
wid=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
check "a window titled Quillery exists" test -n "$wid"
if [ -n "$wid" ]; then
  geometry=$(xdotool getwindowgeometry "$wid")
  check "the window opens at 1200x800" grep -q 'Geometry: 1200x800' <<<"$geometry"
fi
sleep 1
import -window root "$build/smoke-screenshot.png" 2>/dev/null
check "a screenshot was taken" test -s "$build/smoke-screenshot.png"
check "web storage lives under the data folder" test -d "$XDG_DATA_HOME/quillery/webview/data"

# --- typing in the window moves the word count ---
# The count is read as pixels: the status bar's right end before and after typing must differ.
count_pixels() { # file; the right end of the window's status bar as raw pixels
  local x y
  x=$(sed -n 's/.*Position: \([0-9]*\),.*/\1/p' <<<"$geometry")
  y=$(sed -n 's/.*Position: [0-9]*,\([0-9]*\).*/\1/p' <<<"$geometry")
  import -window root -crop "200x20+$((x + 1000))+$((y + 778))" "rgb:$1" 2>/dev/null
}
if [ -n "$wid" ] && wait_for 'call list_whispers' 30; then
  sleep 0.5
  count_pixels "$root/count-before.rgb"
  xdotool mousemove --window "$wid" 700 200 click 1
  xdotool key --clearmodifiers End
  xdotool type --delay 30 ' one two three four'
  wait_for 'call write_note' 20
  sleep 0.5
  count_pixels "$root/count-after.rgb"
  import -window root "$build/smoke-typed.png" 2>/dev/null
fi
check "typing moves the word count in the window" \
  bash -c '[ -s "$0" ] && [ -s "$1" ] && ! cmp -s "$0" "$1"' "$root/count-before.rgb" "$root/count-after.rgb"

# --- a second start with a file hands it to the running page ---
note="$HOME/Brain/notes/second note.md"
timeout 30 "$bin" "file://${note// /%20}" >"$root/second.log" 2>&1
check "a second start with a file exits 0" test $? -eq 0
check "the running app sends open-file with the path" wait_for "smoke event open-file \"$note\"" 20
check "the page opens the file it was sent" wait_for "call read_note {\"path\":\"$note\"}" 20

# --- a deep link handed to a second start reaches the page ---
link="quillery://open/Brain/notes/first.md"
lines_of() { grep -c -F -- "$1" "$log"; }
link_shown="call list_whispers {\"notePath\":\"$HOME/Brain/notes/first.md\"}"
shown_before=$(lines_of "$link_shown")
timeout 30 "$bin" "$link" >"$root/link.log" 2>&1
check "a second start with a deep link exits 0" test $? -eq 0
check "the running app sends the link as deep-link://new-url" wait_for "smoke event deep-link://new-url [\"$link\"]" 20
link_note_shown() { [ "$(lines_of "$link_shown")" -gt "$shown_before" ]; }
check "the page shows the link's note" wait_until link_note_shown 20

# --- keys typed right before a click on another note stay in the note they were typed in ---
# The window hands keys to the page one at a time and lets a click go ahead of them: typed 5 ms
# apart they are still arriving when the click does.
reads_before=$(lines_of "call read_note {\"path\":\"$note\"}")
if [ -n "$wid" ]; then
  xdotool mousemove --window "$wid" 700 230 click 1
  xdotool key --clearmodifiers ctrl+End
  xdotool type --delay 5 ' late keys typed fast'
  xdotool mousemove --window "$wid" 200 162 click 1
fi
second_opened() { [ "$(lines_of "call read_note {\"path\":\"$note\"}")" -gt "$reads_before" ]; }
check "a click on another note opens it" wait_until second_opened 20
first_saved() { grep -q ' late keys typed fast$' "$HOME/Brain/notes/first.md"; }
check "every key typed before the click is saved in its note, in order" wait_until first_saved 20
check "none of them went to the note clicked" bash -c "! grep -q late \"\$0\"" "$note"

# --- a second plain start raises the running window and leaves ---
activations() { grep -c '^smoke activate$' "$log"; }
before=$(activations)
timeout 60 "$bin" >"$root/third.log" 2>&1
third=$?
check "a second plain start exits 0" test "$third" -eq 0
raised() { [ "$(activations)" -gt "$before" ]; }
check "the running app raises its window" wait_until raised 20
check "the window is still shown" test -n "$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null)"
check "the second start never opened the index" bash -c "! grep -q 'search index' '$root/third.log'"

# --- Ctrl+Q asks the page, which saves and closes the window ---
if [ -n "$wid" ]; then
  xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool key --clearmodifiers ctrl+q
fi
check "Ctrl+Q sends quit-requested" wait_for "smoke event quit-requested null" 20
check "the page destroys the window" wait_for "call plugin:window|destroy" 20
wait_exit 30
check "the app exits 0 after quit" test "$status" = 0

# --- a first start given a file: the page finds it waiting ---
first="$HOME/Brain/notes/first.md"
start_app "$root/run2.log" "file://$first"
check "a first start given a file opens it" wait_for "smoke open file://$first" 60
check "the page receives it through get_pending_open" wait_for "call get_pending_open {} -> ok \"$first\"" 90
check "local storage survives a restart" wait_for "smoke event smoke-storage 1" 30

# --- SIGTERM (a logout, a shutdown) writes what was typed right before it, then the app ends ---
w=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
if [ -n "$w" ] && wait_for "call list_whispers {\"notePath\":\"$first\"}" 30; then
  xdotool mousemove --window "$w" 700 230 click 1
  xdotool key --clearmodifiers ctrl+End
  xdotool type --delay 5 ' typed before the end'
  term_at=$(date +%s%N)
  kill -TERM "$pid"
fi
wait_exit 20
[ -n "${term_at:-}" ] && echo "SIGTERM to exit: $((($(date +%s%N) - term_at) / 1000000)) ms (load $(cut -d' ' -f1 /proc/loadavg))"
check "SIGTERM ends the app (status $status)" test "$status" = 0
check "the keys typed right before SIGTERM are in the note" grep -q ' typed before the end$' "$first"
# Saved by the page on the signal, not by its save timer while the app waited out its bound.
check "on SIGTERM the page saves and closes the window itself" grep -q '^smoke call plugin:window|destroy' "$log"
pid=

# Ctrl+Q through the window (so through the menu's accelerator) ends a run that waits for it.
quit_by_keys() { # name of the state the window is in
  local w
  w=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
  if [ -n "$w" ]; then
    xdotool windowfocus --sync "$w" 2>/dev/null
    xdotool key --clearmodifiers ctrl+q
  fi
  wait_exit 30
  check "Ctrl+Q ends the app $1" test "$status" = 0
}

# --- the first-run wizard ---
XDG_DATA_HOME=$root/fresh start_app "$root/wizard.log"
check "a first start shows the wizard and listens for Quit" \
  wait_for 'call plugin:event|listen {"event":"quit-requested"} -> ok' 90
sleep 1
import -window root "$build/smoke-wizard.png" 2>/dev/null
quit_by_keys "in the first-run wizard"

# --- a brain whose folder has gone ---
mkdir -p "$root/gone/quillery"
printf '{"vaults": [{"id": "gone", "name": "Gone", "path": "%s"}], "active_vault": "gone", "onboarding_completed": true}\n' \
  "$HOME/Gone" >"$root/gone/quillery/settings.json"
XDG_DATA_HOME=$root/gone start_app "$root/gone.log"
check "a missing brain folder still ends its start-up" \
  wait_for 'call plugin:event|listen {"event":"quit-requested"} -> ok' 90
sleep 1
import -window root "$build/smoke-missing-brain.png" 2>/dev/null
quit_by_keys "when the brain folder is missing"

# --- an outside append to the open note shows in the window ---
# A brain of its own: another program appends to the note the window shows; the editor's
# pixels change without a keystroke, and the app writes nothing over the file.
outside="$HOME/Outside/notes/open.md"
mkdir -p "$root/outside/quillery" "$HOME/Outside/notes"
printf '# Open\n\nShown in the window.\n' >"$outside"
printf '{"vaults": [{"id": "outside", "name": "Outside", "path": "%s"}], "active_vault": "outside", "onboarding_completed": true}\n' \
  "$HOME/Outside" >"$root/outside/quillery/settings.json"
XDG_DATA_HOME=$root/outside start_app "$root/outside.log"
editor_pixels() { # file; the top of the editor as raw pixels
  local w g x y
  w=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
  [ -n "$w" ] || return 1
  g=$(xdotool getwindowgeometry "$w")
  x=$(sed -n 's/.*Position: \([0-9]*\),.*/\1/p' <<<"$g")
  y=$(sed -n 's/.*Position: [0-9]*,\([0-9]*\).*/\1/p' <<<"$g")
  import -window root -crop "600x400+$((x + 500))+$((y + 80))" "rgb:$1" 2>/dev/null
}
appended_shows() {
  editor_pixels "$root/outside-after.rgb" && ! cmp -s "$root/outside-before.rgb" "$root/outside-after.rgb"
}
if wait_for "call read_note {\"path\":\"$outside\"}" 90 && wait_for 'call plugin:event|listen {"event":"quit-requested"} -> ok' 60; then
  sleep 1
  editor_pixels "$root/outside-before.rgb"
  printf '\nEXTERNAL LINE ONE\n\nEXTERNAL LINE TWO\n' >>"$outside"
  check "an outside append to the open note shows in the window" wait_until appended_shows 10
  import -window root "$build/smoke-outside-append.png" 2>/dev/null
else
  check "the window opens the note for the outside append" false
fi
check "the app writes nothing over the outside append" \
  bash -c "grep -q 'EXTERNAL LINE TWO' '$outside' && ! grep -q 'call write_note' '$log'"

# Keys typed 5 ms apart right before a click on the note's row (which reads it again) stay in
# the note: the window may hand on the click ahead of the last keys.
w=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
late_keys_ok=
if [ -n "$w" ]; then
  late_keys_ok=1
  for round in 0 1 2 3; do
    xdotool mousemove --window "$w" 700 240 click 1
    sleep 0.3
    xdotool key --clearmodifiers ctrl+End
    xdotool type --delay 5 "k${round}z"
    xdotool mousemove --window "$w" 180 137 click 1
    kept() { grep -q "k${round}z" "$outside"; }
    wait_until kept 10 || late_keys_ok=
  done
fi
check "keys typed right before a click stay in their note" test -n "$late_keys_ok"

# The mouse wheel scrolls a note longer than the window: the picture follows the scroll, not
# only the scroll bar. (Wheel steps go on until the page has shown the longer text.)
editor_pixels "$root/filler-before.rgb"
for i in $(seq 1 80); do printf '\nfiller line %d of a note longer than the window\n' "$i"; done >>"$outside"
filler_shows() { editor_pixels "$root/filler-after.rgb" && ! cmp -s "$root/filler-before.rgb" "$root/filler-after.rgb"; }
check "the longer note shows in the window" wait_until filler_shows 10
sleep 0.5
scrolled_shows() {
  editor_pixels "$root/wheel-before.rgb" || return 1
  xdotool mousemove --window "$w" 800 500 click 5 click 5 click 5
  sleep 0.3
  editor_pixels "$root/wheel-after.rgb" && ! cmp -s "$root/wheel-before.rgb" "$root/wheel-after.rgb"
}
check "the mouse wheel scrolls the note in the window" wait_until scrolled_shows 20
import -window root "$build/smoke-wheel.png" 2>/dev/null
quit_by_keys "after an outside append"

# --- a large first index: the window, the notes list and typing do not wait for it ---
big=$root/big
# The time from launch to a visible window, in ms ("" when none shows within 30 s).
window_ms() { # launch time in ns
  local i
  for ((i = 0; i < 1200; i++)); do
    if [ -n "$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null)" ]; then
      echo $((($(date +%s%N) - $1) / 1000000))
      return
    fi
    sleep 0.025
  done
}
if "$build/bench/make_brain" "$big/notes" --notes 100000 --bytes 60000000 >/dev/null 2>&1; then
  for data in one many; do
    mkdir -p "$big/$data/quillery"
    folder=$big/notes
    [ "$data" = one ] && folder=$HOME/Brain
    printf '{"vaults": [{"id": "b", "name": "B", "path": "%s"}], "active_vault": "b", "onboarding_completed": true}\n' \
      "$folder" >"$big/$data/quillery/settings.json"
  done
  # The same machine's window time with a small brain, for the measure.
  launched=$(date +%s%N)
  XDG_DATA_HOME=$big/one start_app "$root/small.log"
  small_ms=$(window_ms "$launched")
  stop_app
  launched=$(date +%s%N)
  XDG_DATA_HOME=$big/many start_app "$root/big.log"
  big_ms=$(window_ms "$launched")
  # Waiting for the index took the whole build (tens of seconds here); the bound leaves
  # room for a loaded machine, where the build's threads compete with the window's start.
  check "a 100,000-note first start shows its window as soon as a small brain's (${big_ms:-never} ms, small ${small_ms:-never} ms)" \
    test "${big_ms:-99999}" -le $((${small_ms:-0} + 5000))
  check "its notes list is listed while the index is built" wait_for 'call list_notes' 60
  big_wid=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
  # Once the page has opened its first note, its shortcuts are in place.
  if [ -n "$big_wid" ] && wait_for 'call list_whispers' 60; then
    for attempt in 1 2 3; do
      xdotool mousemove --window "$big_wid" 700 200 click 1
      xdotool key --clearmodifiers ctrl+f
      xdotool type --delay 30 'budget'
      wait_for 'call search_notes {"query":"budget"}' 10 && break
    done
  fi
  # On a fast machine the index can be done before the search is typed; the back end's tests
  # hold an index mid-build for the message itself.
  searched_while_indexing() {
    wait_for 'call search_notes {"query":"budget"} -> ' 30 || return 1
    grep -qF 'call search_notes {"query":"budget"} -> err "Indexing' "$log" && return 0
    echo "     (the index was done before the search was typed: it answered)"
    grep -qF 'call search_notes {"query":"budget"} -> ok' "$log"
  }
  check "the search box says the index is being built, or answers once it is" searched_while_indexing
  sleep 0.5
  import -window root "$build/smoke-indexing.png" 2>/dev/null
  if [ -n "$big_wid" ]; then
    xdotool key --clearmodifiers Escape
    xdotool mousemove --window "$big_wid" 700 200 click 1
    xdotool key --clearmodifiers End
    xdotool type --delay 30 ' typed while indexing'
  fi
  check "typing in a note saves it meanwhile" wait_for 'call write_note' 30
  quit_by_keys "while its index is built"
else
  check "a 100,000-note brain can be generated ($build/bench/make_brain)" false
fi

# --- each brain's last note comes back when the window returns to it: A, B, A ---
# Two brains of their own; a click on a note's row, then on the other brain's tab (the second
# tab, as the active one comes first), and back. The brain tabs switch by reloading the page.
per=$root/per
mkdir -p "$per/data/quillery" "$per/Alpha/notes" "$per/Bravo/notes"
for n in a1 a2; do printf '%s\n' "Alpha's note $n" >"$per/Alpha/notes/$n.md"; done
printf '%s\n' "Bravo's note" >"$per/Bravo/notes/b1.md"
printf '{"vaults": [{"id": "a", "name": "Alpha", "path": "%s"}, {"id": "b", "name": "Bravo", "path": "%s"}], "active_vault": "a", "appearance": {"theme": "original"}, "onboarding_completed": true}\n' \
  "$per/Alpha" "$per/Bravo" >"$per/data/quillery/settings.json"
XDG_DATA_HOME="$per/data" "$bin" >"$root/per.log" 2>"$root/per.log.err" &
pid=$!
log=$root/per.log
shown_in() { echo "call list_whispers {\"notePath\":\"$per/$1.md\"}"; }
click_in_window() { # x, y
  local w
  w=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
  [ -n "$w" ] && xdotool mousemove --window "$w" "$1" "$2" click 1
}
a2_shown() { [ "$(lines_of "$(shown_in Alpha/notes/a2)")" -ge "$1" ]; }
a2_back() { a2_shown 2; }
if wait_for "$(shown_in Alpha/notes/a1)" 90; then
  click_in_window 200 162
  check "brain A: a click opens its second note" wait_for "$(shown_in Alpha/notes/a2)" 20
  click_in_window 112 48
  check "brain B: its tab switches to it" wait_for 'call set_active_vault {"vaultId":"b"}' 20
  check "brain B: its note is shown" wait_for "$(shown_in Bravo/notes/b1)" 60
  click_in_window 112 48
  check "brain A again: its tab switches back" wait_for 'call set_active_vault {"vaultId":"a"}' 20
  check "brain A again: the note last open in it is shown" wait_until a2_back 60
  sleep 1
  import -window root "$build/smoke-brain-last-note.png" 2>/dev/null
  check "  not its first note ($(lines_of "$(shown_in Alpha/notes/a1)") showings of it)" test "$(lines_of "$(shown_in Alpha/notes/a1)")" -eq 1
else
  check "the window shows brain A's first note" false
fi
quit_by_keys "after switching brains"

# --- the theme "System" on a dark desktop, and a right-to-left note ---
# A brain of its own whose one note is an Arabic paragraph, shown in the theme "System": dark
# from the first frame when GTK_THEME names a dark variant or when the freedesktop appearance
# setting prefers dark (here through GSettings' key file), light otherwise. The paragraph lies
# at the right edge of the editor, where its text begins.
desk=$root/desk
mkdir -p "$desk/data/quillery" "$desk/Arabic/notes"
printf '%s\n' 'مرحبا بكم في دفتر الملاحظات، هذه فقرة عربية' >"$desk/Arabic/notes/arabic.md"
printf '{"vaults": [{"id": "ar", "name": "Arabic", "path": "%s"}], "active_vault": "ar", "appearance": {"theme": "system"}, "onboarding_completed": true}\n' \
  "$desk/Arabic" >"$desk/data/quillery/settings.json"
first_centre() { # picture file: the centre colour of the earliest picture of the window
  local i w
  for ((i = 0; i < 600; i++)); do
    w=$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)
    [ -n "$w" ] && { centre_pixel "$w" "$1"; return; }
    sleep 0.05
  done
}
# The share of the editor's text row that is not the page's background, in the left and the
# right third of the editor ("left right", in per mille).
ink_thirds() { # picture file, background colour
  local third
  for third in 0 1; do
    convert "$1" -crop "260x30+$((380 + third * 540))+192" +repage -fuzz 12% -fill white -opaque "#$2" \
      -fill black +opaque white -format '%[fx:round(1000*(1-mean))] ' info: 2>/dev/null
  done
}
ink=()
painted() { # the window shows the paragraph: takes $shot, reads it against $rgb (sets ink)
  import -window "$(xdotool search --onlyvisible --name '^Quillery$' 2>/dev/null | head -n1)" "$shot" 2>/dev/null || return 1
  read -r -a ink <<<"$(ink_thirds "$shot" "$rgb")"
  [ "${ink[0]:-0}" -gt 5 ] || [ "${ink[1]:-0}" -gt 5 ]
}
desktop_case() { # name, expected background, then env assignments for the app
  local name=$1 rgb=$2 frame page shot=$build/smoke-desktop-$1.png
  shift 2
  env "$@" XDG_DATA_HOME="$desk/data" "$bin" >"$root/desk-$name.log" 2>"$root/desk-$name.log.err" &
  pid=$!
  log=$root/desk-$name.log
  frame=$(first_centre "$root/desk-$name-first.png")
  check "System theme, $name desktop: the first frame is $rgb ($frame)" test "$frame" = "$rgb"
  if wait_for 'call read_note {"path":"'"$desk"'/Arabic/notes/arabic.md"}' 90 && wait_until painted 30; then
    page=$(convert "$shot" -format '%[hex:p{600,450}]' info: 2>/dev/null | cut -c1-6)
    check "  the page is $rgb too ($page)" test "$page" = "$rgb"
    echo "  ink in the editor's left and right thirds: ${ink[*]}"
    check "  the Arabic paragraph runs from the editor's right edge" test "${ink[0]}" -eq 0 -a "${ink[1]}" -gt 5
  else
    check "  the window shows the Arabic note" false
  fi
  quit_by_keys "on a $name desktop"
}
unset GTK_THEME
desktop_case light FFFFFF
desktop_case dark-theme 1A1A1A GTK_THEME=Adwaita:dark
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n" >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
# With the toolkit's interface font set to a serif face, which the page's "System" font then
# shows (seen in smoke-desktop-prefer-dark.png).
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-font-name=DejaVu Serif 13\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
desktop_case prefer-dark 1A1A1A GSETTINGS_BACKEND=keyfile

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
