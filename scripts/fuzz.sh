#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) in build-fuzz and runs each
# one for the given seconds on a fresh copy of its seed corpus, kept in the
# build directory so that the repository is never written. Any finding (crash,
# sanitizer report, broken property, leak, time-out) fails the run; the input
# that caused it is left in build-fuzz/fuzz-work/<target>/findings/.
# Usage: scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/fuzz.sh [seconds per target]" >&2
    exit 2
fi

build_dir=build-fuzz
# A cache made with another compiler cannot be switched to clang in place.
if [ -f "$build_dir/CMakeCache.txt" ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build_dir/CMakeCache.txt"; then
    rm -rf "$build_dir"
fi
echo "fuzz: building in $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DODOMIRA_BUILD_FUZZ=ON -DODOMIRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target fuzzers

manifest=$build_dir/fuzz/fuzzers.txt
if [ ! -s "$manifest" ]; then
    echo "fuzz: no fuzz targets listed in $manifest" >&2
    exit 1
fi

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
while IFS=$'\t' read -r name program seeds; do
    work=$build_dir/fuzz-work/$name
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    if [ -d "$seeds" ]; then
        cp -R "$seeds/." "$work/corpus/"
    fi
    echo "fuzz: $name for ${seconds}s"
    if "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" \
        >"$work/log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
        echo "fuzz: $name passed, ${runs:-?} runs, corpus of $(ls "$work/corpus" | wc -l) inputs"
    else
        failed+=("$name")
        echo "fuzz: $name FAILED; log in $work/log, inputs in $work/findings/" >&2
        tail -n 40 "$work/log" >&2
    fi
done <"$manifest"

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: all targets passed"
