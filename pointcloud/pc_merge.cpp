#include "pointcloud/pc_merge.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace lq {

namespace {

// Extra bytes of the same kind: as many a point, and described alike.
bool same_extra_bytes(const PointCloud& a, const PointCloud& b) {
    if (!pc_has_extra_bytes(a) || !pc_has_extra_bytes(b) || a.header.extra_bytes != b.header.extra_bytes) return false;
    const auto& x = a.header.extra_records;
    const auto& y = b.header.extra_records;
    return x.size() == y.size() && (x.empty() || x[0].data == y[0].data);
}

// Which arrays a merge of a and b carries, in the order of pc_for_each_array:
// the coordinates always, an attribute only when both clouds have it, extra
// bytes only when they are of the same kind. The low bytes of 16-bit colour
// go with the colour when either cloud has them: the other's 8-bit values
// are then scaled up once (see colour_low_of).
std::vector<bool> carried_arrays(const PointCloud& a, const PointCloud& b) {
    std::vector<bool> keep;
    const bool colour = !a.rgb.empty() && !b.rgb.empty();
    pc_for_each_array_pair(a, b, [&](const auto& x, const auto& y, int) {
        const void* at = &x;
        const bool extra = at == static_cast<const void*>(&a.extra);
        if (at == static_cast<const void*>(&a.rgb_low))
            keep.push_back(colour && (!x.empty() || !y.empty()));
        else
            keep.push_back(keep.empty() || (!x.empty() && !y.empty() && (!extra || same_extra_bytes(a, b))));
    });
    return keep;
}

// The low bytes a cloud's colour takes in a merge that keeps 16-bit colour:
// its own, or for 8-bit values (a LAS of 8-bit colour, a text or PLY file)
// the values themselves, which makes them the 16-bit v · 257.
const PcArray<uint8_t>& colour_low_of(const PointCloud& c) { return c.rgb_low.empty() ? c.rgb : c.rgb_low; }

bool same_records(const std::vector<LasVlr>& x, const std::vector<LasVlr>& y) {
    if (x.size() != y.size()) return false;
    for (size_t k = 0; k < x.size(); ++k)
        if (x[k].user_id != y[k].user_id || x[k].record_id != y[k].record_id || x[k].data != y[k].data) return false;
    return true;
}

// The header a merge leaves.
// - A file of the formats of LAS 1.4 makes the result one of them, so that
//   classes above 31, returns above 7, the scanner channel and the overlap
//   bit of its points stay; its header is the one kept.
// - Files of one survey (LAS both, in the same coordinate system) keep that
//   header, with the finer scale of the two on each axis: no file's
//   coordinates are rounded to the other's grid.
// - Other merges keep no system; their scale is the writer's.
// - Colour keeps the values the files store when both are of 8-bit depth
//   (a text or PLY file's colour is 8-bit); 16-bit colour beside them keeps
//   the low bytes instead (see carried_arrays).
// Extra bytes stay described when they were kept.
LasHeaderInfo merged_header(const PointCloud& a, const PointCloud& b, const std::vector<bool>& keep) {
    const LasHeaderInfo &ha = a.header, &hb = b.header;
    const bool las_a = ha.version_major > 0, las_b = hb.version_major > 0;
    const bool new_a = las_a && ha.point_format >= 6, new_b = las_b && hb.point_format >= 6;
    LasHeaderInfo h;
    if (las_a && las_b && same_records(ha.crs_records, hb.crs_records)) {
        const bool b_first = new_b && !new_a;
        h = b_first ? hb : ha;
        const LasHeaderInfo& other = b_first ? ha : hb;
        double* scale[3] = {&h.scale_x, &h.scale_y, &h.scale_z};
        double* offset[3] = {&h.offset_x, &h.offset_y, &h.offset_z};
        const double os[3] = {other.scale_x, other.scale_y, other.scale_z};
        const double oo[3] = {other.offset_x, other.offset_y, other.offset_z};
        for (int k = 0; k < 3; ++k)
            if (os[k] > 0 && os[k] < *scale[k]) {
                *scale[k] = os[k];
                *offset[k] = oo[k];
            }
    } else if (new_a || new_b) {
        // no system in common, but the format that holds the newer points
        h.version_major = 0;
        h.point_format = new_a ? ha.point_format : hb.point_format;
    }
    h.extra_bytes = keep.back() ? ha.extra_bytes : 0;
    h.extra_records = keep.back() ? ha.extra_records : std::vector<LasVlr>{};
    // the records neither file keeps, each named once
    h.other_records = ha.other_records;
    for (const auto& n : hb.other_records)
        if (std::find(h.other_records.begin(), h.other_records.end(), n) == h.other_records.end())
            h.other_records.push_back(n);
    const bool eight_a = a.rgb_low.empty() && (ha.colour_8bit || !las_a);
    const bool eight_b = b.rgb_low.empty() && (hb.colour_8bit || !las_b);
    h.colour_8bit = eight_a && eight_b && (ha.colour_8bit || hb.colour_8bit);
    return h;
}

}  // namespace

