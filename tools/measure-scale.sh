#!/usr/bin/env bash
# Whole-process measurement of how the program copes with a large session
# list: on a private X server (Xvfb) with a real tray host (trayer), against
# the stand-in service, while build/tests/app/scale_writer plays the
# service's part on the section (a new file renamed over the old one for each
# size, then single peers renamed in place under the section lock, each
# followed by a write to the peer-change event).
#
#   tools/measure-scale.sh
#
# For each program, window shown and (HIDDEN=1) started with -startup:
#   - per size in SIZES, CHANGES single renames, one at a time: the main
#     thread's wall time from the signal until it sleeps again, and its CPU
#     time (/proc/<pid>/task/<pid>/schedstat); see scale_writer.cpp for how
#     the end is found (about 1 ms resolution; QUIET_MS of silence of the
#     whole process closes a change);
#   - per size in STREAM_PEERS, STREAM_RATE renames a second for
#     STREAM_SECONDS: main-thread CPU time / wall time; with the window shown
#     a second stream during which scale_xtoggle shows the window (double
#     click on the tray icon) and hides it (its hide control) TOGGLES times,
#     timed from that input to the X MapNotify / UnmapNotify;
#   - VmRSS (/proc/<pid>/status) with nothing published and with RSS_PEERS
#     peers shown, against the section file's size.
# Then a table: medians, worst where it matters. Raw figures stay in
# $SCALE_OUT (samples.tsv, one line per figure) with the parts' output.
#
# Environment (defaults in brackets):
#   TERVALAPRO      programs to compare, separated by spaces [build/app/tervalapro];
#                   with several, the runs are interleaved round by round
#   STANDIN         [build/standin/tervala-standin]
#   SCALE_WRITER, SCALE_XTOGGLE   [build/tests/app/scale_writer, .../scale_xtoggle]
#   SIZES [10000 30000 60000 65535]   CHANGES [11]   ROUNDS [1]   HIDDEN [1]
#   STREAM_PEERS [30000]   STREAM_RATE [10]   STREAM_SECONDS [10]   TOGGLES [5]
#   RSS_PEERS [60000]   PER_NETWORK [100]   QUIET_MS [250]
#   SCALE_OUT       [artifacts/scale/<date-time>]
#
# Needs: the programs above built (tools/build.sh normal tervalapro
# tervala-standin scale_writer scale_xtoggle; scale_xtoggle needs libxtst-dev),
# xvfb, trayer, xdotool, x11-utils, imagemagick, dbus. Runs for about 2 to 3
# minutes per program and round with the defaults; keep the machine otherwise
# as quiet as it will be for the runs being compared.
set -euo pipefail
# The desktop is the end-to-end tests' one.
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh"
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
e2e_private_bus "$@"

read -r -a PROGRAMS <<<"${TERVALAPRO:-$ROOT/build/app/tervalapro}"
STANDIN=${STANDIN:-$ROOT/build/standin/tervala-standin}
WRITER=${SCALE_WRITER:-$ROOT/build/tests/app/scale_writer}
XTOGGLE=${SCALE_XTOGGLE:-$ROOT/build/tests/app/scale_xtoggle}
read -r -a SIZES <<<"${SIZES:-10000 30000 60000 65535}"
read -r -a STREAM_PEERS <<<"${STREAM_PEERS:-30000}"
CHANGES=${CHANGES:-11}
ROUNDS=${ROUNDS:-1}
HIDDEN=${HIDDEN:-1}
STREAM_RATE=${STREAM_RATE:-10}
STREAM_SECONDS=${STREAM_SECONDS:-10}
TOGGLES=${TOGGLES:-5}
RSS_PEERS=${RSS_PEERS:-60000}
PER_NETWORK=${PER_NETWORK:-100}
QUIET_MS=${QUIET_MS:-250}
OUT=${SCALE_OUT:-$ROOT/artifacts/scale/$(date +%Y%m%d-%H%M%S)}

for tool in "${PROGRAMS[@]}" "$STANDIN" "$WRITER" "$XTOGGLE"; do
  [ -x "$tool" ] || { echo "missing $tool (see the needs at the top of $0)" >&2; exit 2; }
