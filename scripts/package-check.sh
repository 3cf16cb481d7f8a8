#!/usr/bin/env bash
# Installs the package that scripts/package.sh built, runs the installed
# programs from /usr (printer-sim's help, one counter read and one receipt
# picture, and odomira-cli's read when the package has it), and removes the
# package again, also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ODOMIRA_PACKAGE_DIR:-build-package}
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || kill -TERM "$sim_pid" 2>/dev/null || true
    echo "package: removing odomira"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq odomira >/dev/null
    rm -rf "$work"
}

echo "package: installing $(ls "$build_dir"/odomira_*_amd64.deb)"
(cd "$build_dir" && DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" \
    apt-get install -y -qq --no-install-recommends ./odomira_*_amd64.deb >/dev/null)
trap cleanup EXIT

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
[ -n "$port" ] || { echo "package: printer-sim did not listen: $(cat "$work/err")" >&2; exit 1; }

# Roll printed characters (41): 1D 67 32 00 29 00, answered 5F digits 00.
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '\x1d\x67\x32\x00\x29\x00' >&3
IFS= read -r -d '' -t 5 reply <&3 || { echo "package: no counter reply" >&2; exit 1; }
[[ "$reply" =~ ^_[0-9]{1,10}$ ]] || { echo "package: bad counter reply '$reply'" >&2; exit 1; }
echo "package: counter 41 reads ${reply#_}"

printf 'Installed\n\x1d\x56\x41\x00' >&3
exec 3>&-
for _ in $(seq 100); do
    compgen -G "$work/receipts/receipt-*.png" >/dev/null && break
    sleep 0.1
done
compgen -G "$work/receipts/receipt-*.png" >/dev/null \
    || { echo "package: no receipt picture: $(cat "$work/err")" >&2; exit 1; }
echo "package: receipt picture $(basename "$work"/receipts/receipt-*.png)"

if [ -x /usr/bin/odomira-cli ]; then
    printf '[Printer1]\nlink = socket://127.0.0.1:%s\n' "$port" >"$work/devices.ini"
    /usr/bin/odomira-cli --devices "$work/devices.ini" read printer1 --format csv >"$work/read.csv"
    grep -q '^Printer1,ok,' "$work/read.csv" \
        || { echo "package: odomira-cli read gave: $(cat "$work/read.csv")" >&2; exit 1; }
    echo "package: odomira-cli read printer1 works"
fi

kill -TERM "$sim_pid"
wait "$sim_pid"
sim_pid=
echo "package: installed programs work"
