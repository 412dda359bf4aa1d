/*
 * Orders detections by confidence and writes them as JSON. The summary writer opens the object,
 * writes the counts and hands over to the list writer, which calls the single-detection writer for
 * each element in stored order. Nothing is sorted here, so the list must already be in the wanted
 * order.
 */
#include "imaging/target_detection.hpp"

#include <cmath>
#include <limits>

namespace kestrune {
namespace {

double rank_key(const TargetDetection& d) {
    // NaN compares false with everything, which would break the consistent ordering a sort needs.
    // As minus infinity it ranks last.
    return std::isnan(d.confidence) ? -std::numeric_limits<double>::infinity() : d.confidence;
}

} // namespace

bool ranks_before(const TargetDetection& a, const TargetDetection& b) {
    // Equal confidences rank neither way, so their final order depends on whether the sort is
    // stable.
    return rank_key(a) > rank_key(b);
}

void serialize_detection(const TargetDetection& d, JsonWriter& out) {
    out.begin_object();
    out.key("ping_index").integer(d.ping_index);
    out.key("sample_start").integer(d.sample_start);
    out.key("sample_end").integer(d.sample_end);
    out.key("intensity").f64(d.intensity);
    out.key("estimated_depth_m").optional_f64(d.estimated_depth_m);
    out.key("longitude").f64(d.longitude);
    out.key("latitude").f64(d.latitude);
    out.key("classification").string(d.classification);
    out.key("size_class").string(d.size_class);
    out.key("blob_area").f64(d.blob_area);
    out.key("width_m").f64(d.width_m);
    out.key("length_m").f64(d.length_m);
    out.key("avg_intensity").f64(d.avg_intensity);
    out.key("confidence").f64(d.confidence);
    out.key("depth_m").f64(d.depth_m);
    out.key("range_m").f64(d.range_m);
    out.key("channel").integer(d.channel);
    out.key("channel_type").string(d.channel_type);
    out.key("height_m").optional_f64(d.height_m);
    out.key("shadow_m").optional_f64(d.shadow_m);
    out.key("behavior").string(d.behavior);
    out.key("note").string(d.note);
    out.key("sightings").integer(d.sightings);
    out.end_object();
}

// Writes a key and its array without an enclosing object, so the caller must have an object open,
// as serialize_detection_summary does.
void serialize_detection_list(const DetectionSummary& summary, JsonWriter& out) {
    out.key("detections").begin_array();
    for (const TargetDetection& detection : summary.detections) {
        serialize_detection(detection, out);
    }
    out.end_array();
}

void serialize_detection_summary(const DetectionSummary& summary, JsonWriter& out) {
    out.begin_object();
    out.key("total").integer(summary.total);
    out.key("total_detections").integer(summary.total_detections);
    out.key("fish_count").integer(summary.fish_count);
    out.key("structure_count").integer(summary.structure_count);
    out.key("debris_count").integer(summary.debris_count);
    out.key("wreck_count").integer(summary.wreck_count);
    out.key("baitball_count").integer(summary.baitball_count);
    out.key("experimental").boolean(summary.experimental);
    // Must come before end_object, since the list becomes a member of this object.
    serialize_detection_list(summary, out);
    out.end_object();
}

} // namespace kestrune
