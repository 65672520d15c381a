#!/usr/bin/env bash
# End-to-end check of the tray program as a person would use it: a real X
# server (Xvfb), a real tray host (trayer), the stand-in service and the
# program, each with its own temporary folders, inside a private D-Bus session.
#
#   tests/e2e/tray_e2e.sh <build folder> <source folder>
#
# Screenshots land in <source folder>/artifacts/e2e/. The helpers, and how to
# extend a script, are in lib.sh.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
FAILURE_SHOT=failure
e2e_begin tervala-e2e "$@"
# Error texts go to the program's trace log, where this script reads them.
settings LogTraceLevel=1

file_dialog_visible() { visible 'Select the network invitation file....'; }
message_up() { ! no_message; }
# Position in the X server's stacking order, 1 = topmost (xwininfo lists the
# root's children from the top down).
stack_position() { xwininfo -root -children | awk -v id="$1" '$1 == id {print NR; exit}'; }

step "X server, tray host and stand-in service"
start_desktop
start_tray_host
start_standin

step "-startup: the icon docks, no window shows"
t0=$(date +%s%N)
start program "$PROGRAM" -startup
wait_until 15 icon_docked || fail "the icon never docked in the tray"
t1=$(date +%s%N)
echo "   docked after $(((t1 - t0) / 1000000)) ms"
sleep 1
main_hidden || fail "-startup showed the main window"
wait_until 5 tooltip_is "Tervala Pro active" || fail "tooltip is not 'Tervala Pro active'"
wait_until 5 icon_coloured || fail "the active icon is not in colour"

step "a bare second launch shows the window and ends"
timeout 10 "$PROGRAM" || fail "the second launch did not end cleanly"
wait_until 5 main_visible || fail "the bare second launch did not show the window"
alive program || fail "the first instance ended"
shot main-window

step "the top-right control hides, the tray menu's Show brings it back"
click_hide_control
wait_until 5 main_hidden || fail "the hide control did not hide the window"
click_icon 3
wait_until 5 popup_visible || fail "right click opened no menu"
read -r _ _ _ mw mh <<<"$(popup_window)"
if ! { [ "$mh" -ge 30 ] && [ "$mh" -le 90 ]; }; then fail "the tray menu is ${mw}x${mh}, not two entries"; fi
shot tray-menu
xdotool key Down Return
wait_until 5 main_visible || fail "'Show Tervala Pro' did not show the window"

step "double-click shows the window"
click_hide_control
wait_until 5 main_hidden || fail "the hide control did not hide the window"
click_icon 1 2
wait_until 5 main_visible || fail "double-click did not show the window"

step "a network and two peers appear in the tree"
ctl add-network net1 "Network One"
ctl add-peer net1 alice
ctl add-peer net1 bob
wait_until 5 tree_has $'^\tbob' || fail "the peers did not appear: $(dump tree.txt)"
tree_has '^Network One' || fail "the network did not appear"
sleep 0.3
shot tree

step "Close Server on a peer reaches the service with the network's name"
read -r bx by <<<"$(awk -F'\t' '$2 == "bob" { sub(/^@/, "", $3); split($3, p, ","); print p[1], p[2] }' "$TERVALA_DEBUG_DUMP_DIR/tree.txt")"
[ -n "${bx:-}" ] || fail "no position for the peer in the tree dump"
xdotool mousemove "$bx" "$by" click 3
wait_until 5 popup_visible || fail "right click on the peer opened no menu"
shot close-server-menu
xdotool key Down Return
wait_until 5 servicelog_has 'CLOSE_SERVER_SESSION "net1"' ||
  fail "the service never got CLOSE_SERVER_SESSION for net1"

step "join from a second launch: a wrong password is refused with the service's text"
"$STANDIN" write-invitation --path "$WORK/team.Tervalapro" --password s3cret \
  --nickname Carol --session-type "Design Team" >"$WORK/write-team.out" ||
  fail "the stand-in could not write an invitation: $(cat "$WORK/write-team.out")"
"$STANDIN" write-invitation --path "$WORK/ops.Tervalapro" --password opspass \
  --nickname Olga --session-type "Ops Room" >"$WORK/write-ops.out" ||
  fail "the stand-in could not write an invitation: $(cat "$WORK/write-ops.out")"
(cd "$WORK" && timeout 10 "$PROGRAM" team.Tervalapro) || fail "the second launch with a file did not end cleanly"
wait_until 10 wizard_visible || fail "the second launch's file did not open the Join Network wizard"
shot join-wizard
wizard_type dave s3cretX
wait_until 10 message_is "Invalid password or corrupted invitation file" ||
  fail "a wrong password did not show the service's text: '$(message_text)'"
no_progress || fail "the progress window stayed up behind the error"
shot join-wrong-password
dismiss_message

step "join from a second launch: progress window, then the success message"
ctl delay 1500
(cd "$WORK" && timeout 10 "$PROGRAM" team.Tervalapro) || fail "the second launch with a file did not end cleanly"
wait_until 10 wizard_visible || fail "the second launch's file did not open the Join Network wizard"
# The nickname was kept from the last attempt: only the password is asked for.
wizard_type "" s3cret
wait_until 5 progress_visible || fail "no progress window while the service works"
wait_until 3 grep -q "Connecting to the network server...." "$TERVALA_DEBUG_DUMP_DIR/progress.txt" ||
  fail "the progress window does not say it is connecting: $(dump progress.txt)"
