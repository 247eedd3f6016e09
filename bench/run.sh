#!/bin/sh
# make bench: start-up, memory, idle wake-ups and size of Morvik against a bare Qt Widgets baseline,
# in a private X session (Xvfb, openbox, trayer or, on a release without it, stalonetray). It prints a table and never fails on the figures;
# bench/README.md says how to read it.
#
#   bench/run.sh [BUILD_DIR]    (default: build)
#   BENCH_RUNS=7 BENCH_IDLE_SECONDS=60 BENCH_SETTLE=1.5 BENCH_KEEP=1 (keep the logs) to change the run
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-build}" && pwd)

# The program may ask for a shutdown: it must only ever reach a mock logind on a private system bus,
# and a private session bus keeps the desktop's own services (and tray watchers) out of it.
if [ -z "${MORVIK_BENCH_DIR:-}" ]; then
  MORVIK_BENCH_DIR=$(mktemp -d "${TMPDIR:-/tmp}/morvik-bench.XXXXXX")
  export MORVIK_BENCH_DIR
  status=0
  dbus-run-session -- /usr/bin/python3 "$root/tests/support/mocklogind.py" \
    --log "$MORVIK_BENCH_DIR/logind-calls.log" -- "$here/run.sh" "$build" \
    2>"$MORVIK_BENCH_DIR/session.err" || status=$?
  # An unprivileged dbus-daemon complains that it cannot raise its file limit; nothing else is noise.
  grep -v 'Failed to set fd limit' "$MORVIK_BENCH_DIR/session.err" >&2 || true
  if [ -n "${BENCH_KEEP:-}" ]; then echo "logs kept in $MORVIK_BENCH_DIR"; else rm -rf "$MORVIK_BENCH_DIR"; fi
  exit "$status"
fi

tmp=$MORVIK_BENCH_DIR
runs=${BENCH_RUNS:-7}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
settle=${BENCH_SETTLE:-1.5}
speed=20
fake_start="2026-12-16 10:00:00"   # a Wednesday morning: far from the 23:59 the tray step enters

morvik="$build/ui/morvik"
baseline="$build/bench/morvik-bench-baseline"
xwatch="$build/bench/morvik-bench-xwatch"
for tool in "$baseline" "$xwatch"; do
  [ -x "$tool" ] || { echo "bench: $tool is missing; build first (make bench builds it)"; exit 1; }
done
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1 || true)

programs="baseline"
note=""
if [ -x "$morvik" ]; then
  programs="morvik baseline"
else
  note="note: $morvik is not built yet: only the baseline was measured"
fi

results="$tmp/results"
: >"$results"
started=""

