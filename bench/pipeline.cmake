# Desktop pipeline timings (included from bench/CMakeLists.txt).
find_package(JPEG REQUIRED)
add_executable(pipeline_bench ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp)
target_link_libraries(pipeline_bench PRIVATE ostrel_pipeline JPEG::JPEG)
target_compile_definitions(pipeline_bench PRIVATE OSTREL_BENCH_DATA="${CMAKE_SOURCE_DIR}/tests/data")
