#include "core/text/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

TEST(Numbers, OnlyFiniteDecimalTextsPass) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"12.5", true, 12.5},       {" -3e2\r\n", true, -300},  {"+0.25", true, 0.25},
        {".5", true, 0.5},          {"-.5", true, -0.5},        {"1e308", true, 1e308},
        {"nan", false, 0},          {"NaN", false, 0},          {"-nan", false, 0},
        {"inf", false, 0},          {"-Infinity", false, 0},    {"1e400", false, 0},
        {"0x10", false, 0},         {"12abc", false, 0},        {"", false, 0},
        {"  ", false, 0},           {"1,5", false, 0},          {"--1", false, 0},
        {"+-1", false, 0},
    };
    for (const Case& c : cases) {
        double v = 777;
        EXPECT_EQ(lq::parse_finite(c.text, v), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
        else EXPECT_EQ(v, 777) << c.text << ": a refused text leaves the target alone";
    }
}

TEST(Numbers, RangeAndLocale) {
    double v = 0;
    EXPECT_TRUE(lq::parse_finite_within("-1e9", lq::kMaxCoordinate, v));
    EXPECT_FALSE(lq::parse_finite_within("1e60", lq::kMaxCoordinate, v));
    EXPECT_TRUE(lq::finite_within(-5, 5));
    EXPECT_FALSE(lq::finite_within(std::numeric_limits<double>::quiet_NaN(), 5));
    EXPECT_FALSE(lq::finite_within(std::numeric_limits<double>::infinity(), 1e300));
    // A decimal comma locale changes neither reading nor writing.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        EXPECT_TRUE(lq::parse_finite("2.5", v));
        EXPECT_EQ(v, 2.5);
        std::string s;
        EXPECT_TRUE(lq::append_fixed(s, 2.5, 2));
        EXPECT_EQ(s, "2.50");
        std::setlocale(LC_ALL, "C");
    }
}

TEST(Numbers, WritingRefusesWhatCannotBeWritten) {
    std::string s = "x=";
    EXPECT_TRUE(lq::append_fixed(s, -1234.5678, 3));
    EXPECT_EQ(s, "x=-1234.568");
    // A value of 1e90 and more does not fit the buffer at six decimals: nothing
    // may be appended, above all not the bytes that lay in the buffer.
    EXPECT_FALSE(lq::append_fixed(s, 1e90, 6));
    EXPECT_FALSE(lq::append_fixed(s, std::nan(""), 6));
    EXPECT_FALSE(lq::append_shortest(s, -std::numeric_limits<double>::infinity()));
    EXPECT_EQ(s, "x=-1234.568");
    EXPECT_TRUE(lq::append_shortest(s, 0.1));
    EXPECT_EQ(s, "x=-1234.5680.1");
    // A coordinate past anything on Earth is refused though it would fit.
    std::string c;
    EXPECT_TRUE(lq::append_coordinate(c, 39500000.25, 2));
    EXPECT_FALSE(lq::append_coordinate(c, 1e57, 6));
    EXPECT_EQ(c, "39500000.25");
}

}  // namespace
