#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in build-bench/ (optimised)
# and runs every one; each figure is a ratio to a limit measured in the same
# run. Prints the machine and one line per figure. Exits 1 when a goal is
# missed. Extra arguments go to bench_report (e.g. --benchmark_filter=a_).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh libbenchmark-dev libxcb1-dev
build_dir=build-bench
echo "odomira: building the benchmarks in $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DODOMIRA_BUILD_BENCH=ON -DODOMIRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target bench_report bench_startup bench_window_latency bench_cli \
    bench_setup bench_serve bench_probe bench_history

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
     "$(free -h | awk '/^Mem:/ {print $2}') memory"
status=0
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
run() {
    echo "odomira: running $*"
    "$@" | tee -a "$figures" || status=1
}
run "$build_dir/bench/bench_report" --benchmark_color=false "$@"
run "$build_dir/bench/bench_cli"
run "$build_dir/bench/bench_setup"
run "$build_dir/bench/bench_serve"
run "$build_dir/bench/bench_probe"
run "$build_dir/bench/bench_history"
# "Window shown" is an X map event, so the start-up figures want an X server;
# the window's timer delay is taken on one too, where it paints for real.
on_display() {
    if [ -n "${DISPLAY:-}" ]; then
        run "$@"
    else
        run xvfb-run -a -s "-screen 0 1024x768x24" "$@"
    fi
}
on_display "$build_dir/bench/bench_startup"
on_display "$build_dir/bench/bench_window_latency"

echo
echo "odomira: figures (measured / limit = ratio, goal)"
grep -E '^\([a-n]\)' "$figures"
exit $status
