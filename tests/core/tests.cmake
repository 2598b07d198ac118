lq_add_test_dir(core lq_core)
