lq_add_test_dir(model lq_model lq_runner)
if(TARGET test_model AND TARGET lq-run-tool)
  # the real-tile round trip runs the test driver
  add_dependencies(test_model lq-run-tool)
endif()
if(TARGET test_model AND TARGET lq-tile-worker)
  # the tile pool's tests run the worker beside them
  add_dependencies(test_model lq-tile-worker)
endif()