cleanup() {
  for p in $started; do kill -TERM "$p" 2>/dev/null || true; done
  for p in $started; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the X session ----------------------------------------------------------------------------
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset 5>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
started="$! $started"
i=0
while [ ! -s "$tmp/display" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
[ -s "$tmp/display" ] || { echo "bench: Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
DISPLAY=":$(cat "$tmp/display")"
export DISPLAY
XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
# The programs run under Russian settings; the script's own tools read and print C numbers.
app_lang=ru_RU.UTF-8
export LC_ALL=C QT_QPA_PLATFORM=xcb

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
started="$! $started"
"$xwatch" wait-owner WM_S0 10 || { echo "bench: openbox did not start"; exit 1; }
# The tray host that scripts/install-deps.sh installs: trayer, which Debian has no more after 13, or stalonetray.
if command -v trayer >/dev/null; then
  tray_host=trayer
  trayer --edge top --align right --SetDockType true --SetPartialStrut false --widthtype request \
    --height 24 >"$tmp/trayer.log" 2>&1 &
else
  tray_host=stalonetray
  stalonetray -c /dev/null --geometry 1x1-0+0 --grow-gravity NE --icon-size 22 --slot-size 24 \
    --window-strut none >"$tmp/stalonetray.log" 2>&1 &
fi
started="$! $started"
"$xwatch" wait-owner _NET_SYSTEM_TRAY_S0 10 || { echo "bench: $tray_host did not start"; exit 1; }

# --- one program run --------------------------------------------------------------------------
# launch LOG COMMAND...: starts COMMAND under the watcher; sets pid, ms (start-up) and win.
launch() {
  log=$1
  shift
  rm -f "$tmp/watch.fifo"
  mkfifo "$tmp/watch.fifo"
  "$xwatch" launch "$log" 20 -- env -u LC_ALL -u LC_TIME -u LANGUAGE LANG="$app_lang" "$@" >"$tmp/watch.fifo" &
  watch_pid=$!
  exec 3<"$tmp/watch.fifo"
  read -r _ pid <&3 || pid=""
  read -r _ ms win <&3 || ms=none
  [ "$ms" != none ] || win=""
}

# Ends the program the way the session does, by SIGTERM; a program that ignores it is killed.
finish() {
  kill -TERM "$pid" 2>/dev/null || true
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$watch_pid" 2>/dev/null || true
  exec 3<&-
}

rss_kib() {
  sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$1/status"
}

# Voluntary context switches of all the process's threads: each is one wake-up from a wait.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

# >>> THE WAY INTO TRAY MODE >>>
# Morvik comes up with the focus on "ОК" (tab order: day list, hours, minutes, "ОК"); a field
# reached from the keyboard has its text selected, so typing replaces it. Enter presses "ОК" only
# while it has the focus.
enter_tray_morvik() {
  xdotool key --clearmodifiers shift+Tab
  xdotool type --delay 20 59
  xdotool key --clearmodifiers shift+Tab
  xdotool type --delay 20 23
  xdotool key --clearmodifiers Tab Tab Return
}
# <<< THE WAY INTO TRAY MODE <<<

# The baseline's button has the focus and takes Enter.
enter_tray_baseline() {
  xdotool key --clearmodifiers Return
}

# to_tray PROGRAM: drives the shown window into tray mode; false when it does not get there.
to_tray() {
  "$xwatch" wait-active "$win" 5 || xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  "enter_tray_$1"
  "$xwatch" wait-unmapped "$win" 5 && "$xwatch" wait-other "$pid" "$win" 5 >/dev/null
}

binary_of() {
  if [ "$1" = morvik ]; then echo "$morvik"; else echo "$baseline"; fi
}

# measure PROGRAM: one start, RSS shown, RSS in tray mode.
measure() {
  launch "$tmp/$1.log" "$(binary_of "$1")"
  if [ -z "$win" ]; then
    echo "bench: $1 showed no window within 20 s"
    sed -n '1,5p' "$tmp/$1.log"
    finish
    return
  fi
  echo "startup $1 $ms" >>"$results"
  sleep "$settle"
  echo "rss_shown $1 $(rss_kib "$pid")" >>"$results"
  if to_tray "$1"; then
    sleep "$settle"
    echo "rss_tray $1 $(rss_kib "$pid")" >>"$results"
  fi
  finish
}

# idle PROGRAM: wake-ups per simulated minute in tray mode under libfaketime, speeded up.
idle() {
  [ -n "$faketime_lib" ] || return 0
  launch "$tmp/$1-idle.log" env LD_PRELOAD="$faketime_lib" FAKETIME="@$fake_start x$speed" "$(binary_of "$1")"
  if [ -n "$win" ] && to_tray "$1"; then
    sleep "$settle"
    c0=$(switches "$pid")
    t0=$(date +%s.%N)
    sleep "$idle_seconds"
    c1=$(switches "$pid")
    t1=$(date +%s.%N)
    echo "wakeups $1 $(awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v s="$speed" \
      'BEGIN { printf "%.3f", (c1 - c0) / ((t1 - t0) * s / 60) }')" >>"$results"
  fi
  finish
}

# focused PROGRAM: RSS growth per simulated minute with the day list focused (its caret blinking),
# under libfaketime, speeded up. Both programs start with the focus on their button; Tab moves it
# to the day list (the first in the tab order).
focused() {
  [ -n "$faketime_lib" ] || return 0
  launch "$tmp/$1-focused.log" env LD_PRELOAD="$faketime_lib" FAKETIME="@$fake_start x$speed" "$(binary_of "$1")"
  if [ -n "$win" ]; then
    "$xwatch" wait-active "$win" 5 || xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers Tab
    sleep "$settle"
    r0=$(rss_kib "$pid")
    t0=$(date +%s.%N)
    sleep "$idle_seconds"
    r1=$(rss_kib "$pid")
    t1=$(date +%s.%N)
    echo "growth_focused $1 $(awk -v r0="$r0" -v r1="$r1" -v t0="$t0" -v t1="$t1" -v s="$speed" \
      'BEGIN { printf "%.1f", (r1 - r0) / ((t1 - t0) * s / 60) }')" >>"$results"
  fi
  finish
}

# --- the runs ---------------------------------------------------------------------------------
echo "bench: $runs runs each, alternating, in Xvfb with openbox and $tray_host ($app_lang)"
# One discarded start each, so the first measured one does not pay for a cold page cache.
for p in $programs; do
  launch "$tmp/$p-warmup.log" "$(binary_of "$p")"
  finish
done
reversed=$(echo "$programs" | awk '{ for (i = NF; i > 0; i--) printf "%s ", $i }')
r=1
while [ $r -le "$runs" ]; do
  if [ $((r % 2)) -eq 1 ]; then order=$programs; else order=$reversed; fi
  for p in $order; do measure "$p"; done
  r=$((r + 1))
done
echo "bench: idle cost, ${idle_seconds} s each at x$speed ($((idle_seconds * speed / 60)) simulated minutes)"
for p in $programs; do idle "$p"; done
echo "bench: day list focused, ${idle_seconds} s each at x$speed"
for p in $programs; do focused "$p"; done
for p in $programs; do
  strip -o "$tmp/$p.stripped" "$(binary_of "$p")"
  echo "size $p $(($(stat -c %s "$tmp/$p.stripped") / 1024))" >>"$results"
done

# --- the table --------------------------------------------------------------------------------
median() {
  awk -v m="$1" -v p="$2" '$1 == m && $2 == p { print $3 }' "$results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
count() {
  awk -v m="$1" -v p="$2" '$1 == m && $2 == p' "$results" | wc -l
}
spread() {
  awk -v m="$1" -v p="$2" '$1 == m && $2 == p { print $3 }' "$results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) printf "%s-%s", v[1], v[NR]; else print "" }'
}

# row LABEL MEASURE SCALE DECIMALS RATIO_TARGET ABSOLUTE_TARGET
row() {
  m=$(median "$2" morvik)
  b=$(median "$2" baseline)
  awk -v label="$1" -v m="$m" -v b="$b" -v scale="$3" -v d="$4" -v rt="$5" -v at="$6" \
    -v n="$(count "$2" morvik)/$(count "$2" baseline)" 'BEGIN {
      fm = (m == "n/a") ? "n/a" : sprintf("%.*f", d, m / scale)
      fb = (b == "n/a") ? "n/a" : sprintf("%.*f", d, b / scale)
      ratio = (m == "n/a" || b == "n/a" || b == 0) ? "n/a" : sprintf("%.2f", m / b)
      if (rt != "") { target = "<= " rt "x"; verdict = (ratio == "n/a") ? "n/a" : (ratio + 0 <= rt + 0 ? "ok" : "over") }
      else if (at != "") { target = "<= " at; verdict = (fm == "n/a") ? "n/a" : (fm + 0 <= at + 0 ? "ok" : "over") }
      else { target = "-"; verdict = "" }
      printf "%-36s %10s %10s %7s %9s  %-5s %s\n", label, fm, fb, ratio, target, verdict, n
    }'
}

echo
printf '%-36s %10s %10s %7s %9s  %-5s %s\n' "measure (median)" morvik baseline ratio target "" "runs"
row "start-up to window mapped, ms" startup 1 1 1.25 ""
row "RSS, window shown, MiB" rss_shown 1024 1 1.15 ""
row "RSS, tray mode, MiB" rss_tray 1024 1 1.15 ""
row "wake-ups per minute, tray mode" wakeups 1 2 "" 1.2
row "RSS growth, day list focused, KiB/min" growth_focused 1 1 "" 4
row "stripped binary, KiB" size 1 0 "" ""
echo
for p in $programs; do
  s=$(spread startup "$p")
  [ -z "$s" ] || echo "start-up range $p: $s ms"
done
[ -z "$note" ] || echo "$note"
[ -n "$faketime_lib" ] || echo "note: libfaketime not found: no idle figures"
if [ -x "$morvik" ] && [ "$(count rss_tray morvik)" -eq 0 ]; then
  echo "note: morvik did not reach tray mode: tray figures n/a"
fi
if grep -q PowerOff "$tmp/logind-calls.log" 2>/dev/null; then
  echo "note: the mock logind recorded a PowerOff during the run"
fi
