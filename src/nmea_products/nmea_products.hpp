#pragma once

#include "model/error.hpp"
#include "model/length_unit.hpp"
#include "model/product_run.hpp"
#include "nav/feed.hpp"
#include "nav/nmea_file/nmea_series.hpp"
#include "nmea_products/nmea_log_options.hpp"

#include <filesystem>
#include <vector>

// Floor 8, the NMEA-log products. The products of a decoded text feed (an NMEA log, a magnetometer
// text log or a recorded live session): track GeoJSON and KML, the merged series CSV, the depth and
// magnetometer profiles and the summary JSON, with the entry points that decode and place them.
namespace kestrune {

struct TextFeedInspection {
    FeedDecoder decoder;
    NmeaSeries series;
};

// Writes the products into a fresh folder named after the input's stem ("nmea" when the name
// is not valid UTF-8): in the options' output folder, else beside the input. The decoder has
// already read the whole file.
Result<ProductRun> process_nmea_log(const std::filesystem::path& input_path,
                                    const FeedDecoder& decoder, const NmeaLogOptions& options);

// Decodes a session file and writes its products into <stem>-products beside it, the same
// folder every time (its files are replaced); lengths shown in `unit`.
Result<ProductRun> process_session_file(const std::filesystem::path& session_path,
                                        FeedOptions options, LengthUnit unit);

// Decodes the file only to describe it.
Result<TextFeedInspection> inspect_text_feed(const std::filesystem::path& input_path,
                                             FeedOptions options);

// The products in their fixed order; the track files only with fixes, the profiles only with
// their readings; the track's length and the depth profile in `unit` (the data files keep
// metres). Ends at the first product that cannot be written, with the file system's or the
// encoder's error; what was written before stays.
Result<std::vector<OutputArtifact>> write_nmea_outputs(const std::filesystem::path& input_path,
                                                       const FeedDecoder& decoder,
                                                       const std::filesystem::path& folder,
                                                       LengthUnit unit);

} // namespace kestrune
