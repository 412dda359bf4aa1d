/*
 * Turns a registration result into JSON text: the report function opens the outer object and hands
 * its one writer to a helper for each pass and each pair, so members appear in the order of the
 * calls.
 */
#include "mosaic/registration/report.hpp"

namespace kestrune {

void serialize_pass_shift(JsonWriter& writer, const PassShift& pass) {
    writer.begin_object();
    writer.key("name").string(pass.name);
    writer.key("eastM").f64(pass.east_m);
    writer.key("northM").f64(pass.north_m);
    writer.key("pairs").integer(pass.pairs);
    writer.end_object();
}

// The writer must stand where a value is allowed, here inside the "pairs" array. A rejected pair
// is written too, with "used" false.
void serialize_pass_pair_fit(JsonWriter& writer, const PassPairFit& fit) {
    writer.begin_object();
    writer.key("a").string(fit.a);
    writer.key("b").string(fit.b);
    writer.key("eastM").f64(fit.east_m);
    writer.key("northM").f64(fit.north_m);
    writer.key("inliers").integer(fit.inliers);
    writer.key("corrBefore").f64(fit.corr_before);
    writer.key("corrAfter").f64(fit.corr_after);
    writer.key("used").boolean(fit.used);
    writer.end_object();
}

std::string serialize_pass_alignment(const PassAlignmentReport& report) {
    JsonWriter writer(JsonLayout::pretty);
    writer.begin_object();
    writer.key("passes").begin_array();
    for (const PassShift& pass : report.passes) {
        serialize_pass_shift(writer, pass);
    }
    writer.end_array();
    writer.key("pairs").begin_array();
    for (const PassPairFit& fit : report.pairs) {
        serialize_pass_pair_fit(writer, fit);
    }
    writer.end_array();
    writer.end_object();
    // Taken only after both arrays and the outer object are closed, so the text is complete.
    return writer.take();
}

} // namespace kestrune
