lq_add_test_dir(vector lq_vector)
