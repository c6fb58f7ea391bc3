# PAVO_TSAN: the tree built with ThreadSanitizer, for hunting data races in
# the threaded parts (the caption handler's device threads among them). It
# goes into a build folder of its own and is not part of CI:
#
#   cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVO_TSAN=ON
#   cmake --build build/tsan -j3 --target pavocc_test
#   TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/cmake/tsan.supp" ctest --test-dir build/tsan -R ThreeDeviceThreads
#
# Tests that stress threads run longer in it (PAVO_TSAN_BUILD).
option(PAVO_TSAN "Build with ThreadSanitizer (a build folder of its own; not with PAVO_SANITIZE)" OFF)

if(PAVO_TSAN)
    if(PAVO_SANITIZE)
        message(FATAL_ERROR "PAVO_TSAN and PAVO_SANITIZE exclude each other: use a build folder for each")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(PAVO_TSAN_BUILD)
endif()
