lq_add_test_dir(panel2 lq_panel lq_app lq_runner)
