lq_add_test_dir(raster lq_runner lq_raster)
