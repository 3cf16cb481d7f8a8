#!/usr/bin/env bash
# Installs what is missing, builds Odomira and starts it. Unless the user has a
# device file already, it writes one whose printer1 is the built-in virtual
# printer, with its counters kept in the user's data folder between runs and
# each receipt it prints drawn as a PNG in the receipts folder beside them.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "odomira: there is no display here (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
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
