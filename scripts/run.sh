#!/usr/bin/env bash
# Installs what is missing, builds Odomira and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
program="${ODOMIRA_BUILD_DIR:-build}/ui/odomira"
if [ ! -x "$program" ]; then
    echo "odomira: the window is not built yet; only the libraries and tests exist" >&2
    exit 1
fi
exec "$program"
