# Hostile inputs against the promise of bounded work (included from bench/CMakeLists.txt).
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
add_executable(hostile_bench ${CMAKE_CURRENT_LIST_DIR}/hostile_bench.cpp)
target_link_libraries(hostile_bench PRIVATE ostrel_pipeline ostrel_handheld_commands JPEG::JPEG ZLIB::ZLIB)
