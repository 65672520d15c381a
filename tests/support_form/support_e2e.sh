#!/usr/bin/env bash
# End-to-end check of Contact Support as a person would use it: a real X
# server (Xvfb), the stand-in service, the program, and a help centre on
# loopback (support_httpd) that records what it receives.
#
#   tests/support_form/support_e2e.sh <build folder> <source folder>
#
# Screenshots land in <source folder>/artifacts/e2e/.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
FAILURE_SHOT=support-failure
e2e_begin tervala-support-e2e "$@"
HTTPD=$BUILD/tests/support_form/support_httpd
# The help centre is on loopback: no proxy in between.
unset http_proxy HTTP_PROXY all_proxy ALL_PROXY

form_window() { first_titled "Contact Support"; }
form_visible() { [ -n "$(form_window)" ]; }
form_gone() { [ -z "$(form_window)" ]; }
# Help > Contact Support through the menu bar: a click on File, Right to the
# Help menu, then the entry's mnemonic.
open_form() {
  local id x y w h
  read -r id x y w h <<<"$(main_window)"
  [ -n "${id:-}" ] || fail "the main window is not visible"
  xdotool mousemove $((x + 50)) $((y + 72)) click 1 # "File" in the drawn menu bar
  wait_until 5 menu_is File || fail "clicking File opened no menu"
  xdotool key Right sleep 0.3 key c
  wait_until 10 form_visible || fail "Help > Contact Support opened no form"
}
# Types into the form's fields from the top (the name has the focus).
fill_form() { # name email subject message
  local id x y w h
  read -r id x y w h <<<"$(form_window)"
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  typed "$1"
  xdotool key Tab
  typed "$2"
  xdotool key Tab
  typed "$3"
  xdotool key Tab
  typed "$4"
  xdotool key Return
  typed "second line"
}
send_form() { xdotool key Tab Return; } # from the message box to Send
start_httpd() { # status
  stop httpd
  rm -f "$WORK/requests.txt"
  start httpd "$HTTPD" "$WORK/requests.txt" "$1"
  wait_until 10 grep -q '^port ' "$WORK/httpd.out" || fail "the loopback help centre did not start"
  local port
  port=$(awk '/^port / {print $2}' "$WORK/httpd.out")
  settings LogTraceLevel=1 "SupportHost=127.0.0.1:$port" SupportEmail=help@example.com
}

step "X server, stand-in service, help centre and the program"
start_desktop
start_httpd 200
start_standin
start program "$PROGRAM"
wait_until 15 main_visible || fail "the main window did not show"
# The stand-in has logged the program's arrival by now.
wait_until 10 test -s "$TERVALA_COMMON_APPDATA/quornix/log/servicelog.txt" ||
  fail "the stand-in wrote no service log"

step "Help > Contact Support opens the form; Details shows the log tail"
open_form
read -r _ _ _ fw fh <<<"$(form_window)"
echo "   form ${fw}x${fh}"
shot contact-support-form
fill_form "Ann Lee" "ann@example.com" "Grey icon" "It stays grey."
xdotool key alt+d
sleep 0.5
shot contact-support-details
xdotool key alt+d

step "Send posts the form to the help centre"
xdotool key shift+Tab shift+Tab shift+Tab # Details, Cancel, Send: back to the message box
send_form
wait_until 15 message_starts "Error report is successfully sent to the support." ||
  fail "no success message: '$(message_text)'"
shot contact-support-sent
dismiss_message
wait_until 5 form_gone || fail "the form stayed open after a successful send"
grep -qx 'POST /chat/module.php?module=HelpCenter HTTP/1.1' "$WORK/requests.txt" ||
  fail "wrong request line: $(head -n 1 "$WORK/requests.txt")"
grep -qx 'Content-Type: application/x-www-form-urlencoded' "$WORK/requests.txt" ||
  fail "wrong content type"
body=$(awk '/^$/ {getline; print; exit}' "$WORK/requests.txt")
case "$body" in
departmentid=1\&name=Ann%20Lee\&email=ann%40example.com\&subject=Grey%20icon\&message=It%20stays%20grey.%0D%0Asecond%20line*\&email_send=Submit) ;;
*) fail "unexpected body: $body" ;;
esac
# The stand-in's own log lines went with the message.
[[ "$body" == *UI_NOTIFY* ]] || fail "the service log tail is not in the body: $body"

step "with the service down: a server that never answers, Cancel"
stop standin
start_httpd silent
open_form
fill_form "Ann Lee" "ann@example.com" "Down" "No service."
send_form
wait_until 10 test -s "$WORK/requests.txt" || fail "the help centre got no request"
sleep 0.3
shot contact-support-sending
xdotool key Escape
sleep 0.5
form_visible || fail "Escape during the send closed the form"
[ -z "$(message_text)" ] || fail "a cancelled send showed a message: '$(message_text)'"
uilog_has "Support report not sent" && fail "the cancel was reported as a failure"

step "a 500 keeps the form, a retry gets through"
start_httpd 500
xdotool key Return # the focus is back on Send
wait_until 15 message_starts "Sending error report failed." ||
  fail "a 500 answer did not show the failure: '$(message_text)'"
message_text | grep -q "500" || fail "the failure does not name the server's answer"
shot contact-support-failed
dismiss_message
form_visible || fail "the form closed after a failed send"
start_httpd 200
xdotool key Return # the focus is back on Send
wait_until 15 message_starts "Error report is successfully sent to the support." ||
  fail "the retry was not sent: '$(message_text)'"
dismiss_message
wait_until 5 form_gone || fail "the form stayed open after the retry"
grep -q 'subject=Down&message=No%20service.%0D%0Asecond%20line' "$WORK/requests.txt" ||
  fail "the retry lost what was typed: $(cat "$WORK/requests.txt")"

echo "PASS"
