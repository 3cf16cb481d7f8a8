#!/usr/bin/env bash
# Installs the packages that scripts/package.sh built, first odomira-cli alone
# as on a headless exporter host, then odomira; runs the installed programs
# from /usr (printer-sim's help, one counter read and one receipt picture,
# odomira-cli's read), checks the exporter's unit (systemd-analyze verify) and
# runs its ExecStart line as the odomira user against /etc/odomira/devices.ini
# and scrapes it; then purges both and checks that nothing of theirs is left
# (the odomira user may stay, as Debian policy allows). The packages are
# purged also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ODOMIRA_PACKAGE_DIR:-build-package}
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=("sudo")
as_root() { "${sudo_cmd[@]}" "$@"; }
apt_get() { DEBIAN_FRONTEND=noninteractive as_root apt-get -y -qq "$@" >/dev/null; }
fail() { echo "package: $*" >&2; exit 1; }

cli_deb=$(realpath "$build_dir"/odomira-cli_*_amd64.deb)
window_deb=$(realpath "$build_dir"/odomira_*_amd64.deb)
unit=/lib/systemd/system/odomira-exporter.service
work=$(mktemp -d)
sim_pid=
serve_pid=
cleanup() {
    [ -z "$serve_pid" ] || kill -TERM "$serve_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || kill -TERM "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    echo "package: purging odomira and odomira-cli"
    apt_get purge odomira odomira-cli 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A headless host: the command line and the exporter need no Qt GUI library.
depends=$(dpkg-deb -f "$cli_deb" Depends)
if grep -Eq 'libqt6(gui|widgets|opengl)|qpa-plugins' <<<"$depends"; then
    fail "odomira-cli depends on a GUI library: $depends"
fi
echo "package: installing $cli_deb alone"
apt_get install --no-install-recommends "$cli_deb"
getent passwd odomira >/dev/null || fail "installing odomira-cli made no odomira user"
echo "package: installing $window_deb"
apt_get install --no-install-recommends "$window_deb"

/usr/bin/printer-sim --help >/dev/null
echo "package: printer-sim --help works"

/usr/bin/printer-sim --port 0 --receipts "$work/receipts" >"$work/out" 2>"$work/err" &
sim_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "printer-sim did not listen: $(cat "$work/err")"

# Roll printed characters (41): 1D 67 32 00 29 00, answered 5F digits 00.
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '\x1d\x67\x32\x00\x29\x00' >&3
IFS= read -r -d '' -t 5 reply <&3 || fail "no counter reply"
[[ "$reply" =~ ^_[0-9]{1,10}$ ]] || fail "bad counter reply '$reply'"
echo "package: counter 41 reads ${reply#_}"

printf 'Installed\n\x1d\x56\x41\x00' >&3
exec 3>&-
for _ in $(seq 100); do
    compgen -G "$work/receipts/receipt-*.png" >/dev/null && break
    sleep 0.1
done
compgen -G "$work/receipts/receipt-*.png" >/dev/null \
    || fail "no receipt picture: $(cat "$work/err")"
echo "package: receipt picture $(basename "$work"/receipts/receipt-*.png)"

printf '[Printer1]\nlink = socket://127.0.0.1:%s\n' "$port" >"$work/devices.ini"
/usr/bin/odomira-cli --devices "$work/devices.ini" read printer1 --format csv >"$work/read.csv"
grep -q '^Printer1,ok,' "$work/read.csv" || fail "odomira-cli read gave: $(cat "$work/read.csv")"
echo "package: odomira-cli read printer1 works"

# The exporter's unit, as systemd reads it, where systemd is there.
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify $unit failed"
    echo "package: systemd-analyze verify $unit passes"
else
    echo "package: no systemd-analyze here; the unit's ExecStart run below is the check"
fi

# Its ExecStart line as its user with its groups and options file, on the
# device file it ships, given one printer.
for file in /etc/default/odomira-exporter /etc/odomira/devices.ini; do
    dpkg-query -W -f='${Conffiles}\n' odomira-cli | grep -q " $file " \
        || fail "$file is not a conffile"
done
printf '[Till1]\nlink = socket://127.0.0.1:%s\n' "$port" | as_root tee -a /etc/odomira/devices.ini >/dev/null
as_root sed -i 's/^ARGS=.*/ARGS="--listen 127.0.0.1:0 --log-level debug"/' /etc/default/odomira-exporter
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
groups=$(sed -n 's/^SupplementaryGroups=//p' "$unit" | tr ' ' ',')
# setpriv changes user and execs in place, so that signals reach serve itself.
(
    set -a
    . /etc/default/odomira-exporter
    set +a
    cd /
    exec "${sudo_cmd[@]}" setpriv --reuid=odomira --regid=odomira --groups="$groups" \
        --inh-caps=-all -- sh -c "exec $exec_start"
) >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
serve_port=
for _ in $(seq 100); do
    serve_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/serve.out")
    [ -n "$serve_port" ] && break
    sleep 0.1
done
[ -n "$serve_port" ] || fail "the unit's ExecStart did not listen: $(cat "$work/serve.err")"
scrape() { curl -s --max-time 30 "http://127.0.0.1:$serve_port/metrics"; }
scrape | grep -q '^odomira_printer_up{printer="Till1"} 1$' \
    || fail "a scrape of the exporter gave: $(scrape | head -5); log: $(cat "$work/serve.err")"
kill -HUP "$serve_pid"
sleep 0.5
scrape | grep -q '^odomira_printer_up{printer="Till1"} 1$' || fail "the exporter ended on SIGHUP"
kill -TERM "$serve_pid"
wait "$serve_pid" || fail "the exporter did not end cleanly on SIGTERM: $(cat "$work/serve.err")"
serve_pid=
echo "package: the unit's ExecStart runs as odomira and is scraped"

kill -TERM "$sim_pid"
wait "$sim_pid"
sim_pid=
echo "package: installed programs work"

# Purged, nothing of theirs is left.
owned=$( (dpkg-deb -c "$cli_deb"; dpkg-deb -c "$window_deb") | awk '{print substr($6, 2)}')
apt_get purge odomira odomira-cli
left=()
while read -r path; do
    case "$path" in
        */) [[ "$path" =~ odomira ]] && [ -d "$path" ] && left+=("$path") ;;
        *) [ -e "$path" ] && left+=("$path") ;;
    esac
done <<<"$owned"
[ -e /var/lib/odomira ] && left+=(/var/lib/odomira)
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "package: purged, nothing of odomira or odomira-cli is left"
