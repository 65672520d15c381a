#!/usr/bin/env bash
# End-to-end check of creating a network as a person would: a real X server
# (Xvfb), a real tray host (trayer), the stand-in service and the program. The
# creator adds a session type on the way, the stand-in writes the invitation
# file, and a second program with its own settings joins with the password and
# sees the network in its tree.
#
#   tests/e2e/addnet_e2e.sh <build folder> <source folder>
#
# Screenshots of every window on the way land in <source folder>/artifacts/e2e/.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
FAILURE_SHOT=addnet-failure
# One machine (service folders), two users' programs (user_env a and b).
e2e_begin tervala-addnet "$@"
settings LogTraceLevel=1

# The Add New Session dialog is taller than the height given.
session_dialog_taller() { # height
  local h
  read -r _ _ _ _ h <<<"$(first_titled 'Add New Session')"
  [ "${h:-0}" -gt "$1" ]
}

step "X server, tray host and stand-in service"
start_desktop
start_tray_host
start_standin

step "the creator's program shows its window"
# shellcheck disable=SC2046 # the folders have no blanks
start creator env $(user_env a) "$PROGRAM"
wait_until 15 main_visible || fail "the main window did not show"

step "Add from the window opens the wizard, first page"
read -r _ mx my _ _ <<<"$(main_window)"
# The Add button: 23, 74, 40, 22 dialog units.
xdotool mousemove $((mx + 34 + 30)) $((my + 120 + 17)) click 1
wait_until 10 visible "Add Network" || fail "the Add button opened no wizard"
sleep 0.5
focus_window "Add Network"
shot_window addnet-session-page "Add Network"
# The nickname field has the keyboard (nothing stored yet).
typed anna

step "Add New Session on the way: a new type with two ports"
xdotool key Tab Tab space # the session list, then "Add New Session"
wait_until 10 visible "Add New Session" || fail "Add New Session did not open"
focus_window "Add New Session"
typed "Team Chat"
xdotool key Tab
typed "5222,S5223"
shot_window addnet-new-session "Add New Session"
read -r _ _ _ _ collapsed <<<"$(first_titled 'Add New Session')"
xdotool key Tab Tab space # Add, then "Advanced >>"
wait_until 5 session_dialog_taller "$collapsed" ||
  fail "Advanced did not show the application row"
sleep 0.3
shot_window addnet-new-session-advanced "Add New Session"
xdotool key Return # the default button, Add
wait_until 10 gone "Add New Session" || fail "Add did not close the dialog"
sleep 0.3
shot_window addnet-session-page-after-add "Add Network"

step "Next, then the save page: Browse, passwords, Finish"
focus_window "Add Network"
xdotool key Return # the default button, Next
sleep 0.5
shot_window addnet-save-page "Add Network"
# Without the suffix: the dialog adds ".Tervalapro".
save_invitation "Add Network" "$WORK/made" tea-time addnet
wait_until 10 gone "Add Network" || fail "Finish did not end the wizard: '$(message_text a)'"

step "the service creates the network and the file; the window says so"
wait_until 15 message_is "Network invitation file is created successfully." a ||
  fail "no success message: '$(message_text a)'"
sleep 0.3
shot_of addnet-created "$(main_window)" # with the message box over it
dismiss_message a
[ -s "$WORK/made.Tervalapro" ] || fail "no invitation file at $WORK/made.Tervalapro"
servicelog_has 'CREATE_INVITATION nickname "anna"' || fail "the service log has no CREATE_INVITATION from anna"
wait_until 10 tree_has '^Team Chat' a || fail "the new network is not in the creator's tree: $(dump tree.txt a)"
# UTF-16LE inside the catalogue.
LC_ALL=C grep -qaP 'T\x00e\x00a\x00m\x00 \x00C\x00h\x00a\x00t\x00' \
  "$TERVALA_COMMON_APPDATA/quornix/TervalaPro/sessions/SessionTypes.dat" ||
  fail "the new session type is not in the catalogue"

step "a second program, with its own settings, joins with the password"
# shellcheck disable=SC2046
start joiner env $(user_env b) "$PROGRAM" "$WORK/made.Tervalapro"
wait_until 15 wizard_visible || fail "the second program did not open the Join Network wizard"
wizard_type bruno tea-time
wait_until 15 message_is "Successfully connected to the Team Chat network." b ||
  fail "the join did not succeed: '$(message_text b)'"
dismiss_message b
wait_until 10 tree_has '^Team Chat' b || fail "the network is not in the joiner's tree: $(dump tree.txt b)"
wait_until 5 tree_has $'^\tbruno' b || fail "the joiner is not in the tree: $(dump tree.txt b)"
tree_has $'^\tanna' b || fail "the creator is not in the tree: $(dump tree.txt b)"
sleep 0.3
shot addnet-joined

echo "PASS"
