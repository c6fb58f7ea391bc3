#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test; then the remote UI's core
# tests and the local UI's threaded tests again under ThreadSanitizer.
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
(cd build/test && ctest --output-on-failure -j "$jobs" "$@")

# The remote UI's session hands channels, sockets and payloads between its
# threads, and a race there shows under no other sanitizer: its core tests run
# again in a ThreadSanitizer build of their own, which builds their targets
# alone. So do the dispatcher's and the status manager's, which hand every
# call and callback to another thread, and the local UI's, whose controller is
# called from the key dispatcher's, the status, the reboot and the
# power-saving timer threads while its own thread runs the screens, and whose
# remote-setup flow is read from other threads while that thread changes it
# (the settings and information screens' tests). So do the rendering
# service's: its input dispatcher calls the listeners on its own thread
# while other threads add and remove them, hold them or detach it, and hands
# each key's statuses to the status thread (its build adds only those test
# files over the service the local UI's has built, its run half a minute).
# The media renderer's stack test runs here too: a renderer is deleted on the
# client's thread while the stack's thread may still be serving its
# description, and only this sanitizer sees the stack reach a renderer half
# destroyed (its build adds the renderer's library, its run a few seconds).
# Each binary runs whole, so tests added to it run here too; any report
# fails the run, and only cmake/tsan.supp's known foreign races are
# suppressed.
tsan_tests=(rui_core_test rui_session_test rui_pairing_fuzz_seeds_test
            kzcommon_events_test statuslink_test mediarenderer_stream_services_stack_test
            pavolui_test pavolui_controller_test pavolui_luikeys_test pavolui_settings_test pavolui_hdtv_test
            pavolui_settings_info_test pavo_rendering_test)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVO_TSAN=ON -DPAVO_TESTS=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
export TSAN_OPTIONS="halt_on_error=1 suppressions=$top/cmake/tsan.supp"
for t in "${tsan_tests[@]}"; do
    echo "ThreadSanitizer: $t"
    build/tsan/bin/"$t" --gtest_brief=1
done

# The box's programs together under ThreadSanitizer, on the paths a user
# takes first: the demo's keys, Power to standby and back with keys during
# both ways, and the stop (scripts/boxtsan.sh alone runs the whole session).
bash scripts/boxtsan.sh --short
