#!/usr/bin/env bash
# Installs what is missing, builds Odomira and starts it. Unless the user has a
# device file already, it writes one whose printer1 is the built-in virtual
# printer, with its counters kept in the user's data folder between runs and
# each receipt it prints drawn as a PNG in the receipts folder beside them.
set -euo pipefail
cd "$(dirname "$0")/.."

# Prints why the Qt platform the window would use has no display here, and
# fails; succeeds when it has one. QT_QPA_PLATFORM may list platforms
# (wayland;xcb) that Qt tries in turn, each with options after a ':'; a
# platform that needs no display (offscreen, minimal, vnc, eglfs, linuxfb) is
# left to Qt. Unset, the window takes X or Wayland, whichever is there.
display_problem() {
    local platforms="${QT_QPA_PLATFORM:-}" platform
    if [ -z "$platforms" ]; then
        [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
        echo "there is no display here (DISPLAY and WAYLAND_DISPLAY are unset)"
        return 1
    fi
    local IFS=';'
    for platform in $platforms; do
        case "${platform%%:*}" in
        xcb) [ -n "${DISPLAY:-}" ] && return 0 ;;
        wayland | wayland-egl) [ -n "${WAYLAND_DISPLAY:-}" ] && return 0 ;;
        "") ;;
        *) return 0 ;;
        esac
    done
    echo "QT_QPA_PLATFORM is $platforms, but there is no display for it here (xcb needs DISPLAY, wayland WAYLAND_DISPLAY)"
    return 1
}

# Before anything is installed, built or written: without a display the
# window could only abort.
if ! problem="$(display_problem)"; then
    echo "odomira: $problem." >&2
    echo "odomira: on a machine without one, run it on a virtual display: xvfb-run scripts/run.sh" >&2
    exit 1
fi

scripts/install-deps.sh
scripts/build.sh
program="${ODOMIRA_BUILD_DIR:-build}/ui/odomira"
if [ ! -x "$program" ]; then
    echo "odomira: the window is not built yet; only the libraries and tests exist" >&2
    exit 1
fi

# Where the program looks first: $ODOMIRA_DEVICES, else the user's configuration folder.
devices="${ODOMIRA_DEVICES:-${XDG_CONFIG_HOME:-$HOME/.config}/odomira/devices.ini}"
state_dir="${XDG_DATA_HOME:-$HOME/.local/share}/odomira"
demo_link="virtual:?state=$state_dir/virtual-printer.ini&receipts=$state_dir/receipts"
if [ -e "$devices" ]; then
    # A demo file from before receipt pictures gets them; any other link stays as the user set it.
    old_link="link = \"virtual:?state=$state_dir/virtual-printer.ini\""
    if grep -q "^[#;] Written by Odomira's scripts/run.sh" "$devices" && grep -qxF "$old_link" "$devices"; then
        tmp="$(mktemp "$devices.XXXXXX")"
        while IFS= read -r line; do
            if [ "$line" = "$old_link" ]; then printf 'link = "%s"\n' "$demo_link"; else printf '%s\n' "$line"; fi
        done <"$devices" >"$tmp"
        mv "$tmp" "$devices"
        echo "odomira: $devices now also writes receipt pictures to $state_dir/receipts"
    fi
    echo "odomira: printer1 as set up in $devices"
else
    mkdir -p "$(dirname "$devices")" "$state_dir"
    cat >"$devices" <<EOF
; Written by Odomira's scripts/run.sh. printer1 is the built-in virtual
; printer; its counters are kept in the state file between runs, and each
; receipt it prints is drawn as a PNG in the receipts folder.
; For a real printer, change the link, for example
;   link = socket://printer.example:9100
;   link = serial:/dev/ttyUSB0?baud=38400+flow=hard
;   link = file:/dev/usb/lp0
; (README.md, "Device configuration", lists every key).
[Printer1]
link = "$demo_link"
EOF
    echo "odomira: wrote $devices: printer1 is the virtual printer, counters in $state_dir"
    echo "odomira: printed receipts appear as pictures in $state_dir/receipts"
    echo "odomira: to use a real printer, set the link in that file (README.md, \"Device configuration\")"
fi

export ODOMIRA_DEVICES="$devices"
exec "$program"
