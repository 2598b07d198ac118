lq_add_test_dir(model_export lq_model_export lq_runner lq_model_input)
if(TARGET test_model_export AND TARGET lq-tile-worker)
  add_dependencies(test_model_export lq-tile-worker)
endif()
