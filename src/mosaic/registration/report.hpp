#pragma once

#include "model/json_writer.hpp"
#include "mosaic/grid.hpp"

#include <cstdint>
#include <string>
#include <vector>

// The result of pass registration and its JSON form (pass_alignment.json).
namespace kestrune {

// The correction of one pass.
struct PassShift {
    std::string name;
    double east_m = 0.0; // 0 when the pass has no accepted pair
    double north_m = 0.0;
    std::uint64_t pairs = 0; // accepted pair offsets, after the consistency step, with this pass

    friend bool operator==(const PassShift&, const PassShift&) = default;
};

// One examined pair of overlapping passes.
struct PassPairFit {
    std::string a; // the earlier pass
    std::string b;
    double east_m = 0.0; // measured offset of b's content from a's; 0 when not accepted
    double north_m = 0.0;
    std::uint64_t inliers = 0;
    double corr_before = 0.0; // correlation without shift, 0 when it has no value
    double corr_after = 0.0;
    bool used = false; // accepted and part of the final solution

    friend bool operator==(const PassPairFit&, const PassPairFit&) = default;
};

struct PassAlignmentReport {
    std::vector<PassShift> passes;  // track order
    std::vector<PassPairFit> pairs; // examination order, largest overlap first
    // Time-indexed shifts for the mosaic, sorted by time, no two at one time; not in the JSON.
    std::vector<ShiftAnchor> shift_table;

    friend bool operator==(const PassAlignmentReport&, const PassAlignmentReport&) = default;
};

void serialize_pass_shift(JsonWriter& writer, const PassShift& pass);
void serialize_pass_pair_fit(JsonWriter& writer, const PassPairFit& fit);
// Pretty JSON with the members "passes" and "pairs", no final line feed.
std::string serialize_pass_alignment(const PassAlignmentReport& report);

} // namespace kestrune
