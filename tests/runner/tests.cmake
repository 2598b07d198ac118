lq_add_test_dir(runner lq_runner lq_vector)
if(TARGET test_runner)
  # the integration tests run the real programs
  add_dependencies(test_runner lq-run-tool)
  if(TARGET lqtoolbox)
    add_dependencies(test_runner lqtoolbox)
  endif()
endif()
