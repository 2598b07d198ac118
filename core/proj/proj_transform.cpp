/*
 * Builds PROJ transformations between two EPSG systems, runs points through them and exports
 * definitions as WKT. A CrsTransform owns both its context and its transformation:
 * create_crs_transform makes it, the point functions use it, and destroy_crs_transform frees it.
 * The WKT path prefers the built-in definitions and turns to PROJ only for other codes, and
 * list_common_crs combines it with the catalogue. PROJ is loaded on first need.
 */
#include "core/proj/proj_transform.h"

#include "core/crs/builtin_wkt.h"

#include <charconv>
#include <cmath>

namespace lq {

namespace {

bool ensure_proj(std::string& message) {
    if (proj_loaded()) return true;
    return load_proj(message);
}

// "EPSG:<code>" → the code; only the EPSG authority is known here, so any
// other prefix is refused instead of being looked up as an EPSG number.
bool epsg_code_text(const std::string& text, std::string& code) {
    // Text without a colon counts as EPSG, so "4490" and "epsg:4490" both give the code "4490".
    // "ESRI:102100" is refused, and so is "EPSG:" with nothing after it.
    const size_t colon = text.find(':');
    std::string auth = colon == std::string::npos ? "EPSG" : text.substr(0, colon);
    for (char& c : auth)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (auth != "EPSG") return false;
    code = colon == std::string::npos ? text : text.substr(colon + 1);
    return !code.empty();
}

std::string with_prefix(const std::string& text) {
    return text.find(':') == std::string::npos ? "EPSG:" + text : text;
}

// Null stands both for a refused text and for a code the database lacks. The caller destroys the
// object.
PJ* create_crs(PJ_CONTEXT* ctx, const std::string& text) {
    std::string code;
    if (!epsg_code_text(text, code)) return nullptr;
    return proj_api().proj_create_from_database(ctx, "EPSG", code.c_str(), PJ_CATEGORY_CRS, 0,
                                                nullptr);
}

// atoi's reading, but the whole text must be the number: "4527abc" is not
// EPSG 4527.
bool parse_code(const std::string& s, int32_t& code) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return false;
    size_t b = s.find_last_not_of(" \t");
    const char* first = s.data() + a;
    const char* last = s.data() + b + 1;
    // from_chars takes no leading plus sign, whereas atoi does, so it is skipped here.
    if (*first == '+') ++first;
    long long v = 0;
    auto r = std::from_chars(first, last, v);
    // Zero and negative numbers are no codes, and the upper limit keeps the cast to int32_t exact.
    if (r.ec != std::errc() || r.ptr != last || v <= 0 || v > 0x7FFFFFFF) return false;
    code = int32_t(v);
    return true;
}

}  // namespace

// Each failure path frees what was made up to then, so a null result leaves nothing to clean up. A
// result that is not null belongs to the caller, who passes it to destroy_crs_transform.
CrsTransform* create_crs_transform(const std::string& src_text, const std::string& dst_text,
                                   std::string& message) {
    if (!ensure_proj(message)) return nullptr;
    const ProjApi& p = proj_api();
    if (!p.proj_normalize_for_visualization) {
        message = "PROJ 缺少 normalize_for_visualization";
        return nullptr;
    }
    const std::string src_name = with_prefix(src_text);
    const std::string dst_name = with_prefix(dst_text);
    PJ_CONTEXT* ctx = new_proj_context(message);
    if (!ctx) return nullptr;
    PJ* src = create_crs(ctx, src_name);
    if (!src) {
        message = "坐标系创建失败: " + src_name;
        p.proj_context_destroy(ctx);
        return nullptr;
    }
    PJ* dst = create_crs(ctx, dst_name);
    if (!dst) {
        message = "坐标系创建失败: " + dst_name;
        p.proj_destroy(src);
        p.proj_context_destroy(ctx);
        return nullptr;
    }
    // Both systems are put into x-first order before they are paired. EPSG:4326 declares latitude
    // first; without this step its longitude would be expected as the second value.
    PJ* nsrc = p.proj_normalize_for_visualization(ctx, src);
    PJ* ndst = p.proj_normalize_for_visualization(ctx, dst);
    p.proj_destroy(src);
    p.proj_destroy(dst);
    if (!nsrc || !ndst) {
        if (nsrc) p.proj_destroy(nsrc);
        if (ndst) p.proj_destroy(ndst);
        message = "坐标系轴序归一化失败";
        p.proj_context_destroy(ctx);
        return nullptr;
    }
    PJ* tr = p.proj_create_crs_to_crs_from_pj(ctx, nsrc, ndst, nullptr, nullptr);
    // The finished transformation no longer needs the two systems. The context must live on,
    // because the transformation works in it, so it goes into the handle.
    p.proj_destroy(nsrc);
    p.proj_destroy(ndst);
    if (!tr) {
        message = "坐标系转换创建失败: " + src_name + " -> " + dst_name;
        p.proj_context_destroy(ctx);
        return nullptr;
    }
    return new CrsTransform{ctx, tr};
}

// Null is accepted. The transformation goes first because it was created in the context.
void destroy_crs_transform(CrsTransform* t) {
    if (!t) return;
    const ProjApi& p = proj_api();
    if (t->transform && p.proj_destroy) p.proj_destroy(t->transform);
    if (t->context && p.proj_context_destroy) p.proj_context_destroy(t->context);
    delete t;
}

