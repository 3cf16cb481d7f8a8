#!/usr/bin/env bash
# Starts the real program on a virtual X display with the default platform
# plugin, waits for its window, asks it to end (SIGTERM, which closes the
# window as its close box would) and checks that it ended cleanly, printed
# nothing alarming and gave the virtual printer back (its state file written).
# Usage: smoke_odomira.sh PROGRAM. Exits 77 (skipped) without xvfb-run.
set -euo pipefail

readonly skipped=77
readonly polls=100 # of 0.1 s each, for the window to appear and for the exit

if [ "${1:-}" != --on-display ]; then
    program=${1:?usage: smoke_odomira.sh PROGRAM}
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
    xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-display "$program" "$work"
    exit
fi

program=$2
work=$3
"$program" 2>"$work/stderr" &
pid=$!

fail() {
    echo "smoke: $*"
    kill -KILL "$pid" 2>/dev/null || true
    echo "smoke: the program's standard error:"
    cat "$work/stderr"
    exit 1
}

windows() { xwininfo -root -tree 2>/dev/null || true; }

if command -v xwininfo >/dev/null; then
    for ((i = 0; i < polls; i++)); do
        kill -0 "$pid" 2>/dev/null || fail "the program ended before its window showed"
        tree=$(windows)
        grep -q '"Printer Error"' <<<"$tree" && fail "start-up showed a Printer Error box"
        grep -q '"Odomira"' <<<"$tree" && break
        sleep 0.1
    done
    [ "$i" -lt "$polls" ] || fail "no window titled Odomira within $((polls / 10)) s"
else
    echo "smoke: xwininfo (x11-utils) is missing; only checking that the program stays up"
    sleep 2
    kill -0 "$pid" 2>/dev/null || fail "the program ended within 2 s"
fi

kill -TERM "$pid"
for ((i = 0; i < polls; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
[ "$i" -lt "$polls" ] || fail "still running $((polls / 10)) s after SIGTERM"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"

if grep -iE 'error|fail|cannot|could not|abort|segmentation|sanitizer' "$work/stderr"; then
    fail "the program reported trouble"
fi
[ -s "$work/counters.ini" ] || fail "the virtual printer's state was not saved: printer not given back?"
echo "smoke: the window showed and the program ended cleanly"
