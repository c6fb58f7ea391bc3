# pavo_add_test(NAME <name> SOURCES <files...> LIBS <libs...> [LABEL unit|integration])
# One GoogleTest binary; each test case becomes its own ctest entry, discovered
# when ctest runs so that the build never has to execute the binaries.
include(GoogleTest)
find_package(GTest REQUIRED)

# A test's time limit only stops a binary that hangs. ThreadSanitizer runs the
# same work several times slower (a row that stresses threads or draws whole
# screens the most), so its build gives every test three times as long.
set(PAVO_TEST_TIMEOUT 300)
if(PAVO_TSAN)
    set(PAVO_TEST_TIMEOUT 900)
endif()

function(pavo_add_test)
    cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    # Without tests the target still exists (so a folder may set its
    # properties) but is built only on request and never registered.
    if(PAVO_TESTS)
        add_executable(${T_NAME} ${T_SOURCES})
    else()
        add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
    endif()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} pavotest GTest::gtest GTest::gtest_main GTest::gmock
                          Threads::Threads)
    # Test sources are mostly GoogleTest's macros: optimising them costs half
    # their compile time and buys the run nothing, as the code under test
    # comes from its own libraries, optimised as the rest.
    if(PAVO_SANITIZE)
        target_compile_options(${T_NAME} PRIVATE -O0)
    endif()
    if(NOT PAVO_TESTS)
        return()
    endif()
    # The listing runs a sanitized binary; on a loaded machine it takes longer
    # than the default 5 s, and a listing cut short loses every test of its
    # folder from the run. The bound only limits a binary that hangs.
    gtest_discover_tests(${T_NAME}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS ${T_LABEL} TIMEOUT ${PAVO_TEST_TIMEOUT})
endfunction()

# pavo_add_fuzz_entry(NAME <seeds test> FUZZER <fuzzer> SOURCE <entry.cpp> SEEDS <folder>
#                     LIBS <libs...> [INCLUDES <folders...>])
# A libFuzzer entry. Every test build replays its seeds in the test binary
# NAME (its suite named after the entry's source: SsdpFuzzer.cpp gives
# SsdpFuzzerSeeds); a clang build with PAVO_FUZZ=ON also links the entry with
# libFuzzer as FUZZER.
function(pavo_add_fuzz_entry)
    cmake_parse_arguments(F "" "NAME;FUZZER;SOURCE;SEEDS" "LIBS;INCLUDES" ${ARGN})
    if(NOT TARGET pavo_fuzz_seeds)
        add_library(pavo_fuzz_seeds OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tools/testsupport/FuzzSeedsTest.cpp)
        target_link_libraries(pavo_fuzz_seeds PRIVATE GTest::gtest)
        if(PAVO_SANITIZE)
            target_compile_options(pavo_fuzz_seeds PRIVATE -O0)
        endif()
    endif()
    get_filename_component(entry ${F_SOURCE} NAME_WE)
    set(seeds_source ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_seeds.cpp)
    file(CONFIGURE OUTPUT ${seeds_source} CONTENT
        "extern const char kFuzzSeedsSuite[] = \"${entry}Seeds\";\nextern const char kFuzzSeedsFolder[] = \"${F_SEEDS}\";\n")
    pavo_add_test(NAME ${F_NAME} SOURCES ${F_SOURCE} ${seeds_source} LIBS pavo_fuzz_seeds ${F_LIBS})
    target_include_directories(${F_NAME} PRIVATE ${F_INCLUDES})

    if(PAVO_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_executable(${F_FUZZER} ${F_SOURCE})
        target_include_directories(${F_FUZZER} PRIVATE ${F_INCLUDES})
        target_link_libraries(${F_FUZZER} PRIVATE ${F_LIBS} pavotest)
        # The libraries it links were built for coverage with the rest of
        # the tree; the entry adds libFuzzer's main.
        target_compile_options(${F_FUZZER} PRIVATE -fsanitize=fuzzer)
        target_link_options(${F_FUZZER} PRIVATE -fsanitize=fuzzer)
    endif()
endfunction()
