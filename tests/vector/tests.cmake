lq_add_test_dir(vector lq_vector)
# GEOS serves the tests as an independent oracle of areas and buffers; the
# tools themselves never use it.
find_library(LQ_GEOS_C geos_c REQUIRED)
target_link_libraries(test_vector PRIVATE ${LQ_GEOS_C})
