lq_add_test_dir(ui2 lq_ui)
