/*
 * Turns catalogue rows into picker entries, a category tree and result rows, all held in the one
 * CrsPickData behind crs_pick_data. The steps build on each other: crs_set_entries fills the
 * entries, crs_build_categories counts them into nodes, and crs_pick_refill makes rows from the
 * selected node and the search text. No step reruns a later one, so a changed entry list needs
 * tree and rows rebuilt. Nodes select entries through text keys: "P" and "G" at the top,
 * "P|family|kind" or "G|family" below, and "R" for the recent list.
 */
#include "ui/crs_classify.h"

#include "ui/folder_listing.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace lq {

namespace {

// These texts must equal what crs_datum_family returns, because fam_index and the keys compare
// them as strings. The position is both the counter index and the order in the tree.
const char* const kFamilies[] = {"CGCS2000", "WGS 84", "西安 80", "北京 54", "其他"};
const char* const kKinds[] = {"带号族（Zone）", "CM 族（不带带号）", "其他投影"};

bool has(const std::string& s, const char* sub) { return s.find(sub) != std::string::npos; }

}  // namespace

CrsPickData& crs_pick_data() {
    static CrsPickData d;
    return d;
}

std::string crs_datum_family(const std::string& n) {
    // EPSG names the geographic CGCS2000 system in full, without the acronym.
    if (has(n, "CGCS2000") || has(n, "China 2000") || has(n, "China Geodetic Coordinate System 2000"))
        return "CGCS2000";
    if (has(n, "WGS 84") || has(n, "WGS84")) return "WGS 84";
    if (has(n, "Xian 1980")) return "西安 80";
    if (has(n, "Beijing 1954")) return "北京 54";
    return "其他";
}

// Zone is tested first, so a name with both markers gets 0: "CGCS2000 / 3-degree Gauss-Kruger zone
// 38" gives 0, "... CM 114E" gives 1. The number also indexes kKinds, ends the category key and
// ranks the rows.
int32_t crs_projection_kind(const std::string& n) {
    if (has(n, "zone") || has(n, "Zone")) return 0;
    if (has(n, "CM")) return 1;
    return 2;
}

bool crs_set_entries(const std::vector<CrsCatalogEntry>& cat) {
    auto& d = crs_pick_data();
    d.entries.clear();
    d.entries.reserve(cat.size());
    for (const auto& c : cat) {
        int32_t code = 0;
        const char* b = c.code.data();
        // Text without leading digits or too large for int32_t sets ec, and the row is skipped
        // like a zero or negative code.
        auto r = std::from_chars(b, b + c.code.size(), code);
        if (r.ec != std::errc() || code <= 0) continue;
        CrsPickEntry e;
        e.code = code;
        e.name = c.name;
        // A stated kind decides alone; the name is consulted only when the kind is empty, where
        // "WGS 84 / UTM zone 50N" counts as projected because of "UTM".
        if (c.kind == "PROJECTED_CRS") e.projected = true;
        else if (c.kind == "GEOGRAPHIC_CRS") e.projected = false;
        else if (!c.kind.empty()) continue;  // geocentric, 3-D or another kind: no picker row
        else
            e.projected = has(c.name, "Gauss") || has(c.name, "UTM") || has(c.name, "Mercator") ||
                          has(c.name, "Transverse") || has(c.name, "Lambert");
        e.family = crs_datum_family(c.name);
        e.kind = crs_projection_kind(c.name);
        e.name_lower = ascii_lower(c.name);
        d.entries.push_back(std::move(e));
    }
    return !d.entries.empty();
}

// When the library or the catalogue fails to load, crs_set_entries is not reached and the earlier
// entries stay as they were.
bool load_crs_pick_entries() {
    std::string msg;
    if (!load_proj(msg)) return false;
    std::vector<CrsCatalogEntry> cat;
    if (!get_crs_catalogue(cat, msg)) return false;
    return crs_set_entries(cat);
}

// For "P|CGCS2000|1" the second bar is at index 10, so the family is the 8 characters from index 2
// and the kind is 1. "R" matches no entry here; callers handle the recent list themselves.
bool crs_in_category(const CrsPickEntry& e, const std::string& key) {
    if (key == "P") return e.projected;
    if (key == "G") return !e.projected;
    if (key.size() < 3) return false;
    if (key.compare(0, 2, "P|") == 0) {
        if (!e.projected) return false;
        const size_t bar = key.find('|', 2);
        const std::string fam = key.substr(2, bar == std::string::npos ? std::string::npos : bar - 2);
        if (e.family != fam) return false;
        if (bar == std::string::npos) return true;
        int kind = 0;
        std::from_chars(key.data() + bar + 1, key.data() + key.size(), kind);
        return e.kind == kind;
    }
    if (key.compare(0, 2, "G|") == 0) return !e.projected && e.family == key.substr(2);
    return false;
}

