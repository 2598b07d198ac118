/* A PROJ library that lacks proj_normalize_for_visualization: the binding
   must refuse it and unload it. Nothing here is ever called. */
void proj_context_create(void) {}
void proj_context_destroy(void) {}
void proj_context_set_database_path(void) {}
void proj_create_from_database(void) {}
void proj_destroy(void) {}
void proj_as_wkt(void) {}
void proj_string_destroy(void) {}
void proj_create_crs_to_crs(void) {}
void proj_trans(void) {}
void proj_create_crs_to_crs_from_pj(void) {}
void proj_trans_array(void) {}
