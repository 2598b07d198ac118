lq_add_test_dir(app lq_app)