int32_t crs_category_count(const std::string& key) {
    auto& d = crs_pick_data();
    if (key == "R") return static_cast<int32_t>(d.recent.size());
    int32_t n = 0;
    for (const auto& e : d.entries)
        if (crs_in_category(e, key)) ++n;
    return n;
}

void crs_build_categories() {
    auto& d = crs_pick_data();
    d.nodes.clear();
    // every key counted in one pass over the entries
    int32_t proj = 0, geo = 0, pf[5] = {}, pk[5][3] = {}, gf[5] = {};
    auto fam_index = [](const std::string& f) {
        for (int i = 0; i < 5; ++i)
            if (f == kFamilies[i]) return i;
        return 4;
    };
    for (const auto& e : d.entries) {
        const int fi = fam_index(e.family);
        if (e.projected) {
            ++proj;
            ++pf[fi];
            if (e.kind >= 0 && e.kind <= 2) ++pk[fi][e.kind];
        } else {
            ++geo;
            ++gf[fi];
        }
    }
    // The three top nodes are pushed even with a count of 0, so index 0 is the recent list and a
    // valid default selection. Its count is the list's length now, so the recent codes must be
    // loaded before this runs.
    d.nodes.push_back({0, "最近用过", "R", true, static_cast<int32_t>(d.recent.size()), true});
    d.nodes.push_back({0, "投影坐标系", "P", true, proj, false});
    for (int f = 0; f < 5; ++f) {
        if (pf[f] <= 0) continue;
        const std::string fk = std::string("P|") + kFamilies[f];
        // An index, not a reference: the push_back calls below may move the nodes.
        const size_t at = d.nodes.size();
        d.nodes.push_back({1, kFamilies[f], fk, false, pf[f], false});
        int kinds = 0;
        for (int k = 0; k < 3; ++k) {
            if (pk[f][k] <= 0) continue;
            d.nodes.push_back({2, kKinds[k], fk + "|" + std::to_string(k), false, pk[f][k], false});
            ++kinds;
        }
        // A family with a single kind starts open; one with two or three starts closed.
        if (kinds == 1) d.nodes[at].expanded = true;
    }
    d.nodes.push_back({0, "地理坐标系", "G", true, geo, false});
    for (int f = 0; f < 5; ++f)
        if (gf[f] > 0) d.nodes.push_back({1, kFamilies[f], std::string("G|") + kFamilies[f], true, gf[f], false});
}

// The tree is a flat list with each parent directly before its children, so looking at the next
// node's level is enough.
bool crs_node_has_children(int32_t index) {
    const auto& n = crs_pick_data().nodes;
    if (index < 0 || static_cast<size_t>(index) + 1 >= n.size()) return false;
    return n[index + 1].level > n[index].level;
}

std::vector<int32_t> crs_visible_nodes() {
    auto& d = crs_pick_data();
    std::vector<int32_t> out;
    // expanded state of the nearest ancestor at each level
    bool open[3] = {true, true, true};
    for (size_t i = 0; i < d.nodes.size(); ++i) {
        const auto& n = d.nodes[i];
        const int L = std::clamp(n.level, 0, 2);
        bool shown = true;
        for (int a = 0; a < L; ++a) shown = shown && open[a];
        if (shown) out.push_back(static_cast<int32_t>(i));
        open[L] = n.expanded;
        // Forgets the state of the previous branch, so a node that skips a level does not inherit
        // it.
        for (int deeper = L + 1; deeper < 3; ++deeper) open[deeper] = true;
    }
    return out;
}

// The query must already be lower case. It matches anywhere in the name but only at the start of
// the code: "45" finds 4547 by its code, "547" does not.
bool text_matches_filter(const std::string& q, const CrsPickEntry& e) {
    if (q.empty()) return true;
    if (e.name_lower.find(q) != std::string::npos) return true;
    const std::string code = std::to_string(e.code);
    return code.compare(0, q.size(), q) == 0 && q.size() <= code.size();
}

