lq_add_test_dir(panel lq_panel)
