#!/usr/bin/env bash
# Installs what is missing, builds every target with ThreadSanitizer in
# build/tsan and runs every test through ctest under it. Any report fails its
# test; only cmake/tsan.supp's known foreign races are suppressed. Arguments
# go to ctest (say -R Session to run a part).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$top"

bash scripts/deps.sh

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVO_TSAN=ON -DPAVO_TESTS=ON >/dev/null
cmake --build build/tsan -j "$jobs"

# Both stacks of a lock-order inversion, so that one report shows the whole
# cycle; the processes a test starts inherit the options.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/cmake/tsan.supp"
(cd build/tsan && ctest --output-on-failure -j "$jobs" "$@")
