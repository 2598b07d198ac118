# lq_runner gives the self-test its tool 7 run.
lq_add_test_dir(model_input lq_model_input lq_runner)