done
for tool in Xvfb trayer xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool (tools/setup.sh installs it)" >&2; exit 2; }
done
mkdir -p "$OUT"
SAMPLES=$OUT/samples.tsv
: >"$SAMPLES"
# The section and its event live in memory, as /run does on a real system.
SHM=/dev/shm
[ -w "$SHM" ] || SHM=${TMPDIR:-/tmp}
# The parts' output and pid files stay with the figures.
WORK=$OUT KEEP_WORK=1
trap e2e_cleanup EXIT
RUNTIME=""
at_cleanup() { [ -z "$RUNTIME" ] || rm -rf "$RUNTIME"; }
e2e_session

record() { # program mode round peers metric value
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$SAMPLES"
}
# "key=value ..." lines of the writer into samples: prefix_key value.
record_lines() { # program mode round peers prefix file
  awk -v p="$1" -v m="$2" -v r="$3" -v n="$4" -v pre="$5" '{
      for (i = 2; i <= NF; i++) { split($i, kv, "="); printf "%s\t%s\t%s\t%s\t%s_%s\t%s\n", p, m, r, n, pre, kv[1], kv[2] }
    }' "$6" >>"$SAMPLES"
}
rss_kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
writer() { "$WRITER" "$@" --quiet-ms "$QUIET_MS"; }

measure_program() { # index program mode round
  local index=$1 program=$2 mode=$3 round=$4
  local run="$index.$mode.$round"
  echo "== program $index ($program), window $mode, round $round"
  RUNTIME=$(mktemp -d "$SHM/tervala-scale.XXXXXX")
  local work=$OUT/run-$run
  e2e_folders "$work" "$RUNTIME"
  # Writing what it shows would be measured with it.
  unset TERVALA_DEBUG_DUMP_DIR

  # The stand-in publishes only when its own networks change, and it has
  # none here: from now on the section belongs to the writer.
  start_standin "standin-$run"
  if [ "$mode" = shown ]; then
    start "program-$run" "$program"
  else
    start "program-$run" "$program" -startup
  fi
  local pid
  pid=$(pid_of "program-$run")
  wait_until 20 icon_docked || fail "the icon never docked"
  wait_until 10 icon_coloured || fail "the program did not become active"
  if [ "$mode" = shown ]; then
    wait_until 10 main_visible || fail "the window did not show"
  fi
  writer settle --pid "$pid" >/dev/null
  record "$index" "$mode" "$round" 0 rss_baseline_kb "$(rss_kb "$pid" VmRSS)"

  local n
  for n in "${SIZES[@]}"; do
    echo "   $n peers: publish, $CHANGES changes"
    writer publish "$n" --per-network "$PER_NETWORK" --pid "$pid" >"$work/publish-$n.txt" ||
      fail "publishing $n peers"
    record_lines "$index" "$mode" "$round" "$n" publish "$work/publish-$n.txt"
    writer changes "$CHANGES" --pid "$pid" >"$work/changes-$n.txt" || fail "changes at $n peers"
    record_lines "$index" "$mode" "$round" "$n" change "$work/changes-$n.txt"
    if [ "$n" = "$RSS_PEERS" ]; then
      writer settle --pid "$pid" >/dev/null
      local key
      for key in VmRSS RssAnon RssFile RssShmem; do
        record "$index" "$mode" "$round" "$n" "rss_${key}_kb" "$(rss_kb "$pid" $key)"
      done
      record "$index" "$mode" "$round" "$n" section_bytes \
        "$(stat -c %s "$TERVALA_RUNTIME_DIR/{65AFFDA5-0BE5-4d6a-85C9-997A691FDF1F}.SessionList")"
    fi
  done

  for n in "${STREAM_PEERS[@]}"; do
    echo "   $n peers: $STREAM_RATE changes a second for $STREAM_SECONDS s"
    writer publish "$n" --per-network "$PER_NETWORK" --pid "$pid" >/dev/null || fail "publishing $n peers"
    if [ "$mode" = shown ] && main_hidden; then
      timeout 10 "$program" || fail "a second launch did not end"
      wait_until 10 main_visible || fail "a second launch did not show the window"
      writer settle --pid "$pid" >/dev/null
    fi
    writer stream "$STREAM_RATE" "$STREAM_SECONDS" --pid "$pid" >"$work/stream-$n.txt" ||
      fail "the stream at $n peers"
    record_lines "$index" "$mode" "$round" "$n" stream "$work/stream-$n.txt"
    [ "$mode" = shown ] || continue

    echo "   $n peers: the same stream, showing and hiding the window $TOGGLES times"
    local wid ix iy iw ih
    read -r wid _ <<<"$(main_window)"
    click_hide_control
    wait_until 5 main_hidden || fail "the hide control did not hide the window"
    writer settle --pid "$pid" >/dev/null
    read -r _ ix iy iw ih <<<"$(icon_window)"
    # Spread over the stream, leaving room for slow shows and hides.
    local pause=$(((STREAM_SECONDS * 1000 - 1500) / (2 * TOGGLES) - 300))
    [ $pause -ge 100 ] || pause=100
    writer stream "$STREAM_RATE" "$STREAM_SECONDS" --pid "$pid" >"$work/toggle-stream-$n.txt" &
    local streaming=$!
    sleep 0.5
    "$XTOGGLE" --window "$wid" --icon "$((ix + iw / 2)),$((iy + ih / 2))" \
      --hide-offset "$HIDE_DX,$HIDE_DY" --cycles "$TOGGLES" \
      --pause-ms "$pause" \
      >"$work/toggle-$n.txt" || { kill $streaming 2>/dev/null; fail "showing and hiding at $n peers"; }
    wait $streaming || fail "the stream at $n peers while showing and hiding"
    record_lines "$index" "$mode" "$round" "$n" toggle "$work/toggle-$n.txt"
    record_lines "$index" "$mode" "$round" "$n" toggle_stream "$work/toggle-stream-$n.txt"
  done

  stop "program-$run"
  stop "standin-$run"
  rm -rf "$RUNTIME"
  RUNTIME=""
}

