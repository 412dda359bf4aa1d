/*
 * Turns the column names found in an export's header into English sentences for the survey's
 * texts. The functions hold no state and read only the names passed in: an absent name either
 * selects another sentence or falls back to a usual header name. The position texts share one test
 * on the name of the latitude column, which decides whether a pair is described as
 * layback-corrected or as the sensor's own.
 */
#include "mag/mag_survey/column_texts.hpp"

#include "model/text.hpp"

namespace kestrune {
namespace {

// Ends in a space because mag_data_note appends the sentence about the columns directly to it.
constexpr std::string_view kDataNoteStart =
    "No base station is in these files, so the regional field and the daily variation cannot "
    "be measured. The slow part removed here is estimated from the data itself (a long running "
    "median along each line); anomalies wider than that window are absorbed into it. The "
    "residual is therefore not diurnally corrected. ";
constexpr std::string_view kNegativeValues = "negative values are present when shown";

// Names used by file_position_source_text when the header gave no such pair, so its text always
// names some columns.
const MagPositionColumns kLaybackColumns{"Layback_Latitude", "Layback_Longitude"};
const MagPositionColumns kReportedColumns{"Latitude", "Longitude"};

std::string pair_text(const MagPositionColumns& pair) {
    return pair.latitude + "/" + pair.longitude;
}

// Layback_Latitude/Layback_Longitude is the layback-corrected position; another pair in that
// place (the maker's survey software writes Mag_Latitude/Mag_Longitude) is the sensor's own.
bool is_layback_pair(const MagPositionColumns& pair) {
    // Case is ignored and only the latitude name is compared, so LAYBACK_LATITUDE passes whatever
    // its longitude column is called, while Mag_Latitude does not.
    return ascii_lowered(pair.latitude) == "layback_latitude";
}

} // namespace

std::string mag_data_note(const MagColumnNames& columns) {
    std::string note(kDataNoteStart);
    // The case with both columns is tested first: an altitude column settles that the other one is
    // depth, which the depth-only branch has to leave open.
    if (columns.depth && columns.altitude) {
        note += "The " + *columns.depth + " column is the sensor's depth and the " +
                *columns.altitude +
                " column its height above the bottom; water depth is not in the file.";
    } else if (columns.depth) {
        note += "The " + *columns.depth +
                " column is sensor depth or altitude (the export does not say); water depth is "
                "not in the file.";
    } else if (columns.altitude) {
        note += "The " + *columns.altitude +
                " column is the sensor's height above the bottom; the file has no depth column, "
                "and water depth is not in it.";
    } else {
        note += "The file has no depth or altitude column; water depth is not in it either.";
    }
    return note;
}

std::string depth_column_meaning(const MagColumnNames& columns) {
    // The fallback name lets this be called for a file without a depth column; the altitude column
    // alone then decides which sentence follows.
    const std::string depth = columns.depth.value_or("Depth");
    if (columns.altitude) {
        return depth +
               " column as exported: the sensor's depth (its height above the bottom is the " +
               *columns.altitude + " column); " + std::string(kNegativeValues);
    }
    return depth +
           " column as exported; the file does not say whether it is sensor depth or altitude, "
           "and " +
           std::string(kNegativeValues);
}

std::string altitude_column_meaning(const MagColumnNames& columns) {
    return columns.altitude.value_or("Altitude") +
           " column as exported: the sensor's height above the bottom; " +
           std::string(kNegativeValues);
}

// The order in the combined text is the order of preference, layback first and reported as the
// substitute. With neither flag set the layback text is returned.
std::string file_position_source_text(const MagColumnNames& columns, bool from_layback,
                                      bool from_reported) {
    const MagPositionColumns layback = columns.layback_position.value_or(kLaybackColumns);
    const std::string layback_text =
        (is_layback_pair(layback) ? "layback-corrected position (" : "sensor position (") +
        pair_text(layback) + ")";
    const std::string reported_text =
        "reported position (" + pair_text(columns.position.value_or(kReportedColumns)) + ")";
    if (from_layback && from_reported) {
        return "the file's " + layback_text + ", else its " + reported_text;
    }
    return "the file's " + (from_reported ? reported_text : layback_text);
}

// Builds one sentence per pair present, in the order GPS, layback, reported. The order matters,
// since the later sentences refer back to the earlier ones.
std::string position_columns_meaning(const MagColumnNames& columns) {
    std::string text;
    // Puts a space before each sentence except the first, so any subset of the pairs reads as
    // normal text.
    const auto add = [&](const std::string& sentence) {
        text += text.empty() ? sentence : " " + sentence;
    };
    if (columns.gps_position) {
        add(pair_text(*columns.gps_position) + ": the GPS antenna on the vessel.");
    }
    if (columns.layback_position) {
        const MagPositionColumns& layback = *columns.layback_position;
        if (is_layback_pair(layback)) {
            // "that position" points at the GPS sentence just before it; without a GPS pair the
            // antenna has to be named here.
            add(pair_text(layback) + ": " +
                (columns.gps_position ? "that position" : "the GPS antenna's position") +
                " moved back along the track by the layback in force (the logging software's "
                "estimate of where the sensor is).");
        } else {
            add(pair_text(layback) + ": the sensor's position as the logging software gives it.");
        }
    }
    if (columns.position) {
        // The comparison with the layback position is added only when a layback pair exists to
        // compare with.
        add(pair_text(*columns.position) + ": the position the software reports for the reading" +
            (columns.layback_position
                 ? " (equal to the layback position in every file seen so far)."
                 : "."));
    }
    if (text.empty()) {
        return "The file has no position columns.";
    }
    return text;
}

} // namespace kestrune