bool pc_merge(const PointCloud& a, const PointCloud& b, PointCloud& d, bool* hc, bool* hi,
              bool* hk) {
    pc_clear(d);
    if (a.xyz.empty() && b.xyz.empty()) return false;
    if (hc) *hc = !a.rgb.empty() && !b.rgb.empty();
    if (hi) *hi = !a.intensity.empty() && !b.intensity.empty();
    if (hk) *hk = !a.classification.empty() && !b.classification.empty();
    const std::vector<bool> keep = carried_arrays(a, b);
    d.header = merged_header(a, b, keep);
    const size_t n = a.xyz.size() / 3 + b.xyz.size() / 3;
    size_t k = 0;
    pc_for_each_array_pair(a, d, [&](const auto& from, auto& to, int per) {
        if (!keep[k++]) return;
        to.reserve(per * n);
        if constexpr (std::is_same_v<std::decay_t<decltype(from)>, PcArray<uint8_t>>)
            if (&from == &a.rgb_low) {
                to.assign(colour_low_of(a).begin(), colour_low_of(a).end());
                return;
            }
        to.insert(to.end(), from.begin(), from.end());
    });
    k = 0;
    pc_for_each_array_pair(b, d, [&](const auto& from, auto& to, int) {
        if (!keep[k++]) return;
        if constexpr (std::is_same_v<std::decay_t<decltype(from)>, PcArray<uint8_t>>)
            if (&from == &b.rgb_low) {
                to.insert(to.end(), colour_low_of(b).begin(), colour_low_of(b).end());
                return;
            }
        to.insert(to.end(), from.begin(), from.end());
    });
    pc_compute_bounds(d);
    return true;
}

bool pc_merge_into(PointCloud& a, const PointCloud& b) {
    if (a.xyz.empty() && b.xyz.empty()) {
        pc_clear(a);
        return false;
    }
    const std::vector<bool> keep = carried_arrays(a, b);
    const LasHeaderInfo h = merged_header(a, b, keep);
    // 8-bit colour beside 16-bit colour: its values become its low bytes
    if (!a.rgb.empty() && !b.rgb.empty() && a.rgb_low.empty() && !b.rgb_low.empty()) a.rgb_low = a.rgb;
    size_t k = 0;
    pc_for_each_array_pair(a, b, [&](auto& to, const auto& from, int) {
        if (!keep[k++]) {
            std::remove_reference_t<decltype(to)>().swap(to);
            return;
        }
        if constexpr (std::is_same_v<std::decay_t<decltype(from)>, PcArray<uint8_t>>)
            if (&from == &b.rgb_low) {
                const PcArray<uint8_t>& low = colour_low_of(b);
                to.reserve(to.size() + low.size());
                to.insert(to.end(), low.begin(), low.end());
                return;
            }
        to.reserve(to.size() + from.size());
        to.insert(to.end(), from.begin(), from.end());
    });
    // like a fresh destination of pc_merge: no source or type
    a.source_path.clear();
    a.source_type = 0;
    a.header = h;
    pc_compute_bounds(a);
    return true;
}

}  // namespace lq