cd "$ROOT" # pictures are read relative to the working folder
echo "== X server and tray host; figures go to $OUT"
start_desktop
start_tray_host

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$OUT/load.txt"
MODES=(shown)
[ "$HIDDEN" = 0 ] || MODES+=(hidden)
for round in $(seq "$ROUNDS"); do
  for mode in "${MODES[@]}"; do
    for i in "${!PROGRAMS[@]}"; do
      measure_program $((i + 1)) "${PROGRAMS[i]}" "$mode" "$round"
    done
  done
done

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$OUT/load.txt"

# The table: one per program, sizes across.
echo
cat "$OUT/load.txt" >"$OUT/table.txt"
for i in "${!PROGRAMS[@]}"; do
  awk -F'\t' -v prog=$((i + 1)) -v name="${PROGRAMS[i]}" -v sizes="${SIZES[*]}" \
    -v streams="${STREAM_PEERS[*]}" -v rate="$STREAM_RATE" -v rss="$RSS_PEERS" \
    -v changes="$CHANGES" -v rounds="$ROUNDS" '
    function median(key,    n, i, j, t, v) {
      n = count[key]
      if (n == 0) return ""
      for (i = 1; i <= n; i++) v[i] = val[key, i]
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function worst(key,    i, m) {
      m = ""
      for (i = 1; i <= count[key]; i++) if (m == "" || val[key, i] > m) m = val[key, i]
      return m
    }
    function fmt(x, unit) { return x == "" ? "n/a" : sprintf(x >= 100 ? "%.0f%s" : "%.1f%s", x, unit) }
    function thousands(n) { return n >= 1000 ? sprintf("%d,%03d", n / 1000, n % 1000) : n }
    function row(label, mode, metric,    line, k, s) {
      line = "| " label
      for (k = 1; k <= ns; k++) {
        s = mode SUBSEP size[k] SUBSEP metric
        line = line " | " (count[s] ? fmt(median(s), "") " (" fmt(worst(s), "") ")" : "-")
      }
      print line " |"
    }
    $1 == prog {
      key = $2 SUBSEP $4 SUBSEP $5
      val[key, ++count[key]] = $6
    }
    END {
      ns = split(sizes, size, " ")
      printf "Program %d: %s (%d round(s), %d changes per size)\n\n", prog, name, rounds, changes
      header = "| One peer renamed, median (worst) ms"; rule = "|---"
      for (k = 1; k <= ns; k++) { header = header " | " thousands(size[k]) " peers"; rule = rule "|---" }
      print header " |"; print rule "|"
      row("Window shown: main-thread wall time, signal to idle", "shown", "change_wall_ms")
      row("Window shown: main-thread CPU time", "shown", "change_cpu_ms")
      row("Window shown: main thread waiting for a CPU (machine load)", "shown", "change_cpu_wait_ms")
      row("Window shown: CPU time of all threads", "shown", "change_process_cpu_ms")
      row("Window hidden (tray only): main-thread wall time", "hidden", "change_wall_ms")
      row("Window hidden: main-thread CPU time", "hidden", "change_cpu_ms")
      row("Window hidden: main thread waiting for a CPU", "hidden", "change_cpu_wait_ms")
      row("Window hidden: CPU time of all threads", "hidden", "change_process_cpu_ms")
      row("Window shown: uncertainty of the end (either way)", "shown", "change_end_uncertainty_ms")
      row("Whole list published (size change): main-thread wall time, shown", "shown", "publish_wall_ms")
      print ""
      n = split(streams, stream, " ")
      for (k = 1; k <= n; k++) {
        s = stream[k]
        printf "%d changes a second at %s peers: main thread busy (on a CPU) %s shown, %s hidden; not idle (on a CPU or waiting for one) %s / %s; all threads %s / %s\n",
          rate, thousands(s), fmt(median("shown" SUBSEP s SUBSEP "stream_busy_pct"), " %"),
          fmt(median("hidden" SUBSEP s SUBSEP "stream_busy_pct"), " %"),
          fmt(median("shown" SUBSEP s SUBSEP "stream_not_idle_pct"), " %"),
          fmt(median("hidden" SUBSEP s SUBSEP "stream_not_idle_pct"), " %"),
          fmt(median("shown" SUBSEP s SUBSEP "stream_process_busy_pct"), " %"),
          fmt(median("hidden" SUBSEP s SUBSEP "stream_process_busy_pct"), " %")
        t = "shown" SUBSEP s SUBSEP "toggle_"
        printf "Show / hide of the window during that stream (%d each): worst %s / %s ms, median %s / %s ms (main thread busy %s meanwhile)\n",
          count[t "show_ms"], fmt(worst(t "show_ms"), ""), fmt(worst(t "hide_ms"), ""),
          fmt(median(t "show_ms"), ""), fmt(median(t "hide_ms"), ""),
          fmt(median("shown" SUBSEP s SUBSEP "toggle_stream_busy_pct"), " %")
      }
      r = median("shown" SUBSEP rss SUBSEP "rss_VmRSS_kb"); b = median("shown" SUBSEP 0 SUBSEP "rss_baseline_kb")
      z = median("shown" SUBSEP rss SUBSEP "section_bytes")
      if (r != "" && b != "" && z != "")
        printf "RSS with %s peers shown: %.0f MB; baseline %.0f MB + section %.0f MB = %.0f MB; ratio %.2f (anon %.0f MB, file %.0f MB, shmem %.0f MB)\n",
          thousands(rss), r / 1024, b / 1024, z / 1048576, b / 1024 + z / 1048576, r / (b + z / 1024),
          median("shown" SUBSEP rss SUBSEP "rss_RssAnon_kb") / 1024, median("shown" SUBSEP rss SUBSEP "rss_RssFile_kb") / 1024,
          median("shown" SUBSEP rss SUBSEP "rss_RssShmem_kb") / 1024
      for (k in count) if (k ~ /change_woke$/ || k ~ /change_settled$/) {
        split(k, part, SUBSEP); missed = 0
        for (j = 1; j <= count[k]; j++) missed += (val[k, j] == 0)
        if (missed) printf "note: %d of %d changes at %s peers (%s) %s\n", missed, count[k], part[2], part[1],
          (part[3] ~ /woke/ ? "never woke the main thread" : "did not settle before the time-out")
      }
      print ""
    }' "$SAMPLES" | tee -a "$OUT/table.txt"
done
echo "raw figures: $SAMPLES"
