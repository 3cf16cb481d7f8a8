#!/usr/bin/env bash
# Starts the real program on a virtual X display with the default platform
# plugin, waits for its window, asks it to end (SIGTERM, which closes the
# window as its close box would) and checks that it ended cleanly, printed
# nothing alarming and gave the virtual printer back (its state file written).
# Given printer-sim, and with xdotool there to press keys, it then prints a
# report on a network printer, and ends the program with SIGTERM while a
# report waits on a printer that answers no counter request: the program
# must end after the read in flight, without printing, not half a minute on.
# Usage: smoke_odomira.sh PROGRAM [PRINTER_SIM]. Exits 77 (skipped) without
# xvfb-run.
set -euo pipefail

readonly skipped=77
readonly polls=100 # of 0.1 s each, for the exit and for a report to print
# A window under AddressSanitizer, beside a whole suite run in parallel, can
# take several seconds to map; only a window that never comes is a failure.
readonly window_polls=400

if [ "${1:-}" != --on-display ]; then
    program=${1:?usage: smoke_odomira.sh PROGRAM [PRINTER_SIM]}
    sim=${2:-}
    if ! command -v xvfb-run >/dev/null; then
        echo "smoke: xvfb-run is not installed; skipped"
        exit $skipped
    fi
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -m 700 "$work/runtime"
    printf '[Printer1]\nlink = "virtual:?state=%s/counters.ini"\n' "$work" >"$work/devices.ini"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    # Under AddressSanitizer: libxkbcommon-x11, which only a real X server
    # brings in, hands strndup() strings that strict string checks reject.
    # The offscreen suites keep those checks on for the project's own code.
    [ -z "${ASAN_OPTIONS:-}" ] || export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
    # Its D-Bus client (libdbus) keeps a buffer to the end; leak checks stay on
    # for everything else.
    if [ -n "${LSAN_OPTIONS:-}" ]; then
        suppressions=$(sed -nE 's/(^|.*:)suppressions=([^:]*).*/\2/p' <<<"$LSAN_OPTIONS")
        { [ -z "$suppressions" ] || cat "$suppressions"; echo "leak:libdbus-1.so"; } >"$work/lsan.supp"
        export LSAN_OPTIONS="$LSAN_OPTIONS:suppressions=$work/lsan.supp"
    fi
    export ODOMIRA_DEVICES="$work/devices.ini" XDG_RUNTIME_DIR="$work/runtime"
    xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-display "$program" "$work" "$sim"
    exit
fi

program=$2
work=$3
sim=${4:-}
sim_pid=
"$program" 2>"$work/stderr" &
pid=$!

fail() {
    echo "smoke: $*"
    kill -KILL "$pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || kill -KILL "$sim_pid" 2>/dev/null || true
    echo "smoke: the program's standard error:"
    cat "$work/stderr"
    exit 1
}

windows() { xwininfo -root -tree 2>/dev/null || true; }

if command -v xwininfo >/dev/null; then
    for ((i = 0; i < window_polls; i++)); do
        kill -0 "$pid" 2>/dev/null || fail "the program ended before its window showed"
        tree=$(windows)
        grep -q '"Printer Error"' <<<"$tree" && fail "start-up showed a Printer Error box"
        grep -q '"Odomira"' <<<"$tree" && break
        sleep 0.1
    done
    [ "$i" -lt "$window_polls" ] || fail "no window titled Odomira within $((window_polls / 10)) s"
else
    echo "smoke: xwininfo (x11-utils) is missing; only checking that the program stays up"
    sleep 2
    kill -0 "$pid" 2>/dev/null || fail "the program ended within 2 s"
fi

# Ends the program with SIGTERM; fails unless it exits with 0 within the polls.
end_program() {
    kill -TERM "$pid"
    for ((i = 0; i < polls; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ "$i" -lt "$polls" ] || fail "still running $((polls / 10)) s after SIGTERM"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
}
end_program
if grep -iE 'error|fail|cannot|could not|abort|segmentation|sanitizer' "$work/stderr"; then
    fail "the program reported trouble"
fi
[ -s "$work/counters.ini" ] || fail "the virtual printer's state was not saved: printer not given back?"
echo "smoke: the window showed and the program ended cleanly"

if [ -z "$sim" ] || ! command -v xdotool >/dev/null || ! command -v xwininfo >/dev/null; then
    echo "smoke: no printer-sim or no xdotool; the report checks are skipped"
    exit 0
fi

# printer-sim with the given options; a device file whose printer1 it is.
start_sim() {
    "$sim" --port 0 --no-seed "$@" >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    local port=
    for ((i = 0; i < polls; i++)); do
        sleep 0.1
        port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")
        [ -z "$port" ] || break
    done
    [ -n "$port" ] || fail "printer-sim did not listen"
    printf '[Printer1]\nlink = socket://127.0.0.1:%s\n' "$port" >"$ODOMIRA_DEVICES"
}

stop_sim() {
    kill -TERM "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=
}

# The window opens with the focus on "Veiw Counter Data"; "Print Counter
# Data" is the last of the tab order, seven steps on.
start_and_press_print() {
    "$program" 2>"$work/stderr" &
    pid=$!
    local window=
    for ((i = 0; i < window_polls; i++)); do
        kill -0 "$pid" 2>/dev/null || fail "the program ended before its window showed"
        sleep 0.1
        window=$(xdotool search --onlyvisible --name '^Odomira$' 2>/dev/null | head -1 || true)
        [ -z "$window" ] || break
    done
    [ -n "$window" ] || fail "no window titled Odomira within $((window_polls / 10)) s"
    xdotool windowfocus --sync "$window"
    xdotool key --delay 50 Tab Tab Tab Tab Tab Tab Tab space
}

export ODOMIRA_DEVICES="$work/network.ini"
start_sim
start_and_press_print
for ((i = 0; i < polls; i++)); do
    grep -q 'Non-Resettable Counters' "$work/sim.out" && break
    sleep 0.1
done
[ "$i" -lt "$polls" ] || fail "no report printed within $((polls / 10)) s of pressing Print"
end_program
stop_sim

# Each of the report's reads waits out the 2 s time-out before anything prints:
# the printer answers neither counters nor 1D 72.
start_sim --fault silent
start_and_press_print
sleep 0.5
end_program
stop_sim
if grep -q 'Counters' "$work/sim.out"; then
    fail "the report cut short by SIGTERM still printed"
fi
echo "smoke: a report printed; SIGTERM during a report on a silent printer ended it at once"
