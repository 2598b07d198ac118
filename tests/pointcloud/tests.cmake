lq_add_test_dir(pointcloud lq_pointcloud)
if(TARGET test_pointcloud)
  # Built outside bin/ so that no other program finds it beside itself; the
  # tests copy it where they want it to be found.
  add_executable(fake_laszip ${CMAKE_CURRENT_SOURCE_DIR}/pointcloud/fake_laszip/fake_laszip.cpp)
  set_target_properties(fake_laszip PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/pointcloud)
  add_dependencies(test_pointcloud fake_laszip)
  target_compile_definitions(test_pointcloud PRIVATE LQ_FAKE_LASZIP="$<TARGET_FILE:fake_laszip>")
endif()
if(TARGET test_pointcloud AND TARGET lq_runner)
  target_link_libraries(test_pointcloud PRIVATE lq_runner)
endif()
