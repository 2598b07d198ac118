// The messages between a batch and its tile workers through their one codec.
#include "model/tile_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Encodes each kind of tile message, decodes it again and compares the fields, then feeds the
// decoder damaged bytes. The round_trip helper carries most of the work: besides returning the
// decoded copy, it checks that truncated and overlong input is refused. This ring is shared by the
// setup messages and holds values that a lossy encoding would alter: fractions, a tiny negative
// number, the largest double and a negative zero.
const lq::Ring kRing = {{500000.1, 3000000.2}, {-1e-300, 7}, {std::numeric_limits<double>::max(), -0.0}};

// Compares bit patterns, because == treats -0.0 and 0.0 as equal and would miss a lost sign.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The sizes are compared first, which keeps b[i] in range in the loop.
bool same(const lq::Ring& a, const lq::Ring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i].x, b[i].x) || !same(a[i].y, b[i].y)) return false;
    return true;
}

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The copy is therefore returned even if decoding failed, and the caller's field checks
// still run.
template <class M>
M round_trip(const M& m) {
    const std::string bytes = lq::encode_tile_message(m);
    M back;
    EXPECT_TRUE(lq::decode_tile_message(bytes, back));
    // Every shorter piece of it, and the whole with a byte more, is refused.
    for (size_t n = 0; n < bytes.size(); ++n) {
        M cut;
        EXPECT_FALSE(lq::decode_tile_message(std::string_view(bytes).substr(0, n), cut)) << n;
    }
    M longer;
    EXPECT_FALSE(lq::decode_tile_message(bytes + '\0', longer));
    return back;
}

}  // namespace

TEST(TileMessages, EveryMessageComesBackAsItWentOut) {
    {
        const lq::ShiftSetup b = round_trip(lq::ShiftSetup{-0.1});
        EXPECT_TRUE(same(b.dz, -0.1));
    }
    {
        // The empty ring sits between two full ones, so a mistake in handling its zero count would
        // show up in the third.
        const lq::ClipSetup b = round_trip(lq::ClipSetup{38500000.25, -1e9, {kRing, {}, kRing}});
        EXPECT_TRUE(same(b.ox, 38500000.25) && same(b.oy, -1e9));
        ASSERT_EQ(b.rings.size(), 3u);
        EXPECT_TRUE(same(b.rings[0], kRing) && b.rings[1].empty() && same(b.rings[2], kRing));
    }
    {
        // The blocks have one and two rings, so a ring credited to the wrong block changes a
        // checked size.
        const lq::SplitSetup b = round_trip(lq::SplitSetup{1, 2, {{"/out/01", {kRing}}, {"/out/02 块", {kRing, kRing}}}});
        ASSERT_EQ(b.blocks.size(), 2u);
        EXPECT_EQ(b.blocks[1].folder, "/out/02 块");
        ASSERT_EQ(b.blocks[1].rings.size(), 2u);
        EXPECT_TRUE(same(b.blocks[1].rings[1], kRing));
    }
    {
        const lq::RangeSetup b = round_trip(lq::RangeSetup{3, 4});
        EXPECT_EQ(b.ox, 3);
        EXPECT_EQ(b.oy, 4);
    }
    EXPECT_EQ(lq::encode_tile_message(lq::NoSetup{}), "");
    // The explicit length keeps the zero byte inside the name: 4 bytes up to the slash, 6 for the
    // two Chinese characters and 5 for .osgb make 15.
    EXPECT_EQ(round_trip(lq::TileRequest{std::string("a\0b/瓦片.osgb", 15)}).tile, std::string("a\0b/瓦片.osgb", 15));
    {
        const lq::TileFileRequest b = round_trip(lq::TileFileRequest{"in/t.osgb", "out/t.osgb"});
        EXPECT_EQ(b.tile, "in/t.osgb");
        EXPECT_EQ(b.target, "out/t.osgb");
    }
    {
        const lq::SplitRequest b = round_trip(lq::SplitRequest{"in/t.osgb", "in"});
        EXPECT_EQ(b.base, "in");
    }
    for (auto o : {lq::TileFileOutcome::Failed, lq::TileFileOutcome::Written, lq::TileFileOutcome::Copied,
                   lq::TileFileOutcome::Cut, lq::TileFileOutcome::Outside}) {
        const lq::TileFileReply b = round_trip(lq::TileFileReply{o, "没有三角形位于裁剪范围内"});
        EXPECT_EQ(b.outcome, o);
        EXPECT_EQ(b.message, "没有三角形位于裁剪范围内");
    }
    {
        lq::TileProbeReply p;
        p.readable = p.has_vertices = true;
        p.box = {-1, -2, -3, 1, 2, 3};
        p.children = {"a/b_L1.osgb", ""};
        const lq::TileProbeReply b = round_trip(p);
        EXPECT_TRUE(b.readable && b.has_vertices);
        EXPECT_EQ(b.box, p.box);
        EXPECT_EQ(b.children, p.children);
    }
    {
        // The four numbers differ and the last one is checked, so a field dropped or swapped into
        // its place would be noticed.
        const lq::TileRangeReply b = round_trip(lq::TileRangeReply{true, 1, 2, 3, 4});
        EXPECT_TRUE(b.readable);
        EXPECT_EQ(b.max_y, 4);
    }
    {
        lq::SplitReply r;
        r.readable = true;
        r.blocks = {{lq::BlockOutcome::Written, true}, {lq::BlockOutcome::Refused, false}, {lq::BlockOutcome::Outside, false}};
        r.refused = "/out/02/t.osgb";
        const lq::SplitReply b = round_trip(r);
        ASSERT_EQ(b.blocks.size(), 3u);
        EXPECT_EQ(b.blocks[0].outcome, lq::BlockOutcome::Written);
        EXPECT_TRUE(b.blocks[0].fresh);
        EXPECT_EQ(b.blocks[1].outcome, lq::BlockOutcome::Refused);
        EXPECT_EQ(b.refused, r.refused);
    }
}

TEST(TileMessages, DamagedBytesAreRefusedWithoutReadingPastThem) {
    lq::TileFileReply reply;
    // an outcome past the last one
    EXPECT_FALSE(lq::decode_tile_message(std::string("\x05\0\0\0\0", 5), reply));
    // Differs from the refused bytes above only in the first one, 4 instead of 5, which shows that
    // the outcome value alone caused the refusal.
    EXPECT_TRUE(lq::decode_tile_message(std::string("\x04\0\0\0\0", 5), reply));
    // a truth value that is neither
    lq::TileRangeReply range;
    // One flag byte and 32 bytes for four doubles make a message of full length, so only the value
    // 2 can be at fault.
    EXPECT_FALSE(lq::decode_tile_message(std::string(1, '\x02') + std::string(32, '\0'), range));
    // counts far beyond the bytes that follow: refused, nothing allocated for them
    lq::ClipSetup clip;
    EXPECT_FALSE(lq::decode_tile_message(std::string(16, '\0') + "\xff\xff\xff\xff", clip));
    // Here the ring count of 1 is plausible and the point count inside it is not: 2147483647
    // points with no bytes after them. The nested count needs its own check against what remains.
    EXPECT_FALSE(lq::decode_tile_message(std::string(16, '\0') + std::string("\x01\0\0\0\xff\xff\xff\x7f", 8), clip));
    lq::TileProbeReply probe;
    EXPECT_FALSE(lq::decode_tile_message(std::string(2, '\0') + std::string(48, '\0') + "\x02\0\0\0\x01\0\0\0", probe));
}
