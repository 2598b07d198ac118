lq_add_test_dir(terrain lq_terrain)
