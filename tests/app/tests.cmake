lq_add_test_dir(app lq_app)
# The program tests run the built program itself.
if(TARGET lqtoolbox)
  add_dependencies(test_app lqtoolbox)
endif()
