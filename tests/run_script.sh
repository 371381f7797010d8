#!/usr/bin/env bash
# scripts/run's own parts, with stand-ins for the VNC server, the local exchange and the program
# (no display, no build):
#  - a later run, with the output files of the runs before it in place (and a helper of one that
#    still runs and writes to them), reads the VNC server's port and the local exchange's address
#    that its own helpers print, never an earlier run's;
#  - started with its output a pipe and no terminal (ssh host './scripts/run --vnc'), it stops
#    what it started when the pipe's reader goes (the connection drops), and not before;
#  - its stop ends within its bounds, also where helpers ignore their stop signal (they are
#    killed), and at once on a second Ctrl-C or stop signal; nothing it started is left;
#  - the burst of hang-ups one hang-up of the terminal brings (two a millisecond apart, and a
#    watcher's later) stops it as one: each helper is asked to end and given its time;
#  - when the VNC server ends while the program runs, the script says so and stops the rest;
#  - one Ctrl-C ends it within its bounds, also where the local exchange and the VNC server are
#    stopped (SIGSTOP) and a watcher ends with the same Ctrl-C; a helper that ends at a SIGINT (as
#    the virtual screen does) never hears the Ctrl-C, and is stopped only once the program has gone;
#  - a stop that has to kill prints no line of bash's own about what it killed ("Killed").
#   run_script.sh answers|pipe|stop|vital|interrupt <scripts/run> <work folder, emptied first>
# The variables the sourced script sets and reads are not seen by shellcheck here.
# shellcheck disable=SC2034,SC2154
set -euo pipefail
part="$1"
run="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work/bin" "$work/build" "$work/home" "$work/vnc"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The stand-ins answer a little after they start, as the real ones do, and then keep running.
# Where STUB_PIDS names a folder the VNC server's stand-in writes its pid there; with STUB_STUBBORN
# set it ignores its stop signal, as a VNC server hung in its own stop does.
cat >"$work/bin/x11vnc" <<'EOF'
#!/bin/sh
if [ -n "${STUB_STUBBORN:-}" ]; then trap '' TERM; fi
if [ -n "${STUB_PIDS:-}" ]; then echo $$ >"$STUB_PIDS/x11vnc.pid"; fi
echo "x11vnc starting" >&2
sleep 0.2
echo "PORT=$STUB_PORT"
exec sleep 300
EOF
cat >"$work/build/tarvolen-exchange" <<'EOF'
#!/bin/sh
sleep 0.2
echo "tarvolen-exchange listening on http://127.0.0.1:$STUB_PORT (state $4)"
echo "tarvolen-exchange: practice account demo / demo"
exec sleep 30
EOF
chmod +x "$work/bin/x11vnc" "$work/build/tarvolen-exchange"

# Sourced by a run's shape after scripts/run. A process killed takes a moment to go (the real VNC
# server does): the stop looks again a tenth of a second later, and bash, having reaped it
# meanwhile, reports on the run's errors how it ended, unless the stop let it go before the kill.
# Here that moment follows every kill, with the run's errors as they are (not the kill's own,
# which the stop silences), so the report never depends on how fast the stand-ins die.
cat >"$work/slow-deaths.sh" <<'EOF'
exec {run_errors}>&2
kill() {
  local rc=0
  builtin kill "$@" || rc=$?
  case " $* " in *" -KILL "*) { sleep 0.2; } 2>&"$run_errors" ;; esac
  return "$rc"
}
EOF

if [ "$part" = answers ]; then
  # ---- Later runs read their own answers.
  # An earlier run's helper that still runs (its run was killed) writes its answer again into the
  # file it was started on, just after this run's helper starts.
  earlier_helper_writes() {
    exec 7>>"$1"
    { sleep 0.05; echo "$2" >&7; } &
    exec 7>&-
  }
  (
    # shellcheck source=/dev/null
    source "$run"
    PATH="$work/bin:$PATH"
    build="$work/build"
    home="$work/home"
    for i in $(seq 1 8); do
      earlier_helper_writes "$work/vnc/x11vnc.out" "PORT=5999"
      export STUB_PORT=$((5900 + i))
      start_vnc_server "$work/vnc" 1
      [ "$port" = "$STUB_PORT" ] || fail "run $i: VNC port '$port', this run's is $STUB_PORT"
      earlier_helper_writes "$work/home/tarvolen-exchange.out" \
        "tarvolen-exchange listening on http://127.0.0.1:39999 (state earlier)"
      export STUB_PORT=$((40000 + i))
      start_exchange >/dev/null
      [ "$url" = "http://127.0.0.1:$STUB_PORT" ] || fail "run $i: exchange at '$url', this run's is $STUB_PORT"
      # Between runs: their helpers stopped, and the signals the stopping ignores heard again.
      cleanup
      trap - HUP INT TERM PIPE
      helpers=()
    done
  )
