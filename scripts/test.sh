#!/usr/bin/env bash
# Installs what is missing, builds Odomira and its tests, and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
echo "odomira: running the tests"
ctest --test-dir "${ODOMIRA_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
