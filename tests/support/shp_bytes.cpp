/*
 * Encodes the .shp, .shx and .dbf bytes in memory and then writes them out. Both shape files start
 * from header(), whose length field is patched once the total size is known, and both take their
 * record sizes from record_content(), which keeps index and data in step. The formats mix byte
 * orders: record headers, index entries and file lengths are big-endian, shape contents
 * little-endian. Lengths and offsets in shape files count 16-bit words, hence the divisions by 2.
 */
#include "tests/support/shp_bytes.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace lqtest {

namespace {
void be32(std::vector<uint8_t>& b, int32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
void le32(std::vector<uint8_t>& b, int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
void le16(std::vector<uint8_t>& b, int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void lef(std::vector<uint8_t>& b, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Overwrites in place, so the four bytes from at must already exist.
void put_be32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (8 * (3 - i)));
}

// Returns the content without the 8-byte record header. A type 5 record with one ring of 5 points
// takes 4 + 32 + 4 + 4 + 4 + 80 = 128 bytes.
std::vector<uint8_t> record_content(const ShpRecord& r) {
    std::vector<uint8_t> c;
    le32(c, r.type);
    // Types 1, 11 and 21 share the last digit and thus the point branch, which has no box or part
    // table: 20, 36 and 28 bytes.
    int base = r.type % 10;
    if (base == 1) {
        ShpPt p = r.parts.empty() || r.parts[0].empty() ? ShpPt{0, 0} : r.parts[0][0];
        lef(c, p.x);
        lef(c, p.y);
        if (r.type == 11) lef(c, p.z);
        if (r.type == 11 || r.type == 21) lef(c, 0);
        return c;
    }
    // The start values lie far outside usual coordinates, so the first point replaces all four.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    int n = 0;
    for (auto& p : r.parts)
        for (auto& q : p) {
            x0 = std::min(x0, q.x); y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x); y1 = std::max(y1, q.y);
            ++n;
        }
    lef(c, x0); lef(c, y0); lef(c, x1); lef(c, y1);
    le32(c, int32_t(r.parts.size()));
    le32(c, n);
    // Each part is stored as the index of its first point: parts of 5 and 4 points start at 0 and
    // 5.
    int start = 0;
    for (auto& p : r.parts) {
        le32(c, start);
        start += int(p.size());
    }
    for (auto& p : r.parts)
        for (auto& q : p) {
            lef(c, q.x);
            lef(c, q.y);
        }
    if (r.type == 13 || r.type == 15) {
        lef(c, 0); lef(c, 0);
        for (auto& p : r.parts)
            for (auto& q : p) lef(c, q.z);
    }
    return c;
}

// Exactly 100 bytes: 4 + 20 + 4 + 4 + 4 + 64. The 50 is the length of the header alone in words
// and is replaced by the caller; the eight bounds stay zero.
std::vector<uint8_t> header(int file_type) {
    std::vector<uint8_t> h;
    be32(h, 9994);
    for (int i = 0; i < 5; ++i) be32(h, 0);
    be32(h, 50);
    le32(h, 1000);
    le32(h, file_type);
    for (int i = 0; i < 8; ++i) lef(h, 0);
    return h;
}
}  // namespace

std::vector<uint8_t> shp_bytes(const std::vector<ShpRecord>& records, int file_type) {
    std::vector<uint8_t> b = header(file_type);
    int num = 1;
    for (auto& r : records) {
        auto c = record_content(r);
        // Record numbers start at 1, and the length leaves out the record header itself.
        be32(b, num++);
        be32(b, int32_t(c.size() / 2));
        b.insert(b.end(), c.begin(), c.end());
    }
    // One 128-byte record makes 100 + 8 + 128 = 236 bytes, stored as 118.
    put_be32(b, 24, int32_t(b.size() / 2));
    return b;
}

std::vector<uint8_t> dbf_bytes(const std::vector<DbfColumn>& cols,
                               const std::vector<std::vector<std::string>>& rows) {
    std::vector<uint8_t> b;
    // The extra byte is the deletion mark in front of every row. Columns of 10 and 5 give 16.
    int reclen = 1;
    for (auto& c : cols) reclen += c.length;
    b.push_back(3);
    b.push_back(124); b.push_back(1); b.push_back(1);
    le32(b, int32_t(rows.size()));
    // Header size: the fixed 32 bytes, 32 per column and the 0x0D terminator, so 97 for two
    // columns.
    le16(b, 32 + 32 * int(cols.size()) + 1);
    le16(b, reclen);
    b.resize(32, 0);
    for (auto& c : cols) {
        std::vector<uint8_t> d(32, 0);
        // At most 10 bytes are copied, so the 11-byte name field keeps a closing zero.
        std::memcpy(d.data(), c.name.data(), std::min<size_t>(c.name.size(), 10));
        d[11] = uint8_t(c.type);
        d[16] = uint8_t(c.length);
        d[17] = uint8_t(c.decimals);
        b.insert(b.end(), d.begin(), d.end());
    }
    b.push_back(0x0D);
    for (auto& row : rows) {
        b.push_back(' ');
        for (size_t i = 0; i < cols.size(); ++i) {
            // A row shorter than the column list gets blank cells. Longer values are cut first, as
            // the padding length below would otherwise wrap around.
            std::string v = i < row.size() ? row[i] : "";
            if (int(v.size()) > cols[i].length) v.resize(cols[i].length);
            std::string pad(cols[i].length - v.size(), ' ');
            std::string cell = (cols[i].type == 'N' || cols[i].type == 'F') ? pad + v : v + pad;
            b.insert(b.end(), cell.begin(), cell.end());
        }
    }
    b.push_back(0x1A);
    return b;
}

void write_shapefile(const std::string& base, const std::vector<ShpRecord>& records,
                     const std::vector<DbfColumn>& cols,
                     const std::vector<std::vector<std::string>>& rows, int file_type) {
    auto shp = shp_bytes(records, file_type);
    write_bytes(base + ".shp", shp);
    // .shx: header plus offset/length of every record
    std::vector<uint8_t> shx = header(file_type);
    // Must advance exactly as shp_bytes() lays records out. With two 128-byte records the entries
    // hold offsets 50 and 118, each with length 64.
    size_t off = 100;
    for (auto& r : records) {
        size_t len = record_content(r).size();
        be32(shx, int32_t(off / 2));
        be32(shx, int32_t(len / 2));
        off += 8 + len;
    }
    put_be32(shx, 24, int32_t(shx.size() / 2));
    write_bytes(base + ".shx", shx);
    // Without columns no table is written, and rows are ignored.
    if (!cols.empty()) write_bytes(base + ".dbf", dbf_bytes(cols, rows));
}

// Clockwise only while x0 < x1 and y0 < y1; swapping one pair of bounds turns the direction round,
// as for a hole.
std::vector<ShpPt> rect_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
}

}  // namespace lqtest
