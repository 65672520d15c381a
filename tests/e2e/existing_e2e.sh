#!/usr/bin/env bash
# End-to-end check of inviting people again to a network made earlier: a real
# X server (Xvfb), a real tray host (trayer), the stand-in service and the
# program. The creator makes a network with Add Network, the stand-in adds a
# second one and an expired one to the store, Existing Networks lists the two
# valid ones (the expired one is gone), and a fresh invitation file for the
# first one, under a new password, lets a second program join. Started again,
# the creator's program reminds from the tray that the one-day network ends
# within 24 hours.
#
#   tests/e2e/existing_e2e.sh <build folder> <source folder>
#
# Screenshots land in <source folder>/artifacts/e2e/existing-*.png.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
FAILURE_SHOT=existing-failure
# One machine (service folders), two users' programs (user_env a and b).
e2e_begin tervala-existing "$@"
settings LogTraceLevel=1
LOCAL=$TERVALA_COMMON_APPDATA/quornix/TervalaPro/store/local

listed() { grep -qx -- "$1" "$WORK/dump-a/existing.txt" 2>/dev/null; }
start_creator() {
  # shellcheck disable=SC2046 # the folders have no blanks
  start creator env $(user_env a) "$PROGRAM"
  wait_until 15 main_visible || fail "the main window did not show"
}

step "X server, tray host and stand-in service"
start_desktop
start_tray_host
start_standin
start_creator

step "Add Network makes a one-day network 'Team Chat'"
read -r _ mx my _ _ <<<"$(main_window)"
xdotool mousemove $((mx + 34 + 30)) $((my + 120 + 17)) click 1 # Add: 23, 74, 40, 22 dlu
wait_until 10 visible "Add Network" || fail "the Add button opened no wizard"
sleep 0.5
focus_window "Add Network"
typed anna
xdotool key Tab Tab space # the session list, then "Add New Session"
wait_until 10 visible "Add New Session" || fail "Add New Session did not open"
focus_window "Add New Session"
typed "Team Chat"
xdotool key Tab
typed "5222"
xdotool key Return
wait_until 10 gone "Add New Session" || fail "Add did not close the dialog"
focus_window "Add Network"
xdotool key Return # Next; the lifetime stays "1 day"
sleep 0.5
save_invitation "Add Network" "$WORK/first" tea-time
wait_until 10 gone "Add Network" || fail "Finish did not end the wizard: '$(message_text a)'"
wait_until 15 message_is "Network invitation file is created successfully." a ||
  fail "no success message: '$(message_text a)'"
dismiss_message a
TEAM=""
for f in "$LOCAL"/Team-Chat-*.cert; do
  [ -e "$f" ] && TEAM=${f##*/} && break
done
[ -n "$TEAM" ] || fail "no stored invitation of Team Chat in $LOCAL"
TEAM_BYTES=$(sha256sum "$LOCAL/$TEAM" | cut -d' ' -f1)

step "the stand-in stores a ten-day network and an expired one"
"$STANDIN" write-invitation --path "$WORK/games.Tervalapro" --password games-pass \
  --nickname anna --session-type Games --expiry-days 10 >"$WORK/games.out" || fail "write-invitation failed"
"$STANDIN" write-invitation --path "$WORK/old.Tervalapro" --password old-pass \
  --nickname anna --session-type "Old Team" --expiry-days -1 >"$WORK/old.out" || fail "write-invitation failed"
OLD=$(awk '/^stored / {print substr($0, 8)}' "$WORK/old.out")
[ -f "$OLD" ] || fail "the expired network was not stored"

step "Existing Networks from the window lists the two valid networks"
read -r _ mx my _ _ <<<"$(main_window)"
xdotool mousemove $((mx + 166 + 59)) $((my + 120 + 17)) click 1 # Existing: 111, 74, 79, 22 dlu
wait_until 15 visible "Show Existing" || fail "the Existing button opened no wizard: '$(message_text a)'"
wait_until 5 listed "Team Chat" || fail "Team Chat is not listed: $(dump existing.txt a)"
listed "Games" || fail "Games is not listed: $(dump existing.txt a)"
! listed "Old Team" || fail "the expired network is listed"
[ ! -e "$OLD" ] || fail "the expired stored invitation is still there"
sleep 0.5
shot_window existing-list "Show Existing"

step "the selection follows the keyboard; the one-day network is marked"
focus_window "Show Existing"
for _ in 1 2; do
  grep -q '^remaining: expires in .* (marked)$' "$WORK/dump-a/existing.txt" && break
  xdotool key Down
  sleep 0.3
done
grep -q '^remaining: expires in 2[0-9] hours (marked)$' "$WORK/dump-a/existing.txt" ||
  fail "Team Chat is not marked as ending within a day: $(dump existing.txt a)"
sleep 0.3
shot_window existing-marked "Show Existing"

step "Next, a new file under a new password, Finish"
xdotool key Return # Next
sleep 0.5
shot_window existing-save-page "Show Existing"
save_invitation "Show Existing" "$WORK/again" coffee-break
wait_until 10 gone "Show Existing" || fail "Finish did not end the wizard: '$(message_text a)'"
wait_until 10 message_is "Network invitation file is created successfully." a ||
  fail "no success message: '$(message_text a)'"
shot_of existing-exported "$(main_window)" # with the message box over it
dismiss_message a
[ -s "$WORK/again.Tervalapro" ] || fail "no invitation file at $WORK/again.Tervalapro"
[ "$(sha256sum "$LOCAL/$TEAM" | cut -d' ' -f1)" = "$TEAM_BYTES" ] || fail "the stored invitation changed"

step "a second program joins with the new password"
# shellcheck disable=SC2046
start joiner env $(user_env b) "$PROGRAM" "$WORK/again.Tervalapro"
wait_until 15 wizard_visible || fail "the second program did not open the Join Network wizard"
wizard_type bruno coffee-break
wait_until 15 message_is "Successfully connected to the Team Chat network." b ||
  fail "the join did not succeed: '$(message_text b)'"
dismiss_message b
stop joiner

step "started again, the creator's program reminds from the tray"
stop creator
rm -f "$WORK/dump-a/reminder.txt"
start_creator
wait_until 15 grep -q '^The network Team Chat expires in 2[0-9] hours' "$WORK/dump-a/reminder.txt" ||
  fail "no reminder of Team Chat: '$(dump reminder.txt a)'"
grep -q Games "$WORK/dump-a/reminder.txt" && fail "the ten-day network was in the reminder"
wait_until 5 popup_visible || fail "no balloon window on the screen"
sleep 0.3
shot existing-reminder

step "a further start the same day says nothing"
stop creator
rm -f "$WORK/dump-a/reminder.txt"
start_creator
sleep 3
[ ! -s "$WORK/dump-a/reminder.txt" ] || fail "a second reminder the same day: $(dump reminder.txt a)"

echo "PASS"