grep -q '^8/10$' "$TERVALA_DEBUG_DUMP_DIR/progress.txt" || fail "the progress bar is not at 8 of 10"
shot join-progress
wait_until 10 message_is "Successfully connected to the Design Team network." ||
  fail "no success message: '$(message_text)'"
no_progress || fail "the progress window stayed up after the outcome"
shot join-succeeded
dismiss_message
wait_until 5 tree_has '^Design Team' || fail "the joined network is not in the tree: $(dump tree.txt)"
tree_has $'^\tCarol' || fail "the inviter is not in the tree"
tree_has $'^\tdave' || fail "the joiner is not in the tree"
servicelog_has 'JOIN_INVITATION' || fail "the service log has no JOIN_INVITATION"
shot tree-after-join

step "join from the menu: file dialog, wizard, success"
main_visible || fail "the main window is not visible for the menu"
read -r _ mx my _ _ <<<"$(main_window)"
xdotool mousemove $((mx + 50)) $((my + 72)) click 1 # "File" in the drawn menu bar
wait_until 5 menu_is File || fail "clicking File opened no menu"
shot file-menu
xdotool key j
wait_until 10 file_dialog_visible || fail "Join Network from the menu opened no file dialog"
shot join-file-dialog
focus_window 'Select the network invitation file....'
typed "$WORK/ops.Tervalapro"
xdotool key Return
wait_until 10 wizard_visible || fail "choosing the file did not open the wizard"
wizard_type "" opspass
wait_until 10 message_is "Successfully connected to the Ops Room network." ||
  fail "no success message for the menu join: '$(message_text)'"
dismiss_message
wait_until 5 tree_has '^Ops Room' || fail "the second network is not in the tree"
tree_has $'^\tOlga' || fail "the second inviter is not in the tree"

step "status 0: grey icon, tooltip 'Tervala Pro inactive', a balloon"
click_hide_control
wait_until 5 main_hidden || fail "the hide control did not hide the window"
ctl status 0
wait_until 5 tooltip_is "Tervala Pro inactive" || fail "tooltip is not 'Tervala Pro inactive'"
wait_until 5 icon_grey || fail "the icon did not turn grey"
wait_until 3 popup_visible && shot balloon || echo "   (no balloon window seen)"
sleep 3 # the balloon times out

step "the tray host restarts: the icon comes back grey, without a balloon"
stop trayer
wait_until 5 icon_gone || fail "the icon stayed after the tray host ended"
start_tray_host
wait_until 10 icon_docked || fail "the icon did not come back"
wait_until 5 icon_grey || fail "the icon came back in colour"
tooltip_is "Tervala Pro inactive" || fail "the tooltip changed over the restart"
sleep 1.5
no_popup || fail "a balloon or window appeared after the restart"
shot tray-restarted
ctl status 1
wait_until 5 icon_coloured || fail "status 1 did not restore the icon"

step "Exit from the tray menu ends the program and removes the icon"
tray_menu_choose 2
wait_until 10 ended program || fail "Exit did not end the program"
wait_until 5 icon_gone || fail "the icon stayed in the tray after Exit"

step "started with an invitation file: the progress window stays above the main window"
ctl delay 4000
# shellcheck disable=SC2016 # expanded by that shell
start program3 sh -c 'cd "$0" && exec "$1" team.Tervalapro' "$WORK" "$PROGRAM"
wait_until 10 wizard_visible || fail "starting with a file did not open the Join Network wizard"
wizard_type "" s3cret
wait_until 5 progress_visible || fail "no progress window while the service works"
wait_until 10 main_visible || fail "the main window did not appear after the wizard"
sleep 0.5 # let a late map of the main window land before looking at the order
# xdotool gives the id in decimal, xwininfo in hex.
progress_id=$(printf '0x%x' "$(window_titled "Join Network" | awk '$5 <= 200 {print $1; exit}')")
read -r main_id _ <<<"$(main_window)"
if [ -z "$progress_id" ] || [ -z "$main_id" ]; then fail "progress or main window not found"; fi
progress_pos=$(stack_position "$progress_id")
main_pos=$(stack_position "$main_id")
shot progress-above-main
[ "$progress_pos" -lt "$main_pos" ] ||
  fail "the progress window ($progress_pos) is under the main window ($main_pos)"
wait_until 10 message_up || fail "no outcome of the join started with a file"
dismiss_message
tray_menu_choose 2
wait_until 10 ended program3 || fail "Exit did not end the program"

step "no service at start: the connection error box, then the end"
stop standin
start program2 "$PROGRAM"
wait_until 10 popup_visible || fail "no error box without the service"
shot no-service
wait_until 5 uilog_has 'Unable to establish connection with the service' ||
  fail "the error text is not the connection error"
read -r _ ex ey ew eh <<<"$(popup_window)"
xdotool mousemove $((ex + ew / 2)) $((ey + eh / 2)) key Return
wait_until 10 ended program2 || fail "the program did not end after the error"
icon_gone || fail "an icon docked although the service was absent"

echo "PASS"
