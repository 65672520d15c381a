# shellcheck shell=bash
# What the end-to-end scripts (and the tools that bring up the same desktop)
# share: a private session bus, a folder per run, the parts of the desktop
# (Xvfb, the trayer tray host, the stand-in service, the program) started and
# ended, and the helpers that find the program's windows and tray icon on the
# X server and act on them. Sourced, never run.
#
# A new end-to-end script:
#
#   #!/usr/bin/env bash
#   set -euo pipefail
#   # shellcheck source=tests/e2e/lib.sh
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#   FAILURE_SHOT=mine-failure          # artifacts/e2e/mine-failure.png on failure
#   e2e_begin tervala-mine "$@"        # <build folder> <source folder>
#   settings LogTraceLevel=1           # the machine's Tervala Pro.conf, [General]
#   start_desktop
#   start_tray_host
#   start_standin
#   step "the window shows"
#   start program "$PROGRAM"
#   wait_until 15 main_visible || fail "the main window did not show"
#   shot main-window
#   echo "PASS"
#
# and an add_test in its CMakeLists.txt with LABELS "e2e;nosan" and
# RESOURCE_LOCK x11. What each part of it does:
#
# - e2e_begin runs the script again inside a D-Bus session of its own, sets
#   BUILD, SRC, PROGRAM, STANDIN and ART (<source>/artifacts/e2e, where shot
#   writes), makes WORK (/tmp/<name>.XXXXXX), exports one machine's and one
#   user's folders below it (e2e_folders) and the session's settings
#   (e2e_session: X11, C locale, no inherited display or scaling), and moves
#   into SRC, where the program finds its pictures. The steps are separate
#   functions for scripts that need only some of them.
# - Parts: `start <name> <command...>` runs the command in a process group of
#   its own (pid in $WORK/<name>.pid, output in $WORK/<name>.out);
#   `stop <name> [signal]` ends that group, with KILL after 5 s (and then
#   STOP_FORCED=1, for a check that the part ends on TERM). At exit every part
#   is stopped, last started first, and `at_cleanup` runs when the script
#   defines it. WORK is removed, or kept with the end of every *.out shown when
#   the script failed (or KEEP_WORK is set).
# - Waiting: `wait_until <seconds> <command...>` polls every POLL_SECONDS (0.1).
#   The yes/no helpers below are made for it; a fixed sleep is only for what
#   the program cannot announce (a paint, a hover).
# - There is no window manager: the keyboard goes to the window under the
#   pointer, and a window just mapped may still be placed or sized (or missing
#   for a moment while a closing dialog hands it back). focus_window,
#   wizard_type and dismiss_message move the pointer only onto a window that
#   has stood still (`standing`), near its top edge, where it hovers no
#   control that would show in a screenshot.
# - Window lines are "id x y w h", absolute. The program writes what it shows
#   into TERVALA_DEBUG_DUMP_DIR (tree.txt, tray.txt, menu.txt, message.txt: the
#   text of the message box that is up, ...); with two users' programs,
#   `start NAME env $(user_env a) "$PROGRAM"` gives each its own folders, and
#   the dump helpers take the user as their last argument.
# - A script keeps what only it needs, and may define a helper again after
#   sourcing this file to change it for itself.

# The script that sourced this, for running it again inside the session bus
# (tools change folders before that).
E2E_SCRIPT=$(realpath "$0")
PARTS=()
STOP_FORCED=""
FAILURE_SHOT=${FAILURE_SHOT:-}
POLL_SECONDS=${POLL_SECONDS:-0.1}
# The main window at 100 %, and its hide control from its top-left corner.
MAIN_W=324 MAIN_H=481
HIDE_DX=309 HIDE_DY=16

# --- the run -----------------------------------------------------------------