bool crs_transform_points(CrsTransform* t, std::vector<Point2d>& points, std::string& message) {
    if (!t || !t->transform) {
        message = "转换句柄无效";
        return false;
    }
    if (points.empty()) return true;
    // Results stay in this separate array until all of them have passed the checks, which is what
    // keeps the caller's points unchanged on failure.
    std::vector<PJ_COORD> c(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        c[i].v[0] = points[i].x;
        c[i].v[1] = points[i].y;
        // Height and time go in as 0; only x and y are read back.
        c[i].v[2] = 0;
        c[i].v[3] = 0;
    }
    const int rc = proj_api().proj_trans_array(t->transform, PJ_FWD, c.size(), c.data());
    if (rc != 0) {
        message = "坐标转换执行失败（rc=" + std::to_string(rc) + "）";
        return false;
    }
    // Each point is tested besides the return code, so a single infinite or NaN result fails the
    // whole batch.
    for (const auto& v : c)
        if (!std::isfinite(v.xy.x) || !std::isfinite(v.xy.y)) {
            message = "坐标转换执行失败（坐标超出坐标系的定义范围）";
            return false;
        }
    for (size_t i = 0; i < points.size(); ++i) points[i] = {c[i].xy.x, c[i].xy.y};
    return true;
}

bool crs_transform_point(CrsTransform* t, double x, double y, double& out_x, double& out_y,
                         std::string& message) {
    std::vector<Point2d> one = {{x, y}};
    if (!crs_transform_points(t, one, message)) return false;
    out_x = one[0].x;
    out_y = one[0].y;
    return true;
}

// Sets up and frees a context and a transformation on each call, which is costly in a loop; for
// many points create one CrsTransform and reuse it.
bool transform_point_once(const std::string& src, const std::string& dst, double x, double y,
                          double& out_x, double& out_y, std::string& message) {
    CrsTransform* t = create_crs_transform(src, dst, message);
    if (!t) return false;
    const bool ok = crs_transform_point(t, x, y, out_x, out_y, message);
    destroy_crs_transform(t);
    return ok;
}

// Only the all-upper and all-lower prefix are cut off. Any other spelling, such as "Epsg:4490",
// reaches parse_code whole and is reported as an invalid code.
bool epsg_to_wkt_proj(const std::string& crs, std::string& wkt, std::string& message) {
    std::string rest = crs;
    if (crs.size() > 4 && (crs.rfind("EPSG:", 0) == 0 || crs.rfind("epsg:", 0) == 0)) rest = crs.substr(5);
    int32_t code = 0;
    if (!parse_code(rest, code)) {
        message = "无效 EPSG 代码: " + crs;
        return false;
    }
    // Codes with a built-in definition are answered here, so they work even where PROJ cannot be
    // loaded.
    if (epsg_to_builtin_wkt(code, wkt)) return true;
    if (!ensure_proj(message)) return false;
    const ProjApi& p = proj_api();
    if (!p.proj_as_wkt) {
        message = "PROJ 缺少 as_wkt 符号";
        return false;
    }
    PJ_CONTEXT* ctx = new_proj_context(message);
    if (!ctx) return false;
    // The text is rebuilt from the parsed number, so " +4527" is looked up as "4527".
    const std::string code_text = std::to_string(code);
    PJ* obj = p.proj_create_from_database(ctx, "EPSG", code_text.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
    if (!obj) {
        message = "坐标系创建失败: EPSG:" + code_text;
        p.proj_context_destroy(ctx);
        return false;
    }
    const char* text = p.proj_as_wkt(ctx, obj, PJ_WKT1_GDAL, nullptr);
    // An empty export counts as a failure, just like a null one.
    bool ok = text && *text;
    if (ok)
        wkt = text;
    else
        message = "WKT 导出失败: EPSG:" + code_text;
    // The exported text belongs to the object.
    p.proj_destroy(obj);
    p.proj_context_destroy(ctx);
    return ok;
}

// Entries come out in the order of the codes below, not in catalogue order. A code that the
// catalogue lacks, or that yields no WKT, is left out without an error; false means only that the
// catalogue could not be read, and list is then untouched.
bool list_common_crs(std::vector<CrsCatalogEntry>& list, std::string& message) {
    std::vector<CrsCatalogEntry> cat;
    if (!get_crs_catalogue(cat, message)) return false;
    list.clear();
    std::vector<int32_t> codes = {4326, 4490, 4214, 4610, 3857};
    // Both ends belong to a range: {4513, 4533} adds 21 codes.
    const std::pair<int32_t, int32_t> ranges[] = {{4513, 4533},   {4491, 4501},   {2401, 2421},
                                                  {21413, 21423}, {2349, 2369},   {2327, 2337},
                                                  {32601, 32660}};
    for (auto [a, b] : ranges)
        for (int32_t c = a; c <= b; ++c) codes.push_back(c);
    for (int32_t c : codes) {
        const std::string key = std::to_string(c);
        for (const auto& e : cat) {
            if (e.code != key) continue;
            CrsCatalogEntry copy = e;
            // A message of its own keeps the failure of one skipped system out of the caller's
            // message, since the call as a whole still succeeds.
            std::string msg;
            if (epsg_to_wkt_proj(key, copy.wkt, msg)) list.push_back(std::move(copy));
            // The first match ends the scan, so a code repeated in the catalogue is listed once.
            break;
        }
    }
    return true;
}

}  // namespace lq
