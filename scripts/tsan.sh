#!/usr/bin/env bash
# Builds the window, the end-to-end, service and command-line tests with
# ThreadSanitizer in build-tsan and runs them; any report fails the run. It is
# GCC's: clang 14's fails a check of its own when Qt starts a process. It
# cannot be combined with AddressSanitizer, hence a build of its own. Qt's
# libraries are not instrumented: scripts/tsan.supp says what that hides.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh libtsan2
build_dir=build-tsan
echo "odomira: building the threaded tests with ThreadSanitizer in $build_dir"
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null

tests=(tst_main_window tst_end_to_end tst_pos_printer tst_links tst_http_server tst_serve)
while read -r name; do
    tests+=("$name")
done < <(ctest --test-dir "$build_dir" -N | sed -n 's/^ *Test *#[0-9]*: \(tst_cli[^ ]*\)$/\1/p')
cmake --build "$build_dir" --target "${tests[@]}"

# QProcess forks a process that has threads, and the child only execs:
# ThreadSanitizer would stop it for that.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/scripts/tsan.supp"
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" -R "$pattern"
