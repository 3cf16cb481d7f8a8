#!/usr/bin/env bash
# Configures and builds Odomira in build/ (or $ODOMIRA_BUILD_DIR); safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ODOMIRA_BUILD_DIR:-build}
echo "odomira: building in $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir"
