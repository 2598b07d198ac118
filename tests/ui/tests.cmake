lq_add_test_dir(ui lq_ui)