void crs_pick_refill(const std::string& raw) {
    auto& d = crs_pick_data();
    d.rows.clear();
    d.scroll = 0;
    d.selected_row = -1;
    d.searched_all = false;
    d.recent_then_all = false;
    d.recent_matches = 0;
    if (d.selected_category < 0 || d.selected_category >= static_cast<int32_t>(d.nodes.size())) d.selected_category = 0;
    if (d.nodes.empty()) return;
    const std::string q = ascii_lower(raw);
    const CrsCategoryNode& node = d.nodes[d.selected_category];
    auto row_of = [](const CrsPickEntry& e) {
        char head[32];
        // At most 5 + 11 + 6 = 22 bytes and the terminator, so 32 hold every int.
        std::snprintf(head, sizeof head, "EPSG:%d  \xC2\xB7  ", e.code);
        return CrsPickRow{e.code, head + e.name, e.kind};
    };
    if (node.is_recent) {
        for (int32_t code : d.recent) {
            auto it = std::find_if(d.entries.begin(), d.entries.end(), [&](const CrsPickEntry& e) { return e.code == code; });
            if (it != d.entries.end() && text_matches_filter(q, *it)) d.rows.push_back(row_of(*it));
        }
    } else {
        for (const auto& e : d.entries) {
            if (!crs_in_category(e, node.key) || !text_matches_filter(q, e)) continue;
            d.rows.push_back(row_of(e));
            // Tested after the push, so the list stops at 20001 rows. They are the first matches
            // in catalogue order, since sorting comes later.
            if (d.rows.size() > static_cast<size_t>(kCrsRowCap)) break;
        }
    }
    // A search that the category cannot answer (the first one opens on an
    // empty "最近用过") looks in every category instead of showing nothing.
    if (d.rows.empty() && !q.empty()) {
        for (const auto& e : d.entries) {
            if (!text_matches_filter(q, e)) continue;
            d.rows.push_back(row_of(e));
            if (d.rows.size() > static_cast<size_t>(kCrsRowCap)) break;
        }
        d.searched_all = !d.rows.empty();
    }
    // The recent list holds a dozen codes at most: a search that matches
    // there is not all the user may be looking for ("cm 114" names the
    // central meridian of every datum).
    size_t sorted_from = 0;
    if (node.is_recent && !d.searched_all && !q.empty()) {
        const size_t recent = d.rows.size();
        for (const auto& e : d.entries) {
            if (!text_matches_filter(q, e)) continue;
            // Only the recent rows can repeat an entry, so the check stops at them. begin() is
            // taken anew each time because push_back may reallocate.
            if (std::any_of(d.rows.begin(), d.rows.begin() + static_cast<std::ptrdiff_t>(recent),
                            [&](const CrsPickRow& r) { return r.code == e.code; }))
                continue;
            d.rows.push_back(row_of(e));
            if (d.rows.size() > static_cast<size_t>(kCrsRowCap)) break;
        }
        d.recent_then_all = d.rows.size() > recent;
        d.recent_matches = static_cast<int32_t>(recent);
        // Sorting starts behind the recent rows, which keep their most-recent-first order.
        sorted_from = recent;
    } else if (node.is_recent && !d.searched_all) {
        return;
    }
    // Lower rank first, then lower code: zone row 4513 comes before central-meridian row 4534.
    std::stable_sort(d.rows.begin() + static_cast<std::ptrdiff_t>(sorted_from), d.rows.end(),
                     [](const CrsPickRow& a, const CrsPickRow& b) {
                         if (a.rank != b.rank) return a.rank < b.rank;
                         return a.code < b.code;
                     });
}

// Each of the four code ranges runs from 75 to 135 degrees, in steps of 6 for the first two and 3
// for the others: 4547 gives (4547 - 4534) * 3 + 75 = 114. Other codes return false with deg set
// to 0.
bool gk_central_meridian(int32_t code, double& deg) {
    deg = 0;
    if (code >= 4491 && code <= 4501) deg = (code - 4478) * 6 - 3;
    else if (code >= 4502 && code <= 4512) deg = (code - 4502) * 6 + 75;
    else if (code >= 4513 && code <= 4533) deg = (code - 4488) * 3;
    else if (code >= 4534 && code <= 4554) deg = (code - 4534) * 3 + 75;
    else return false;
    return true;
}

std::string crs_locate_unsupported_message(int32_t code) {
    return "已记录坐标系 EPSG:" + std::to_string(code) + "（非高斯投影，暂不支持自动定位）";
}

}  // namespace lq
