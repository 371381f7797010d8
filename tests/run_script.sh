#!/usr/bin/env bash
# scripts/run's own parts, with stand-ins for the VNC server, the local exchange and the program
# (no display, no build):
#  - a later run, with the output files of the runs before it in place (and a helper of one that
#    still runs and writes to them), reads the VNC server's port and the local exchange's address
#    that its own helpers print, never an earlier run's;
#  - started with its output a pipe and no terminal (ssh host './scripts/run --vnc'), it stops
#    what it started when the pipe's reader goes (the connection drops), and not before.
#   run_script.sh answers|pipe <scripts/run> <work folder, emptied first>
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
cat >"$work/bin/x11vnc" <<'EOF'
#!/bin/sh
echo "x11vnc starting" >&2
sleep 0.2
echo "PORT=$STUB_PORT"
exec sleep 30
EOF
cat >"$work/build/tarvolen-exchange" <<'EOF'
#!/bin/sh
sleep 0.2
echo "tarvolen-exchange listening on http://127.0.0.1:$STUB_PORT (state $4)"
echo "tarvolen-exchange: practice account demo / demo"
exec sleep 30
EOF
chmod +x "$work/bin/x11vnc" "$work/build/tarvolen-exchange"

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

rm -rf "$work"
echo "ok"
