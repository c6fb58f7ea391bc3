#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$top"

bash scripts/deps.sh

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVO_SANITIZE=ON -DPAVO_TESTS=ON >/dev/null
cmake --build build/test -j "$jobs"

# Debian 12's sanitizer runtime misreads a dynamic TLS block that malloc
# happens to place 16 bytes into a page as one with an old glibc header, and
# the leak check then dies scanning a wild range ("Tracer caught signal 11").
# Fixed in later runtimes; until then the interception stays off.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build/test
ctest --output-on-failure -j "$jobs" "$@"
