# The inputs the fuzzers found (tests/fuzz/regressions/<target>/) run through
# the same entry points in the normal suite, and under `make asan`, so a
# mended crash stays mended. Each target's source is compiled with its entry
# renamed, so all of them live in one program.
set(LQ_FUZZ_NAMES las ply text_points dbf shp json gltf b3dm tileset metadata srs_origin exif ply_mesh)
set(srcs ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions_test.cpp)
foreach(n ${LQ_FUZZ_NAMES})
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${n}.cpp)
  list(APPEND srcs ${src})
  set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=lq_fuzz_entry_${n}")
endforeach()
add_executable(test_fuzz ${srcs})
target_link_libraries(test_fuzz PRIVATE lq_test_support GTest::gtest_main lq_pointcloud lq_model_input lq_vector)
gtest_discover_tests(test_fuzz PROPERTIES LABELS fuzz DISCOVERY_TIMEOUT 60)
