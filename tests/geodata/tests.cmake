lq_add_test_dir(geodata lq_core)
