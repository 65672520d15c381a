#!/usr/bin/env bash
# End-to-end check of the program when its service goes away and comes back:
# a real X server (Xvfb), a real tray host (trayer), the stand-in service
# killed and started again, and the program, each with its own temporary
# folders, inside a private D-Bus session.
#
#   tests/e2e/link_e2e.sh <build folder> <source folder>
#
# Screenshots land in <source folder>/artifacts/e2e/link-*.png. The helpers
# are in lib.sh.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
FAILURE_SHOT=link-failure
# Closer polling: the times below are printed.
POLL_SECONDS=0.05
e2e_begin tervala-link-e2e "$@"
# Error texts and the link's traffic go to the program's trace log.
settings LogTraceLevel=5

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# When the program last wrote one of its dump files.
written_ms() { echo $(($(date -r "$1" +%s%N) / 1000000)); }
# UI_NOTIFY lines the stand-in logged since its last start.
ui_notifies_since_start() {
  servicelog | awk '/service started/ {n = 0} /: UI_NOTIFY$/ {n++} END {print n + 0}'
}

DOWN=$'Tervala Pro service is not running'

step "X server, tray host, stand-in service and the program in the tray"
start_desktop
start_tray_host
start_standin
start program "$PROGRAM" -startup
wait_until 15 icon_docked || fail "the icon never docked in the tray"
wait_until 5 tooltip_is "Tervala Pro active" || fail "tooltip is not 'Tervala Pro active': '$(tooltip)'"
wait_until 5 icon_coloured || fail "the active icon is not in colour: $(icon_saturation)"

step "the service is killed: grey icon and 'not running' within 2 s, one balloon"
t0=$(now_ms)
stop standin KILL
wait_until 5 tooltip_is "$DOWN" || fail "the tooltip still says '$(tooltip)'"
t1=$(written_ms "$TERVALA_DEBUG_DUMP_DIR/tray.txt")
wait_until 5 icon_grey || fail "the icon did not turn grey"
t2=$(cat "$WORK/icon.ms")
echo "   tooltip set after $((t1 - t0)) ms, grey icon on screen after $((t2 - t0)) ms"
# The program sets the tooltip and the grey icon in one step; how soon the
# tray host repaints is its own business (slow on a loaded machine), so the
# picture is only required within the 5 s wait above.
[ $((t1 - t0)) -le 2000 ] || fail "the tooltip and icon took $((t1 - t0)) ms"
shot link-service-down
alive program || fail "the program ended with the service"
uilog_has 'Service not reachable, retrying' || fail "the trace log does not say the service went"

step "the service comes back: UI_NOTIFY to it, colour and 'active' within the back-off"
sleep 1
t0=$(now_ms)
start_standin
# Retries follow 0.5, 1, 2, 4 s after the loss: the next one is at most 4 s away.
wait_until 10 tooltip_is "Tervala Pro active" || fail "the program did not reconnect: '$(tooltip)'"
t1=$(now_ms)
wait_until 5 icon_coloured || fail "the icon stayed grey after the service came back"
echo "   reconnected $((t1 - t0)) ms after the service started"
[ "$(ui_notifies_since_start)" -ge 1 ] || fail "the restarted service got no UI_NOTIFY"
shot link-service-back

step "a join in progress ends with a message when the service goes"
"$STANDIN" write-invitation --path "$WORK/team.Tervalapro" --password s3cret \
  --nickname Carol --session-type "Design Team" >"$WORK/write-team.out" ||
  fail "the stand-in could not write an invitation: $(cat "$WORK/write-team.out")"
ctl delay 60000
(cd "$WORK" && timeout 10 "$PROGRAM" team.Tervalapro) || fail "the second launch did not end cleanly"
wait_until 10 wizard_visible || fail "the invitation file did not open the Join Network wizard"
wizard_type dave s3cret
wait_until 5 progress_visible || fail "no progress window while the service works"
wait_until 5 servicelog_has 'JOIN_INVITATION nickname' ||
  fail "the service never got the join"
shot link-join-waiting
t0=$(now_ms)
stop standin KILL
wait_until 5 message_starts "The connection to the Tervala Pro service was lost before the network was joined." ||
  fail "no message about the lost join: '$(message_text | head -n 1)'"
t1=$(written_ms "$TERVALA_DEBUG_DUMP_DIR/message.txt")
no_progress || fail "the progress window stayed up behind the message"
echo "   the join ended $((t1 - t0)) ms after the service went"
[ $((t1 - t0)) -le 2000 ] || fail "the join took $((t1 - t0)) ms to end"
shot link-join-lost
dismiss_message
tooltip_is "$DOWN" || fail "the tooltip does not say the service is down: '$(tooltip)'"

step "back again, and a join goes through"
start_standin
wait_until 35 tooltip_is "Tervala Pro active" || fail "the program did not reconnect a second time"
wait_until 5 icon_coloured || fail "the icon stayed grey after the second restart"
(cd "$WORK" && timeout 10 "$PROGRAM" team.Tervalapro) || fail "the second launch did not end cleanly"
wait_until 10 wizard_visible || fail "the invitation file did not open the Join Network wizard"
wizard_type "" s3cret
wait_until 10 message_starts "Successfully connected to the Design Team network." ||
  fail "no success message after the reconnect: '$(message_text | head -n 1)'"
dismiss_message

step "the program ends cleanly"
stop program
[ -z "$STOP_FORCED" ] || fail "the program did not end on TERM"
echo "PASS"
