# lq_runner gives the self-test its tool 7 run.
lq_add_test_dir(model_input lq_model_input lq_runner)
# The self-test is also run through the program itself.
if(TARGET lqtoolbox AND TARGET test_model_input)
  add_dependencies(test_model_input lqtoolbox)
endif()
