/*
 * Pins the exact text that numbers take in several output styles: JSON, plain decimal, SQL-like
 * real and fixed decimals. The tables run one value through several formatters side by side,
 * because the styles differ mainly in when they switch to an exponent, whether whole numbers keep
 * a \".0\", and how they write non-finite values. Rounding is covered twice, since fixed text and
 * round_decimals treat ties differently.
 */
#include "model/number_text.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct F64Case {
    double value;
    // Whole numbers keep \".0\", 1e15 is written out and 1e16 gets an exponent; at the small end
    // 0.00001 is written out and 1e-6 is not. Non-finite values become null.
    const char* j64;
    // Plain text has no exponent and no trailing \".0\", so 1e16 becomes 10000000000000000. A
    // nullptr skips this check for the row.
    const char* plain;
    // Goes to an exponent sooner than the JSON form for small values: 0.0001 stays, but 0.00001
    // becomes 1e-5.
    const char* sqlt;
};

TEST(NumberText, DoubleForms) {
    const F64Case cases[] = {
        {1.0, "1.0", "1", "1.0"},
        {0.1, "0.1", "0.1", "0.1"},
        {-3.25, "-3.25", "-3.25", "-3.25"},
        {42.0, "42.0", "42", "42.0"},
        {0.0, "0.0", "0", "0.0"},
        {-0.0, "-0.0", "-0", "-0.0"},
        {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
        {1e16, "1e16", "10000000000000000", "1e16"},
        {1.5e16, "1.5e16", "15000000000000000", "1.5e16"},
        {0.00001, "0.00001", "0.00001", "1e-5"},
        {1.5e-5, "0.000015", "0.000015", "1.5e-5"},
        {0.0001, "0.0001", "0.0001", "0.0001"},
        {0.000001, "1e-6", "0.000001", "1e-6"},
        {1e-7, "1e-7", "0.0000001", "1e-7"},
        {-2.5e-300, "-2.5e-300", nullptr, "-2.5e-300"},
        {123456.789, "123456.789", "123456.789", "123456.789"},
        {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
        {kInf, "null", "inf", "inf"},
        {-kInf, "null", "-inf", "-inf"},
        {kNaN, "null", "NaN", "NaN"},
    };
    for (const F64Case& c : cases) {
        SCOPED_TRACE(c.j64);
        EXPECT_EQ(json_f64(c.value), c.j64);
        if (c.plain != nullptr) {
            EXPECT_EQ(plain_f64(c.value), c.plain);
        }
        EXPECT_EQ(sql_real_text(c.value), c.sqlt);
    }
}

TEST(NumberText, FloatForms) {
    struct Case {
        float value;
        // Shortest digits for the float itself, with a lower upper limit than for doubles: 1e12 is
        // written out, 1e13 is not.
        const char* j32;
        // Digits of the float after widening to double, which expose its stored value: 1e12F is
        // really 999999995904.
        const char* w32;
        const char* plain32;
    };
    const Case cases[] = {
        {0.1F, "0.1", "0.10000000149011612", "0.1"},
        {0.35F, "0.35", "0.3499999940395355", "0.35"},
        {2.3F, "2.3", "2.299999952316284", "2.3"},
        {1.0F, "1.0", "1.0", "1"},
        {0.93F, "0.93", "0.9300000071525574", "0.93"},
        {3.0F, "3.0", "3.0", "3"},
        {12.5F, "12.5", "12.5", "12.5"},
        {1e-6F, "0.000001", "9.999999974752427e-7", "0.000001"},
        {1e-7F, "1e-7", "1.0000000116860974e-7", "0.0000001"},
        {1e12F, "1000000000000.0", "999999995904.0", "1000000000000"},
        {1e13F, "1e13", "9999999827968.0", "10000000000000"},
        {-0.0F, "-0.0", "-0.0", "-0"},
        {std::numeric_limits<float>::infinity(), "null", "null", "inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.j32);
        EXPECT_EQ(json_f32(c.value), c.j32);
        EXPECT_EQ(json_w32(c.value), c.w32);
        EXPECT_EQ(plain_f32(c.value), c.plain32);
    }
}

TEST(NumberText, FixedDecimalsRoundHalfToEvenOnTheExactValue) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.125, 2, "0.12"}, // exact tie: to even
        {0.375, 2, "0.38"}, // exact tie: to even
        {100.5, 0, "100"},
        {101.5, 0, "102"},
        {2.675, 2, "2.67"}, // stored just below the tie
        {1.005, 2, "1.00"},
        {-0.0, 1, "-0.0"},
        {-0.04, 1, "-0.0"}, // rounds to negative zero, sign kept
        {12.34, 2, "12.34"},
        {45.1234567891, 7, "45.1234568"},
        {1e20, 1, "100000000000000000000.0"},
        {kNaN, 2, "NaN"},
        {kInf, 3, "inf"},
        {-kInf, 0, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fixed_text(c.value, c.decimals), c.text);
    }
}

TEST(NumberText, IntegersAndRounding) {
    EXPECT_EQ(uint_text(18446744073709551615ULL), "18446744073709551615");
    // This is -(2^53 + 1), which a double cannot hold, so a detour through floating point would
    // change the last digit.
    EXPECT_EQ(int_text(-9007199254740993LL), "-9007199254740993");
    EXPECT_EQ(round_decimals(0.125, 2), 0.13); // halves away from zero, unlike fixed text
    EXPECT_EQ(round_decimals(-2.5, 0), -3.0);
    EXPECT_EQ(json_f64(round_decimals(12.3456, 3)), "12.346");
}

} // namespace
} // namespace kestrune
