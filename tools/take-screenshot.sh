#!/usr/bin/env bash
# Takes the software-centre screenshot of the main window: the program from
# the build tree on a private X server with a tray host, the stand-in service
# publishing two networks with their peers. Writes
# resources/linux/screenshots/main-window.png (or the file given).
#
#   tools/take-screenshot.sh [output.png]     (LANG picks the language shown)
set -euo pipefail
# The desktop is the end-to-end tests' one.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh"
cd "$(dirname "${BASH_SOURCE[0]}")/.."
SRC=$PWD
OUT=$(realpath -m "${1:-resources/linux/screenshots/main-window.png}")
PROGRAM=$SRC/build/app/tervalapro
STANDIN=$SRC/build/standin/tervala-standin
if [ ! -x "$PROGRAM" ] || [ ! -x "$STANDIN" ]; then
  echo "build first: tools/build.sh normal" >&2
  exit 1
fi
e2e_private_bus "$@"
e2e_work tervala-shot
lang=${LANG:-C.UTF-8} lc_all=${LC_ALL:-}
e2e_session
e2e_folders "$WORK"
export LANG=$lang
if [ -n "$lc_all" ]; then export LC_ALL=$lc_all; else unset LC_ALL; fi

start_desktop
start_tray_host
start_standin
ctl add-network design "Design Team"
ctl add-peer design Carol
ctl add-peer design Dave
ctl add-network ops "Ops Room"
ctl add-peer ops Olga
ctl add-peer ops Sam
ctl add-peer ops Priya
start program "$PROGRAM"
wait_until 20 main_visible || fail "the main window did not appear"
wait_until 10 tree_has Priya || fail "the tree does not show the peers: $(dump tree.txt)"
sleep 1 # the last paint
mkdir -p "$(dirname "$OUT")"
read -r id _ <<<"$(main_window)"
import -window "$id" "$OUT"
echo "wrote $OUT"
