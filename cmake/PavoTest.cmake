# pavo_add_test(NAME <name> SOURCES <files...> LIBS <libs...> [LABEL unit|integration])
# One GoogleTest binary; each test case becomes its own ctest entry, discovered
# when ctest runs so that the build never has to execute the binaries.
include(GoogleTest)
find_package(GTest REQUIRED)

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
    if(NOT PAVO_TESTS)
        return()
    endif()
    gtest_discover_tests(${T_NAME}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${T_LABEL} TIMEOUT 300)
endfunction()
