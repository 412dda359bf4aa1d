/*
 * Pins the exact text of the pass alignment report, including indentation, key order and number
 * format.
 */
#include "mosaic/registration/report.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(SerializePassAlignment, OwnPrettyLayout) {
    PassAlignmentReport report;
    // The quote and the line break must come out escaped, whole numbers keep their ".0", and 1e-7
    // stays in exponent form.
    report.passes = {{"Pass 1", 1.5, -0.25, 1}, {"Pass \"2\"\n", 0.0, 1e-7, 0}};
    // JSON has no NaN, so this correlation is written as null.
    report.pairs = {{"Pass 1", "Pass 2", 3.0, 0.0, 28, std::nan(""), 0.9375, true}};
    // Filled in to show that the shift table does not appear in the text.
    report.shift_table = {{100, 1.5, -0.25}};
    EXPECT_EQ(serialize_pass_alignment(report), R"({
  "passes": [
    {
      "name": "Pass 1",
      "eastM": 1.5,
      "northM": -0.25,
      "pairs": 1
    },
    {
      "name": "Pass \"2\"\n",
      "eastM": 0.0,
      "northM": 1e-7,
      "pairs": 0
    }
  ],
  "pairs": [
    {
      "a": "Pass 1",
      "b": "Pass 2",
      "eastM": 3.0,
      "northM": 0.0,
      "inliers": 28,
      "corrBefore": null,
      "corrAfter": 0.9375,
      "used": true
    }
  ]
})");
}

TEST(SerializePassAlignment, EmptyListsAreWrittenAsEmptyArrays) {
    PassAlignmentReport report;
    report.passes = {{"Pass 1", 0.0, 0.0, 0}};
    EXPECT_EQ(serialize_pass_alignment(report), R"({
  "passes": [
    {
      "name": "Pass 1",
      "eastM": 0.0,
      "northM": 0.0,
      "pairs": 0
    }
  ],
  "pairs": []
})");
}

} // namespace
} // namespace kestrune
