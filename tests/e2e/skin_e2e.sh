#!/usr/bin/env bash
# The main window as a person sees it, on a real X server with a tray host:
# screenshots at 100 % and 200 % compared with the reference pictures in
# tests/e2e/reference (a small tolerance absorbs font hinting), the hover
# picture, the drawn menu opening and closing, and dragging the window by its
# background.
#
#   tests/e2e/skin_e2e.sh <build folder> <source folder>
#
# UPDATE_REFERENCE=1 replaces the reference pictures with the new screenshots
# (look at them first). Screenshots land in <source folder>/artifacts/e2e/.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
FAILURE_SHOT=skin-failure
e2e_begin tervala-skin "$@"
REF=$SRC/tests/e2e/reference
# Root-mean-square difference allowed, as a fraction of full scale.
TOLERANCE=${SKIN_TOLERANCE:-0.02}
mkdir -p "$REF"

shown() { [ -n "$(main_window "$1" "$2")" ]; } # width height
pixel() { import -window root -crop "1x1+$1+$2" +repage -format '%[pixel:p{0,0}]' info:; } # x y
# Compares a screenshot with its reference; the difference is printed.
compare_with_reference() { # name
  local shot=$ART/$1.png ref=$REF/$1.png diff
  if [ -n "${UPDATE_REFERENCE:-}" ] || [ ! -f "$ref" ]; then
    [ -n "${UPDATE_REFERENCE:-}" ] || fail "no reference picture $ref (run with UPDATE_REFERENCE=1)"
    cp "$shot" "$ref"
    echo "   reference $1 updated"
    return 0
  fi
  diff=$(compare -metric RMSE "$shot" "$ref" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p') ||
    true
  [ -n "$diff" ] || fail "$1: the screenshot and the reference differ in size"
  echo "   $1: difference $diff (allowed $TOLERANCE)"
  awk -v d="$diff" -v t="$TOLERANCE" 'BEGIN { exit !(d <= t) }' ||
    fail "$1 differs from its reference by $diff (see $ART/$1.png)"
}

step "X server (room for the window at 200 %), tray host and stand-in service"
start_desktop 1280x1100
start_tray_host
start_standin

step "100 %: the window matches its reference"
start program "$PROGRAM"
wait_until 15 shown 324 481 || fail "the main window did not show"
sleep 1 # the first paint of the pictures
read -r _ x y _ _ <<<"$(main_window)"
xdotool mousemove $((x + 300)) $((y + 470)) # out of the way
sleep 0.3
shot_of main-window "$(main_window)"
compare_with_reference main-window
# The corners are cut: the desktop shows at the window's very corner.
corner=$(pixel "$x" "$y")
inside=$(pixel $((x + 9)) $((y + 9)))
[ "$corner" != "$inside" ] || fail "the window's corner is not cut ($corner)"

step "hovering Join shows its active picture"
before=$(pixel $((x + 123)) $((y + 140)))
xdotool mousemove $((x + 162)) $((y + 110))
sleep 0.5
after=$(pixel $((x + 123)) $((y + 140)))
[ "$before" != "$after" ] || fail "the Join button did not change under the mouse ($before)"
shot_of main-window-hover "$(main_window)"

step "the drawn menu: File opens, Help follows the mouse, a second click closes"
xdotool mousemove $((x + 50)) $((y + 72)) click 1
wait_until 5 menu_is File || fail "clicking File opened no list"
sleep 0.3
shot_of file-menu-open "$(main_window)"
xdotool mousemove $((x + 100)) $((y + 72))
wait_until 5 menu_is Help || fail "moving to Help did not switch lists"
xdotool click 1
wait_until 5 menu_is "" || fail "a second click did not close the list"
xdotool key alt+f
wait_until 5 menu_is File || fail "Alt+F opened no list"
xdotool key Escape
wait_until 5 menu_is "" || fail "Escape did not close the list"

step "dragging the background moves the window"
xdotool mousemove $((x + 160)) $((y + 455)) mousedown 1 sleep 0.2 mousemove $((x + 200)) $((y + 485)) \
  sleep 0.2 mousemove $((x + 220)) $((y + 495)) sleep 0.2 mouseup 1
sleep 0.5
read -r _ nx ny _ _ <<<"$(main_window)"
[ "$nx" != "$x" ] || [ "$ny" != "$y" ] || fail "the window did not move ($x,$y)"
stop program
[ -z "$STOP_FORCED" ] || fail "the program did not end on TERM"

step "200 %: the window matches its reference"
QT_SCALE_FACTOR=2 start program2 "$PROGRAM"
wait_until 15 shown 648 962 || fail "the main window did not show at 200 %"
sleep 1
read -r _ x y _ _ <<<"$(main_window 648 962)"
xdotool mousemove $((x + 600)) $((y + 940))
sleep 0.3
shot_of main-window@2x "$(main_window 648 962)"
compare_with_reference main-window@2x
stop program2

echo "PASS"
