// Classification of the coordinate-system catalogue for the picker: datum
// families and projection kinds, the category tree, the search filter and
// the result rows.
#pragma once
#include "core/proj/proj_binding.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

struct CrsPickEntry {
    int32_t code = 0;
    std::string name;
    bool projected = false;
    std::string family;
    int32_t kind = 2;  // 0 zone-numbered, 1 central-meridian, 2 other
    std::string name_lower;  // A-Z folded, for the search
};

struct CrsCategoryNode {
    int32_t level = 0;
    std::string label;
    std::string key;
    bool expanded = false;
    int32_t count = 0;
    bool is_recent = false;
};

struct CrsPickRow {
    int32_t code = 0;
    std::string text;
    int32_t rank = 0;
};

// The picker's process-wide lists.
struct CrsPickData {
    std::vector<CrsPickEntry> entries;
    std::vector<CrsCategoryNode> nodes;
    std::vector<CrsPickRow> rows;
    std::vector<int32_t> recent;  // most recent first, at most 12
    int32_t selected_category = 0;
    int32_t selected_row = -1;
    int32_t scroll = 0;
    // The selected category had no match for the search, so the rows come
    // from every category.
    bool searched_all = false;
    // The recent list matched the search: its rows come first, followed by
    // the matches of every other category.
    bool recent_then_all = false;
    int32_t recent_matches = 0;
};
CrsPickData& crs_pick_data();

inline constexpr int32_t kCrsRowCap = 20000;

bool load_crs_pick_entries();
// The classification alone, over a catalogue already read; false when no
// entry results. Only projected and two-dimensional geographic systems are
// offered: geocentric and three-dimensional rows are left out.
bool crs_set_entries(const std::vector<CrsCatalogEntry>& catalogue);
std::string crs_datum_family(const std::string& name);
int32_t crs_projection_kind(const std::string& name);
bool crs_in_category(const CrsPickEntry& e, const std::string& key);
int32_t crs_category_count(const std::string& key);
void crs_build_categories();
// True when nodes lie below the node (it opens and closes).
bool crs_node_has_children(int32_t index);
// Indices of the nodes whose ancestors are all expanded.
std::vector<int32_t> crs_visible_nodes();
bool text_matches_filter(const std::string& query_lower, const CrsPickEntry& e);
void crs_pick_refill(const std::string& raw_query);
bool gk_central_meridian(int32_t code, double& degrees);
std::string crs_locate_unsupported_message(int32_t code);

}  // namespace lq
