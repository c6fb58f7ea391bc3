# A 1280x720 remote-UI "Write" end to end on the simulated box, compressed
# beside zlib's own inflate of the same stream and raw beside a plain
# loopback connection carrying the same bytes, as ratios (needs root: a
# network namespace of its own):
#   cmake --build build/bench --target rui_write_bench && build/bench/bin/rui_write_bench [runs]
# The test build compiles and links it too, without running it: it drives
# the remote-UI module's interfaces the way the application does, so it
# breaks in the build when they change, not at the next benchmark run.
if(TARGET pavo_rui AND TARGET pavolui)
    find_package(ZLIB REQUIRED)
    add_executable(rui_write_bench ${CMAKE_CURRENT_LIST_DIR}/RuiWriteBench.cpp)
    target_link_libraries(rui_write_bench PRIVATE pavo_rui_client pavolui statuslink kzcommon ZLIB::ZLIB
                          Threads::Threads)
    target_compile_definitions(rui_write_bench PRIVATE MODULE_DIR="$<TARGET_FILE_DIR:pavo_rui>")
    add_dependencies(rui_write_bench pavo_rui pavo_wm pavo_rendering kzimage)
endif()
