lq_add_test_dir(panel2 lq_panel lq_app lq_runner)
# The command-line runner is run by the empty-output test.
if(TARGET lq-run-tool)
  add_dependencies(test_panel2 lq-run-tool)
endif()
