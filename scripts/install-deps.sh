#!/usr/bin/env bash
# Installs the Debian packages that the build needs and are missing; safe to run again.
# Usage: scripts/install-deps.sh [extra package ...]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libgl-dev
          xvfb xauth x11-utils
          # the smoke test presses the window's keys on Xvfb.
          xdotool
          # odomira-cli serve: its HTTP server (TLS through GnuTLS), gzip, bcrypt and
          # its web configuration file (YAML); curl and openssl for its tests.
          libmicrohttpd-dev libgnutls28-dev zlib1g-dev libcrypt-dev libyaml-cpp-dev
          curl openssl
          # promtool and a real Prometheus server for the odomira-cli tests.
          prometheus
          # the reading history (SQLite), its shell for the benchmarks, and faketime
          # for the tests that record readings at other dates.
          libsqlite3-dev sqlite3 faketime
          # serve's fleet page is tested in a real browser, headless.
          chromium
          # the font of the virtual printer's receipt pictures.
          fonts-dejavu-core
          # discover's tests: printers in network namespaces (ip), a port opened
          # as another user (setpriv).
          iproute2 util-linux
          "$@")

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "odomira: all build packages are installed"
    exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "odomira: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