fi

if [ "$part" = pipe ]; then
  # ---- A pipe as the output, no terminal: everything stops when its reader goes.
  # The run: a helper of its own and the program, each writing its pid down.
  cat >"$work/run-shape.sh" <<'EOF'
source "$1"
end_with_session
sh -c 'echo $$ > "$1"; exec sleep 300' _ "$2/helper.pid" &
helpers+=($!)
echo "started"
run_helper sh -c 'echo $$ > "$1"; exec sleep 300' _ "$2/program.pid"
EOF
  mkfifo "$work/out" "$work/err"
  cat "$work/out" >"$work/out.txt" &
  out_reader=$!
  cat "$work/err" >"$work/err.txt" &
  err_reader=$!
  # shellcheck disable=SC2016 # expanded by the inner shell
  setsid bash -c 'echo $$ > "$1/script.pid"; exec bash "$1/run-shape.sh" "$2" "$1"' _ "$work" "$run" \
    >"$work/out" 2>"$work/err" </dev/null &
  for _ in $(seq 1 300); do
    [ -s "$work/program.pid" ] && [ -s "$work/helper.pid" ] && break
    sleep 0.1
  done
  [ -s "$work/program.pid" ] || fail "the run did not start its program"
  pids="$(cat "$work/script.pid" "$work/helper.pid" "$work/program.pid")"
  alive() {
    local p n=0
    for p in $pids; do if kill -0 "$p" 2>/dev/null; then n=$((n + 1)); fi; done
    echo "$n"
  }
  # While the connection is there, nothing stops.
  sleep 2
  [ "$(alive)" = 3 ] || fail "the run stopped with its output's reader still there"
  # The connection drops: the readers of both pipes go.
  kill "$out_reader" "$err_reader"
  for _ in $(seq 1 300); do
    [ "$(alive)" = 0 ] && break
    sleep 0.1
  done
  [ "$(alive)" = 0 ] || {
    # shellcheck disable=SC2086 # a list of pids
    kill $pids 2>/dev/null || true
    fail "still running 30 s after the output's reader went: $(alive) of the script, its helper and its program"
  }
fi

