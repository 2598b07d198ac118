lq_add_test_dir(model lq_model lq_runner)
if(TARGET test_model AND TARGET lq-run-tool)
  # the real-tile round trip runs the test driver
  add_dependencies(test_model lq-run-tool)
endif()
if(TARGET test_model AND TARGET lq-tile-worker)
  # the tile pool's tests run the worker beside them
  add_dependencies(test_model lq-tile-worker)
endif()
# The object files of the model libraries call each other in one direction
# only: a change that makes two of them need each other fails here.
add_test(NAME ModelObjects.CallEachOtherInOneDirectionOnly
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-model-cycles.sh
    $<TARGET_FILE:lq_model_metadata> $<TARGET_FILE:lq_model_image> $<TARGET_FILE:lq_model>
    $<TARGET_FILE:lq_model_input> $<TARGET_FILE:lq_model_export>)
set_tests_properties(ModelObjects.CallEachOtherInOneDirectionOnly PROPERTIES LABELS model)
