#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UBSan in build-asan and
# runs it; any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
export ODOMIRA_BUILD_DIR=build-asan
scripts/build.sh -DODOMIRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