# shellcheck disable=SC2034 # for the scripts
e2e_args() { # build-folder source-folder
  if [ $# -lt 2 ]; then
    echo "usage: $0 <build folder> <source folder>" >&2
    exit 2
  fi
  BUILD=$(realpath "$1")
  SRC=$(realpath "$2")
  PROGRAM=$BUILD/app/tervalapro
  STANDIN=$BUILD/standin/tervala-standin
  ART=$SRC/artifacts/e2e
  mkdir -p "$ART"
}

# Runs the script again, with the same arguments, inside a session bus of its
# own: on the caller's bus Qt could find a StatusNotifier host and dock the
# icon there instead of in this run's tray host, and the run's notifications
# would reach the caller's desktop.
e2e_private_bus() { # script arguments...
  if [ -z "${E2E_PRIVATE_BUS:-}" ]; then
    exec env E2E_PRIVATE_BUS=1 dbus-run-session -- bash "$E2E_SCRIPT" "$@"
  fi
  # Not passed on: a script that this one runs starts a bus of its own.
  unset E2E_PRIVATE_BUS
}

e2e_work() { # name: WORK=/tmp/<name>.XXXXXX, cleaned up at exit
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  trap e2e_cleanup EXIT
}

# What every program of the run sees, whatever the caller's session holds.
e2e_session() {
  export QT_QPA_PLATFORM=xcb LANG=C.UTF-8 LC_ALL=C.UTF-8
  # DISPLAY only once this run's X server is up (a failure shot must never
  # picture the caller's desktop); window sizes are checked at scale 1.
  unset WAYLAND_DISPLAY DISPLAY QT_SCALE_FACTOR XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
}

# One machine (the service's folders) and one user (settings, runtime folder,
# what the program shows) below a folder; the two runtime folders below the
# second one when given (in memory, for measurements).
e2e_folders() { # folder [runtime-parent]
  local f=$1 r=${2:-$1}
  export TERVALA_RUNTIME_DIR=$r/run TERVALA_COMMON_APPDATA=$f/appdata
  export XDG_RUNTIME_DIR=$r/user XDG_CONFIG_HOME=$f/config XDG_CONFIG_DIRS=$f/xdg
  export HOME=$f/home TERVALA_DEBUG_DUMP_DIR=$f/dump
  mkdir -p "$TERVALA_RUNTIME_DIR" "$TERVALA_COMMON_APPDATA" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" \
    "$XDG_CONFIG_DIRS/Quornix" "$HOME" "$TERVALA_DEBUG_DUMP_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

e2e_begin() { # work-folder-name build-folder source-folder
  local name=$1
  shift
  e2e_args "$@"
  e2e_private_bus "$@"
  e2e_work "$name"
  e2e_session
  e2e_folders "$WORK"
  cd "$SRC" || exit # pictures are read relative to the working folder
}

# The machine-wide settings, [General] group: e.g. LogTraceLevel=1 sends the
# error texts to the trace log, where the scripts read them.
settings() { # key=value...
  printf '[General]\n' >"$XDG_CONFIG_DIRS/Quornix/Tervala Pro.conf"
  printf '%s\n' "$@" >>"$XDG_CONFIG_DIRS/Quornix/Tervala Pro.conf"
}

# A second user's program on the same machine: its settings, runtime folder
# and dumps, as assignments for `env`.
user_env() { # user (a letter)
  mkdir -p "$WORK/user-$1" "$WORK/config-$1" "$WORK/dump-$1"
  chmod 700 "$WORK/user-$1"
  echo "XDG_RUNTIME_DIR=$WORK/user-$1 XDG_CONFIG_HOME=$WORK/config-$1 TERVALA_DEBUG_DUMP_DIR=$WORK/dump-$1"
}

fail() {
  echo "FAIL: $*" >&2
  if [ -n "$FAILURE_SHOT" ] && [ -n "${DISPLAY:-}" ]; then shot "$FAILURE_SHOT" || true; fi
  exit 1
}
step() { echo "== $*"; }
wait_until() { # seconds command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep "$POLL_SECONDS"
  done
}

# --- parts -------------------------------------------------------------------

start() { # name command...
  local name=$1
  shift
  # A part started again must not be taken for its earlier self.
  rm -f "$WORK/$name.pid"
  # setsid: the part leads a process group, so that stop reaches whatever it
  # starts in turn.
  # shellcheck disable=SC2016 # expanded by that shell
  setsid sh -c 'echo $$ >"$0"; exec "$@"' "$WORK/$name.pid" "$@" >"$WORK/$name.out" 2>&1 &
  PARTS+=("$name")
  local i
  for i in $(seq 500); do
    [ -s "$WORK/$name.pid" ] && return 0
    sleep 0.02
  done
  echo "could not start $name" >&2
  return 1
}
pid_of() { cat "$WORK/$1.pid" 2>/dev/null; }
alive() {
  local p
  p=$(pid_of "$1") && [ -n "$p" ] && kill -0 "$p" 2>/dev/null
}
ended() { ! alive "$1"; }
stop() { # name [signal]
  local p signal=${2:-TERM}
  STOP_FORCED=""
  p=$(pid_of "$1") || return 0
  [ -n "$p" ] || return 0
  kill "-$signal" -- "-$p" 2>/dev/null || kill "-$signal" "$p" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$p" 2>/dev/null || break
    sleep 0.1
  done
  # shellcheck disable=SC2034 # for the scripts
  if kill -0 "$p" 2>/dev/null; then STOP_FORCED=1; fi
  # The leader, if it is still there, and whatever it left behind.
  kill -KILL -- "-$p" 2>/dev/null || true
  rm -f "$WORK/$1.pid"
}
e2e_cleanup() {
  local status=$? i f
  for ((i = ${#PARTS[@]} - 1; i >= 0; i--)); do stop "${PARTS[i]}"; done
  if declare -F at_cleanup >/dev/null; then at_cleanup || true; fi
  if [ $status -ne 0 ]; then
    echo "--- kept for inspection: $WORK" >&2
    for f in "$WORK"/*.out; do
      [ -e "$f" ] || continue
      echo "--- $f" >&2
      tail -n 40 "$f" >&2 || true
    done
  elif [ -z "${KEEP_WORK:-}" ]; then
    rm -rf "$WORK"
  fi
}

start_desktop() { # [screen size, 1024x768]: Xvfb on a free display, exported as DISPLAY
  # shellcheck disable=SC2016 # expanded by that shell
  start xvfb sh -c 'exec Xvfb -displayfd 3 -screen 0 "$1"x24 -nolisten tcp 3>"$0"' \
    "$WORK/display" "${1:-1024x768}"
  wait_until 10 test -s "$WORK/display" || fail "Xvfb did not start"
  DISPLAY=":$(cat "$WORK/display")"
  export DISPLAY
  # The number is out before the server takes its first client; on a busy
  # machine a program started at once could find no display.
  wait_until 10 xwininfo -root >/dev/null 2>&1 || fail "Xvfb on $DISPLAY does not answer"
}
start_tray_host() { start trayer trayer --edge top --align right --width 10 --height 32; }
start_standin() { # [part name]
  local name=${1:-standin}
  start "$name" "$STANDIN"
  wait_until 10 grep -q ready "$WORK/$name.out" || fail "the stand-in service did not start"
}

# --- the service ---------------------------------------------------------------

ctl() { "$STANDIN" ctl "$@" >/dev/null; }
servicelog() {
  iconv -f UTF-16LE -t UTF-8 "$TERVALA_COMMON_APPDATA/quornix/log/servicelog.txt" 2>/dev/null |
    tr -d '\r\357\273\277'
}
uilog() { iconv -f UTF-16LE -t UTF-8 "$TERVALA_COMMON_APPDATA/quornix/log/uilog.txt" 2>/dev/null | tr -d '\r'; }
# grep reads to the end: under pipefail a log writer cut off early would fail the check.
servicelog_has() { servicelog | grep -- "$1" >/dev/null; }
uilog_has() { uilog | grep -- "$1" >/dev/null; }

# --- pictures ------------------------------------------------------------------

shot() { import -window root "$ART/$1.png"; } # name: the whole screen
shot_of() { # name window-line: that part of the screen
  local id x y w h
  read -r id x y w h <<<"$2"
  [ -n "${id:-}" ] || fail "no window to take the picture $1 of"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$ART/$1.png"
}
shot_window() { shot_of "$1" "$(standing first_titled "$2")"; } # name title

# --- windows -------------------------------------------------------------------

# Visible windows with exactly this title, one line each.
window_titled() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '
      /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
      /Width:/ {w=$NF} /Height:/ {h=$NF}
      END { if (w > 1) print id, x, y, w, h }'
  done
}
first_titled() { window_titled "$1" | awk 'NR == 1'; }
visible() { [ -n "$(first_titled "$1")" ]; }
gone() { [ -z "$(first_titled "$1")" ]; }
# Viewable top-level windows of the program (by class), one line each.
program_windows() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk '/\("tervalapro"/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '
      /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
      /Width:/ {w=$NF} /Height:/ {h=$NF} /Map State: IsViewable/ {v=1}
      END { if (v && w > 1) print id, x, y, w, h }'
  done
}
main_window() { # [width height]: the captionless main window, by its size
  program_windows | awk -v W="${1:-$MAIN_W}" -v H="${2:-$MAIN_H}" '$4 == W && $5 == H {print; exit}'
}
main_visible() { [ -n "$(main_window)" ]; }
main_hidden() { [ -z "$(main_window)" ]; }
# Any other window of the program: a menu, a message box, the tray's balloon
# (under an XEmbed tray host it is a window of the program's own).
popup_window() { program_windows | awk -v W="$MAIN_W" -v H="$MAIN_H" '!($4 == W && $5 == H) {print; exit}'; }
popup_visible() { [ -n "$(popup_window)" ]; }
no_popup() { [ -z "$(popup_window)" ]; }

# Prints the first line of what the command prints once two looks a tenth of a
# second apart agree (at most 3 s; then the last look, maybe empty).
standing() { # command...
  local seen="" now=""
  for _ in $(seq 30); do
    now=$("$@" | awk 'NR == 1')
    [ -n "$now" ] && [ "$now" = "$seen" ] && break
    seen=$now
    sleep 0.1
  done
  echo "$now"
}
point_into() { # window-line failure-text
  local id x y w h
  read -r id x y w h <<<"$1"
  [ -n "${id:-}" ] || fail "$2"
  xdotool mousemove $((x + w / 2)) $((y + 8)) sleep 0.2
}
focus_window() { point_into "$(standing first_titled "$1")" "no window '$1' to type into"; } # title
typed() { xdotool type --delay 15 "$1"; }

# --- the tray icon -------------------------------------------------------------

# A window of class "tervalapro" nested inside the tray host's panel.
icon_window() {
  xwininfo -root -tree 2>/dev/null | awk '
    /\("tervalapro"/ {
      match($0, /^ */); if (RLENGTH <= 5) next
      n = split($(NF-1), g, /[x+]/); split($NF, a, /\+/)
      if (g[1] > 1 && g[2] > 1) { print $1, a[2], a[3], g[1], g[2]; exit }
    }'
}
icon_docked() { [ -n "$(icon_window)" ]; }
icon_gone() { [ -z "$(icon_window)" ]; }
# Largest colour saturation inside the icon's area, leaving out very light
# pixels: the balloon next to the icon has a pale yellow (fully saturated)
# background that may reach into that area. Near 0 for the grey icon (the
# tray host's own background is only faintly tinted), high for the coloured
# one. $WORK/icon.ms says when the picture was taken: under load the analysis
# takes a while.
icon_saturation() {
  local id x y w h
  read -r id x y w h <<<"$(icon_window)"
  [ -n "${id:-}" ] || return 1
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$WORK/icon.png" || return 1
  echo $(($(date +%s%N) / 1000000)) >"$WORK/icon.ms"
  convert "$WORK/icon.png" -colorspace HSL -separate \( -clone 2 -threshold 85% -negate \) \
    -delete 0,2 -compose multiply -composite -format '%[fx:maxima]' info:
}
icon_grey() {
  local s
  s=$(icon_saturation) && [ -n "$s" ] && awk -v s="$s" 'BEGIN { exit !(s < 0.15) }'
}
icon_coloured() {
  local s
  s=$(icon_saturation) && [ -n "$s" ] && awk -v s="$s" 'BEGIN { exit !(s > 0.3) }'
}
click_icon() { # button [repeat]
  local id x y w h
  read -r id x y w h <<<"$(icon_window)"
  [ -n "${id:-}" ] || fail "no tray icon to click"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat "${2:-1}" --delay 80 "$1"
}
tray_menu_choose() { # entry number (1 = Show Tervala Pro, 2 = Exit)
  click_icon 3
  wait_until 5 popup_visible || fail "the tray menu did not open"
  local keys=()
  for _ in $(seq "$1"); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}
click_hide_control() {
  local id x y w h
  read -r id x y w h <<<"$(main_window)"
  [ -n "${id:-}" ] || fail "no main window to hide"
  xdotool mousemove $((x + HIDE_DX)) $((y + HIDE_DY)) click 1
}

# --- Join Network ----------------------------------------------------------------

# The wizard and the progress window share their title; the wizard is the tall one.
wizard_window() { window_titled "Join Network" | awk '$5 > 200 {print; exit}'; }
wizard_visible() { [ -n "$(wizard_window)" ]; }
progress_visible() { window_titled "Join Network" | awk '$5 <= 200 {f=1} END {exit !f}'; }
no_progress() { ! progress_visible; }
# Types into the wizard's fields (an empty nickname keeps the one shown) and
# presses Finish with Return.
wizard_type() { # nickname password
  point_into "$(standing wizard_window)" "no Join Network wizard to type into"
  if [ -n "$1" ]; then
    typed "$1"
    xdotool key Tab
  fi
  typed "$2"
  xdotool key Return
}

# --- Add Network and Show Existing ------------------------------------------------

# Their last page, from its path field: Browse.. to the save dialog, the
# file's path there, the password twice, Finish. With a prefix, the pictures
# <prefix>-save-dialog and <prefix>-save-page-filled on the way.
save_invitation() { # wizard-title path password [picture-prefix]
  local dialog="Save the network invitation File...."
  xdotool key Tab space
  wait_until 10 visible "$dialog" || fail "Browse opened no save dialog"
  focus_window "$dialog"
  [ -z "${4:-}" ] || shot_window "$4-save-dialog" "$dialog"
  typed "$2"
  xdotool key Return
  wait_until 10 gone "$dialog" || fail "the save dialog stayed open"
  focus_window "$1"
  xdotool key Tab
  typed "$3"
  xdotool key Tab
  typed "$3"
  if [ -n "${4:-}" ]; then
    sleep 0.3
    shot_window "$4-save-page-filled" "$1"
  fi
  xdotool key Return
}

# --- what the program shows (its dumps) --------------------------------------------

dump_dir() { if [ -n "${1:-}" ]; then echo "$WORK/dump-$1"; else echo "$TERVALA_DEBUG_DUMP_DIR"; fi; }
dump() { cat "$(dump_dir "${2:-}")/$1" 2>/dev/null; } # file [user]
message_text() { dump message.txt "${1:-}"; }         # [user]
message_box() { window_titled 'Tervala Pro' | awk -v W="$MAIN_W" -v H="$MAIN_H" '!($4 == W && $5 == H) {print; exit}'; }
message_is() { [ "$(message_text "${2:-}")" = "$1" ] && [ -n "$(message_box)" ]; } # text [user]
message_starts() { # text [user]: the first line begins so
  [[ "$(message_text "${2:-}" | awk 'NR == 1')" == "$1"* ]] && [ -n "$(message_box)" ]
}
no_message() { [ -z "$(message_text "${1:-}")" ]; } # [user]
# Closes the message box that is up with Return.
dismiss_message() { # [user]
  point_into "$(standing message_box)" "no message box to close"
  xdotool key Return
  wait_until 5 no_message "${1:-}" || fail "the message box did not close"
}
tree_has() { grep -q -- "$1" "$(dump_dir "${2:-}")/tree.txt" 2>/dev/null; } # pattern [user]
menu_is() { [ "$(dump menu.txt)" = "$1" ]; }
tooltip() { dump tray.txt; }
tooltip_is() { [ "$(tooltip)" = "$1" ]; }