# The processes whose pids the run wrote down in the work folder (the script's own and its
# helpers'), and how many of them are still there (a zombie, ended but not yet reaped, is gone).
run_pids() { cat "$work"/*.pid 2>/dev/null || true; }
alive() {
  local p n=0 stat
  for p in $(run_pids); do
    stat="$(cat "/proc/$p/stat" 2>/dev/null)" || continue
    stat="${stat##*) }"
    [ "${stat%% *}" = Z ] || n=$((n + 1))
  done
  echo "$n"
}
# Kills what a failed check left, then fails.
fail_and_clean() {
  # shellcheck disable=SC2046 # a list of pids
  kill -KILL $(run_pids) 2>/dev/null || true
  fail "$@"
}
# Fails when the run's errors hold a line of bash's own about a process it killed.
no_kill_report() {
  if grep -q ' Killed ' "$work/err.txt"; then
    fail_and_clean "$1: bash reported a killed process: $(grep ' Killed ' "$work/err.txt")"
  fi
}
# The clock's milliseconds.
clock_ms() {
  local t="${EPOCHREALTIME//[!0-9]/}"
  echo $((10#$t / 1000))
}
# Waits up to `1` milliseconds by the clock for every process of the run to be gone; prints the
# milliseconds taken.
wait_gone() {
  local t0
  t0="$(clock_ms)"
  while [ "$(alive)" != 0 ] && [ $(($(clock_ms) - t0)) -lt "$1" ]; do sleep 0.1; done
  echo $(($(clock_ms) - t0))
}
# What the script's stop may take by its own bounds, in milliseconds: each helper is given its
# time to end (`1`..., in tenths of a second, as the script gives them) and up to two seconds
# after its kill. The tests wait three times as long: the limit guards against a stop that waits
# for a helper without end (the stand-ins would run for minutes), not against a busy machine,
# where each of the stop's looks takes longer.
stop_bounds_ms() {
  local tenths sum=0
  for tenths in "$@"; do sum=$((sum + tenths + 20)); done
  echo $((sum * 100))
}

# A run in a session of its own, without a terminal, its output in files: a helper that ignores
# its stop signal (given `1` tenths of a second to end; empty: the script's default; none: no
# such helper; saver: a helper that, as the local exchange, takes a second to write its state
# once asked to end, and writes "saved" in the work folder's saver.ended then), the VNC server's
# stand-in and the program, each writing its pid down, `2` processes with the script. The run
# takes a Ctrl-C (SIGINT), as one started in a terminal does.
start_run() {
  rm -f "$work"/*.pid "$work/err.txt" "$work/saver.ended"
  cat >"$work/run-shape.sh" <<'EOF'
source "$1"
source "$2/slow-deaths.sh"
PATH="$2/bin:$PATH"
end_with_session
if [ "$3" = saver ]; then
  python3 -c '
import os, signal, sys, time
def ended(_sig, _frame):
    time.sleep(1)
    with open(sys.argv[1] + "/saver.ended", "w") as f:
        f.write("saved")
    sys.exit(0)
signal.signal(signal.SIGTERM, ended)
with open(sys.argv[1] + "/saver.pid", "w") as f:
    f.write("%d\n" % os.getpid())
while True:
    time.sleep(60)
' "$2" &
  helpers+=($!)
elif [ "$3" != none ]; then
  sh -c 'trap "" TERM; echo $$ > "$1"; exec sleep 300' _ "$2/stubborn.pid" &
  helpers+=($!)
  if [ -n "$3" ]; then stop_tenths[$!]="$3"; fi
fi
start_vnc_server "$2/vnc" 1
run_helper sh -c 'echo $$ > "$1"; exec sleep 300' _ "$2/program.pid"
exit "$status"
EOF
  # A background job ignores SIGINT: python gives it back.
  # shellcheck disable=SC2016 # expanded by the inner shell
  STUB_PIDS="$work" STUB_PORT=5901 python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp("bash", sys.argv[1:])
' bash -c 'echo $$ > "$1/script.pid"; exec bash "$1/run-shape.sh" "$2" "$1" "$3"' \
    _ "$work" "$run" "$1" >"$work/out.txt" 2>"$work/err.txt" </dev/null &
  for _ in $(seq 1 300); do
    [ -s "$work/program.pid" ] && break
    sleep 0.1
  done
  [ -s "$work/program.pid" ] || fail_and_clean "the run did not start its program"
  [ "$(alive)" = "$2" ] || fail_and_clean "the run has $(alive) processes, not $2"
}

if [ "$part" = stop ]; then
  # ---- A helper and the VNC server that ignore their stop signal: each is killed after its
  # bound (the helper's five seconds, the VNC server's one), and nothing is left.
  export STUB_STUBBORN=1
  start_run "" 4
  bounds="$(stop_bounds_ms 50 10 50)"  # the helper's and the program's five seconds, the VNC server's one
  kill -TERM "$(cat "$work/script.pid")"
  took="$(wait_gone $((3 * bounds)))"
  [ "$(alive)" = 0 ] ||
    fail_and_clean "still running $took ms after the stop began (its bounds: $bounds ms): $(alive) of the script and its helpers"
  no_kill_report "the stop"

  # ---- A second Ctrl-C or stop signal during the stop (begun by a hang-up) ends it at once,
  # where the stop would still wait a minute for a helper.
  for second in INT TERM; do
    start_run 600 4
    kill -HUP "$(cat "$work/script.pid")"
    sleep 2.5
    [ "$(alive)" -gt 0 ] || fail "the stop did not wait for the helper it gives a minute"
    kill -"$second" "$(cat "$work/script.pid")"
    took="$(wait_gone 30000)"  # half the minute the stop would still give the helper
    [ "$(alive)" = 0 ] ||
      fail_and_clean "still running $took ms after a SIG$second during the stop: $(alive) of the script and its helpers"
  done

  # ---- One hang-up of the terminal: two SIGHUPs a millisecond apart (what a dropped connection
  # brings), and half a second later one more (a watcher's). They stop the run as one: the helper
  # that takes a second to end once asked is given it, and nothing is killed.
  start_run saver 4
  python3 -c '
import os, signal, sys, time
script = int(sys.argv[1])
os.kill(script, signal.SIGHUP)
time.sleep(0.001)
os.kill(script, signal.SIGHUP)
time.sleep(0.5)
try:
    os.kill(script, signal.SIGHUP)
except ProcessLookupError:
    pass
' "$(cat "$work/script.pid")"
  bounds="$(stop_bounds_ms 50 10 50)"  # the helper's, the VNC server's and the program's
  took="$(wait_gone $((3 * bounds)))"
  [ "$(alive)" = 0 ] ||
    fail_and_clean "still running $took ms after the hang-up (the stop's bounds: $bounds ms): $(alive) of the script and its helpers"
  [ "$(cat "$work/saver.ended" 2>/dev/null)" = saved ] ||
    fail "the hang-up killed the helper that was writing its state ($took ms after the hang-up)"
  no_kill_report "the hang-up"
fi

if [ "$part" = vital ]; then
  # ---- The VNC server ends while the program runs: the script says so and stops the rest.
  start_run none 3
  kill -KILL "$(cat "$work/x11vnc.pid")"
  wait_gone 60000 >/dev/null
  [ "$(alive)" = 0 ] || fail_and_clean "still running 60 s after the VNC server ended: $(alive) of the script and its program"
  grep -q "the VNC server (x11vnc.* ended" "$work/err.txt" ||
    fail "the script did not say that the VNC server ended: $(cat "$work/err.txt")"
fi

if [ "$part" = interrupt ]; then
  # ---- A Ctrl-C reaches the script's process group (the terminal's foreground one), while the
  # local exchange's and the VNC server's stand-ins are stopped (SIGSTOP: they end only when
  # killed), and a watcher ends with the same Ctrl-C. The watcher's end races with the stop: tried
  # a few times. (A script in a terminal takes Ctrl-C; one started in the background, as this one
  # is, would ignore it: python gives it back.)
  # The virtual screen's stand-in, started as the script starts the screen: as Xvfb does, it ends
  # at a SIGINT as at a SIGTERM, whatever it was started with, and writes down which signal ended
  # it and whether the program still ran. The Ctrl-C must not reach it: the stop ends it, after
  # the program.
  cat >"$work/bin/screen" <<'EOF'
#!/usr/bin/env python3
import os, signal, sys, time
work = os.environ["STUB_PIDS"]
def ended(sig, _frame):
    program = "gone"
    try:
        with open(work + "/program.pid") as f:
            stat = open("/proc/%s/stat" % f.read().strip()).read()
        if stat.rsplit(") ", 1)[1].split()[0] != "Z":
            program = "running"
    except (OSError, IndexError):
        pass
    with open(work + "/screen.ended", "w") as f:
        f.write("%s, the program %s\n" % (signal.Signals(sig).name, program))
    sys.exit(0)
signal.signal(signal.SIGINT, ended)
signal.signal(signal.SIGTERM, ended)
with open(work + "/screen.pid", "w") as f:
    f.write(str(os.getpid()))
while True:
    time.sleep(60)
EOF
  chmod +x "$work/bin/screen"
  cat >"$work/interrupt-shape.sh" <<'EOF'
source "$1"
source "$2/slow-deaths.sh"
PATH="$2/bin:$PATH"
end_with_session
(
  trap - EXIT HUP INT TERM
  while :; do sleep 1; done
) </dev/null >/dev/null 2>&1 &
watchers+=($!)
sh -c 'echo $$ > "$1"; exec sleep 300' _ "$2/exchange.pid" &
helpers+=($!)
stop_tenths[$!]=2
start_helper screen
start_vnc_server "$2/vnc" 1
run_helper sh -c 'echo $$ > "$1"; exec sleep 300' _ "$2/program.pid"
exit "$status"
EOF
  # The local exchange's two tenths, the screen's five seconds, the VNC server's one, the program's five.
  bounds="$(stop_bounds_ms 2 50 10 50)"
  for try in 1 2 3 4; do
    rm -f "$work"/*.pid "$work/screen.ended"
    # shellcheck disable=SC2016 # expanded by the inner shell
    STUB_PIDS="$work" STUB_PORT=5901 python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp("bash", sys.argv[1:])
' bash -c 'echo $$ > "$1/script.pid"; exec bash "$1/interrupt-shape.sh" "$2" "$1"' _ "$work" "$run" \
      >"$work/out.txt" 2>"$work/err.txt" </dev/null &
    for _ in $(seq 1 300); do
      [ -s "$work/program.pid" ] && [ -s "$work/x11vnc.pid" ] && [ -s "$work/screen.pid" ] && break
      sleep 0.1
    done
    [ -s "$work/program.pid" ] || fail_and_clean "try $try: the run did not start its program"
    kill -STOP "$(cat "$work/exchange.pid")" "$(cat "$work/x11vnc.pid")"
    sleep 0.3
    kill -INT -- "-$(cat "$work/script.pid")"
    took="$(wait_gone $((3 * bounds)))"
    [ "$(alive)" = 0 ] ||
      fail_and_clean "try $try: still running $took ms after one Ctrl-C (the stop's bounds: $bounds ms): $(alive) of the script and its helpers"
    no_kill_report "try $try"
    ended="$(cat "$work/screen.ended" 2>/dev/null || true)"
    [ "$ended" = "SIGTERM, the program gone" ] ||
      fail "try $try: the screen's stand-in ended by '$ended' (expected: by the stop's SIGTERM, the program gone)"
  done
fi

rm -rf "$work"
echo "ok"

