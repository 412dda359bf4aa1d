/*
 * Turns a decoded NMEA feed into a folder of products: a GeoJSON and a KML track, a merged CSV
 * series, PNG profiles and a JSON summary. write_nmea_outputs builds the series from the decoder's
 * observations and writes from both, leaving out the tracks when there is no fix and a profile
 * when no reading has a time. process_nmea_log gives it a new folder and a decoder the caller
 * supplies, while process_session_file decodes the file itself and uses a folder named after it.
 * The first failure ends the run, and products finished before it stay on disk.
 */
#include "nmea_products/nmea_products.hpp"

#include "export/output_paths.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/json_writer.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "nav/nmea_values.hpp"
#include "nmea_products/series_plot.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace kestrune {
namespace {

// A threshold, not a cap: the buffer is written out once an append has brought it to this size.
constexpr std::size_t kCsvBufferBytes = 8 * 1024;

// The first eight columns are written one by one in write_series_csv; the other fifteen follow the
// order of Column. A change here needs the same change there.
constexpr std::string_view kCsvHeader =
    "time_utc,unix_s,time_basis,source,kind,lat,lon,position_basis,quality,sats,hdop,"
    "heading_true_deg,heading_magnetic_deg,speed_kn,course_deg,depth_m,temp_c,mag_nt,"
    "mag_difference_from_running_median_nt,mag_signal,mag_depth_m,mag_altitude_m,"
    "mag_auto_detected\n";

// The file name without its last extension when it is valid UTF-8, else the fallback.
std::string stem_or(const std::filesystem::path& path, std::string_view fallback) {
    const std::string stem = path.stem().native();
    // The stem is used as part of a folder name and as the track's name in JSON and XML, so an
    // empty stem, a dot entry or bytes that are not UTF-8 give way to the fallback.
    if (stem.empty() || stem == "." || stem == ".." || !is_valid_utf8(stem)) {
        return std::string(fallback);
    }
    return stem;
}

// with_create_context works on a Status, so the bare error is wrapped in a failed one and taken
// out again with the path added.
Error create_error(Error error, const std::filesystem::path& path) {
    return with_create_context(Status(fail(std::move(error))), path).error();
}

// A file written through a small buffer under a temporary name and renamed into place when
// complete, so a failed write leaves no partial product.
class BufferedFile {
  public:
    // The temporary file sits beside its target, so the rename stays within one file system.
    // Process id and counter keep the names of simultaneous writers apart, as in
    // nmea_series.csv.tmp-4711-0.
    static Result<BufferedFile> create(const std::filesystem::path& path) {
        static std::atomic<unsigned> counter{0};
        std::filesystem::path temporary = path;
        temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
        // O_EXCL makes an existing file of that name an error instead of overwriting it.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            return fail(Error::from_errno(errno));
        }
        return BufferedFile(path, std::move(temporary), fd);
    }
    // Releasing the other object's descriptor also disarms its destructor, which would otherwise
    // delete the temporary file this object goes on writing.
    BufferedFile(BufferedFile&& other) noexcept
        : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)),
          fd_(other.fd_.release()), buffer_(std::move(other.buffer_)) {}
    BufferedFile& operator=(BufferedFile&&) = delete;
    // A descriptor still held means that commit never got as far as closing it, so the unfinished
    // file is closed and removed.
    ~BufferedFile() {
        if (fd_.get() >= 0) {
            ::close(fd_.release());
            ::unlink(temporary_.c_str());
        }
    }

    // Success may only mean that the text is in memory: a full disk can show up at a later append
    // or in commit, so each Status has to be checked.
    Status append(std::string_view text) {
        buffer_.append(text);
        return buffer_.size() >= kCsvBufferBytes ? flush() : Status{};
    }

    Status commit() {
        // On failure the descriptor is still held, and the destructor does the cleaning up.
        if (Status flushed = flush(); !flushed) {
            return flushed;
        }
        // Closed before the rename because close can still report a failed write; if it does, the
        // rename is not tried and a file already at the target stays as it was. The destructor no
        // longer acts once the descriptor is released, so a failure removes the temporary file
        // here.
        if (::close(fd_.release()) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
            // Saved first, because unlink may overwrite errno.
            const int error = errno;
            ::unlink(temporary_.c_str());
            return fail(Error::from_errno(error));
        }
        return {};
    }

  private:
    BufferedFile(std::filesystem::path path, std::filesystem::path temporary, int fd)
        : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {
        // An append can start from just under 8 KiB, so twice that holds any row of up to 8 KiB
        // without another allocation.
        buffer_.reserve(2 * kCsvBufferBytes);
    }

    Status flush() {
        std::size_t done = 0;
        // write may take fewer bytes than offered, so the loop goes on from where it stopped, and
        // a call interrupted by a signal is repeated. After a real error the buffer still holds
        // bytes already written, so the file can only be abandoned, not flushed again.
        while (done < buffer_.size()) {
            const ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return fail(Error::from_errno(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        buffer_.clear();
        return {};
    }

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    FileDescriptor fd_;
    std::string buffer_;
};

// Longitude comes first, as GeoJSON requires; the parameters follow the same order.
void write_point(JsonWriter& out, double lon, double lat) {
    out.begin_array().f64(lon).f64(lat).end_array();
}

// One end of the track as a Point feature.
void write_track_end(JsonWriter& out, std::string_view name, const FixPoint& fix) {
    out.begin_object();
    out.key("geometry").begin_object();
    out.key("coordinates");
    write_point(out, fix.lon, fix.lat);
    out.key("type").string("Point");
    out.end_object();
    out.key("properties").begin_object();
    out.key("name").string(name);
    out.key("time").string(format_utc_millis(fix.time));
    out.end_object();
    out.key("type").string("Feature");
    out.end_object();
}

// Members in byte order of their names at every level.
std::string track_geojson(std::string_view name, const NmeaSeries& series,
                          const std::vector<TrackSegment>& segments) {
    JsonWriter out(JsonLayout::pretty);
    out.begin_object();
    out.key("features").begin_array();
    out.begin_object();
    out.key("geometry").begin_object();
    out.key("coordinates").begin_array();
    // Each segment is a line of its own, so nothing is drawn across the breaks between them.
    for (const TrackSegment& segment : segments) {
        out.begin_array();
        for (const auto& [lon, lat] : segment) {
            write_point(out, lon, lat);
        }
        out.end_array();
    }
    out.end_array();
    out.key("type").string("MultiLineString");
    out.end_object();
    out.key("properties").begin_object();
    out.key("fixes").integer(series.fixes.size());
    // Measured over the full list of fixes and not over the segments; the artifact's description
    // takes its length from the same call.
    out.key("lengthM").f64(track_length_m(series.fixes));
    out.key("name").string(name);
    out.end_object();
    out.key("type").string("Feature");
    out.end_object();
    // Reading the first and last fix needs a non-empty list; write_nmea_outputs calls this only
    // when there is one. A single fix serves as both start and end.
    write_track_end(out, "start", series.fixes.front());
    write_track_end(out, "end", series.fixes.back());
    out.end_array();
    out.key("type").string("FeatureCollection");
    out.end_object();
    return out.take();
}

// The name goes into the XML as it is, so it must need no escaping; both callers pass plain
// literals.
std::string kml_end_placemark(std::string_view name, const FixPoint& fix) {
    return fmt::format("<Placemark><name>{}</name><description>{}</description><Point>"
                       "<coordinates>{},{},0</coordinates></Point></Placemark>\n",
                       name, format_utc_millis(fix.time), fixed_text(fix.lon, 7),
                       fixed_text(fix.lat, 7));
}

std::string track_kml(std::string_view name, const NmeaSeries& series,
                      const std::vector<TrackSegment>& segments) {
    // The name comes from a file name, which may hold characters such as & or < that would break
    // the XML. It is escaped once and reused for the document and each placemark.
    const std::string escaped = xml_escape(name);
    std::string kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
    kml += "<name>" + escaped + "</name>\n";
    kml += "<Style id=\"t\"><LineStyle><color>ff0080ff</color><width>3</width></LineStyle>"
           "</Style>\n";
    for (std::size_t k = 0; k < segments.size(); ++k) {
        // Placemarks count from 1, so a log named dive gives "dive 1", "dive 2" and so on. The
        // style reference must match the id set above.
        kml += fmt::format("<Placemark><name>{} {}</name><styleUrl>#t</styleUrl><LineString>"
                           "<tessellate>1</tessellate><coordinates>",
                           escaped, k + 1);
        for (const auto& [lon, lat] : segments[k]) {
            // Each point is longitude, latitude and height, and the space after it separates it
            // from the next. Seven decimals resolve about a centimetre.
            kml += fixed_text(lon, 7);
            kml += ',';
            kml += fixed_text(lat, 7);
            kml += ",0 ";
        }
        kml += "</coordinates></LineString></Placemark>\n";
    }
    kml += kml_end_placemark("Start", series.fixes.front());
    kml += kml_end_placemark("End", series.fixes.back());
    kml += "</Document></kml>\n";
    return kml;
}

// Values that do not apply stay empty.
struct CsvRow {
    std::string_view kind;
    // Set only by a fix that has both coordinates; write_series_csv looks up the position of the
    // other rows by time.
    std::optional<PositionAtTime> position;
    // One slot per Column entry, all starting as empty strings, so a kind fills in only what it
    // has. A new column needs a larger array.
    std::array<std::string, 15> values; // quality ... mag_auto_detected
};

// The values index CsvRow::values directly and must keep the order of the header. kDepth is 7,
// which after the eight leading columns makes depth_m the sixteenth.
enum Column : std::size_t {
    kQuality,
    kSats,
    kHdop,
    kHeadingTrue,
    kHeadingMagnetic,
    kSpeed,
    kCourse,
    kDepth,
    kTemp,
    kMagNt,
    kMagDifference,
    kMagSignal,
    kMagDepth,
    kMagAltitude,
    kMagAutoDetected,
};

std::string optional_plain(const std::optional<double>& value) {
    return value ? plain_f64(*value) : std::string();
}

// The kind's own columns; a fix with both coordinates also gives its own position.
CsvRow csv_row_values(const FeedObservation& o, const std::vector<double>& differences,
                      std::size_t& mag_row) {
    CsvRow row;
    auto& v = row.values;
    if (const auto* fix = std::get_if<obs::Fix>(&o.kind)) {
        row.kind = "fix";
        // A fix with only one coordinate counts as having no position of its own and is placed by
        // time like the other kinds.
        if (fix->lat && fix->lon) {
            row.position = PositionAtTime{*fix->lat, *fix->lon, PositionBasis::Fix};
        }
        v[kQuality] = fix->quality ? uint_text(*fix->quality) : "";
        v[kSats] = fix->satellites ? uint_text(*fix->satellites) : "";
        v[kHdop] = fix->hdop ? fixed_text(*fix->hdop, 1) : "";
    } else if (const auto* heading = std::get_if<obs::HeadingTrue>(&o.kind)) {
        row.kind = "heading";
        v[kHeadingTrue] = fixed_text(heading->heading_deg, 2);
    } else if (const auto* magnetic = std::get_if<obs::HeadingMagnetic>(&o.kind)) {
        row.kind = "heading";
        v[kHeadingMagnetic] = fixed_text(magnetic->heading_deg, 2);
    } else if (const auto* motion = std::get_if<obs::Motion>(&o.kind)) {
        row.kind = "motion";
        v[kSpeed] = motion->speed_kn ? fixed_text(*motion->speed_kn, 2) : "";
        v[kCourse] = motion->course_deg ? fixed_text(*motion->course_deg, 1) : "";
    } else if (const auto* depth = std::get_if<obs::Depth>(&o.kind)) {
        row.kind = "depth";
        v[kDepth] = fixed_text(depth->depth_m, 2);
    } else if (const auto* temp = std::get_if<obs::WaterTemp>(&o.kind)) {
        row.kind = "temp";
        v[kTemp] = fixed_text(temp->temp_c, 2);
    } else if (const auto* mag = std::get_if<obs::Mag>(&o.kind)) {
        row.kind = "mag";
        v[kMagNt] = fixed_text(mag->field_nt, 3);
        // `mag_row` counts the magnetometer rows so far, because `differences` has one entry per
        // magnetometer reading and not per observation. The caller must therefore visit these
        // readings in the order of series.mag. If there are more rows than entries, at() throws
        // instead of reading past the end.
        v[kMagDifference] = fixed_text(differences.at(mag_row++), 3);
        v[kMagSignal] = optional_plain(mag->signal);
        v[kMagDepth] = optional_plain(mag->depth);
        v[kMagAltitude] = optional_plain(mag->altitude);
        v[kMagAutoDetected] = mag->auto_detected ? "true" : "false";
    }
    return row;
}

// Commas would shift the columns and line breaks split the row (a file stem may hold them).
void append_source(std::string& out, std::string_view source) {
    // Characters are replaced one for one by a space, so "a,b" becomes "a b" and the field needs
    // no quoting for them.
    for (const char c : source) {
        out.push_back(c == ',' || c == '\r' || c == '\n' ? ' ' : c);
    }
}

// The CSV appears under its own name only through the commit at the end. Any earlier return
// destroys `file`, which removes the temporary one.
Status write_series_csv(const std::filesystem::path& path, const FeedDecoder& decoder,
                        const NmeaSeries& series) {
    Result<BufferedFile> file = BufferedFile::create(path);
    if (!file) {
        return fail(std::move(file.error()));
    }
    if (Status header = file->append(kCsvHeader); !header) {
        return header;
    }
    const std::vector<double> differences = running_median_difference(series, kMagMedianWindowS);
    std::size_t mag_row = 0;
    std::string line;
    const std::span<const FeedObservation> observations = decoder.observations;
    // Rows follow the order of time, which need not be the order in which the observations were
    // read.
    for (const std::size_t i : observation_time_order(observations)) {
        const FeedObservation& o = observations[i];
        // Sentences kept whole have no columns in this table, so they give no row.
        if (std::holds_alternative<obs::Sentence>(o.kind)) {
            continue;
        }
        CsvRow row = csv_row_values(o, differences, mag_row);
        // Coordinates that came with the row take precedence; the lookup by time may also find
        // none, which leaves the position columns empty.
        if (!row.position) {
            row.position = position_at_time(series, o.time);
        }
        // A row before the log's first time has none: both time columns stay empty.
        line.clear();
        if (!std::isnan(o.time)) {
            line += format_utc_millis(o.time);
            line += ',';
            line += fixed_text(o.time, 3);
        } else {
            // This comma separates the two empty time fields and the next one ends the second, so
            // such a row starts with ",," and its columns stay in line.
            line += ',';
        }
        line += ',';
        line += time_basis_text(o.time_basis);
        line += ',';
        append_source(line, o.source);
        line += ',';
        line += row.kind;
        line += ',';
        if (row.position) {
            line += fixed_text(row.position->lat, 7);
            line += ',';
            line += fixed_text(row.position->lon, 7);
            line += ',';
            line += position_basis_text(row.position->basis);
        } else {
            // Three empty fields need two commas between them; the comma before the first value
            // below closes the third.
            line += ",,";
        }
        for (const std::string& value : row.values) {
            line += ',';
            line += value;
        }
        line += '\n';
        if (Status appended = file->append(line); !appended) {
            return appended;
        }
    }
    return file->commit();
}

// Drops readings whose time is NaN, so the result may be shorter than the input, or empty; the
// caller uses that to decide whether to draw a profile.
std::vector<std::pair<double, double>> timed_points(const std::vector<TimedValue>& values) {
    std::vector<std::pair<double, double>> points;
    points.reserve(values.size());
    for (const TimedValue& v : values) {
        if (!std::isnan(v.time)) {
            points.emplace_back(v.time, v.value);
        }
    }
    return points;
}

Status write_mag_profile(const std::filesystem::path& path, const NmeaSeries& series) {
    const std::vector<double> differences = running_median_difference(series, kMagMedianWindowS);
    SeriesPanel field{{}, "MAGNETOMETER TOTAL FIELD (NT)", false, {170, 40, 40}};
    SeriesPanel residual{{}, "DIFFERENCE FROM THE RUNNING MEDIAN (NT)", false, {40, 110, 60}};
    field.points.reserve(series.mag.size());
    residual.points.reserve(series.mag.size());
    // differences[k] belongs to series.mag[k], so untimed readings are skipped inside the loop;
    // removing them beforehand would shift the pairs. Both panels thus get the same times.
    for (std::size_t k = 0; k < series.mag.size(); ++k) {
        if (std::isnan(series.mag[k].time)) {
            continue; // read before the log's first time: no place on a time axis
        }
        field.points.emplace_back(series.mag[k].time, series.mag[k].field_nt);
        residual.points.emplace_back(series.mag[k].time, differences[k]);
    }
    const SeriesPanel panels[] = {std::move(field), std::move(residual)};
    return draw_series_plot(panels, path);
}

ProductRun nmea_result(const std::filesystem::path& folder, std::vector<OutputArtifact> artifacts) {
    return {path_display_text(folder), std::move(artifacts)};
}

} // namespace

Result<std::vector<OutputArtifact>> write_nmea_outputs(const std::filesystem::path& input_path,
                                                       const FeedDecoder& decoder,
                                                       const std::filesystem::path& folder,
                                                       LengthUnit unit) {
    // The folder may already exist: process_nmea_log passes one it has just created, and
    // process_session_file may come back to one from an earlier run.
    if (Status made = kestrune::create_directories(folder); !made) {
        return fail(create_error(std::move(made.error()), folder));
    }
    const NmeaSeries series = build_nmea_series(decoder.observations, kMaxInterpolationGapS);
    const std::string name = stem_or(input_path, "nmea");
    std::vector<OutputArtifact> artifacts;
    // Called only after a file has been written, so the list names finished products, in the order
    // they were made.
    const auto add = [&](Product product, const std::filesystem::path& path, std::string details) {
        artifacts.push_back(written_product(product, path_display_text(path), std::move(details)));
    };

    if (!series.fixes.empty()) {
        const std::vector<TrackSegment> segments = split_track_segments(series.fixes);
        const std::filesystem::path geojson = folder / "track.geojson";
        if (Status written = write_file_atomic(geojson, track_geojson(name, series, segments));
            !written) {
            return fail(std::move(written.error()));
        }
        const std::filesystem::path kml = folder / "track.kml";
        if (Status written = write_file_atomic(kml, track_kml(name, series, segments)); !written) {
            return fail(std::move(written.error()));
        }
        add(Product::nmea_track_geojson, geojson,
            fmt::format("Track · {} fixes · {}", series.fixes.size(),
                        length_text(track_length_m(series.fixes), unit, 0, LengthKind::distance)));
        add(Product::nmea_track_kml, kml, "Track for Google Earth");
    }

    const std::filesystem::path csv = folder / "nmea_series.csv";
    if (Status written = write_series_csv(csv, decoder, series); !written) {
        return fail(std::move(written.error()));
    }
    add(Product::nmea_series, csv,
        "Merged series: one row per observation, positions interpolated by time where the "
        "sentence has none");

    // A profile needs readings with a time: those read before the log's first time have none.
    std::vector<std::pair<double, double>> depth_points = timed_points(series.depth);
    if (!depth_points.empty()) {
        // Converts only the values to be drawn; the CSV keeps its depths in metres whatever the
        // unit.
        for (auto& point : depth_points) {
            point.second = in_length_unit(point.second, unit);
        }
        const std::filesystem::path png = folder / "depth_profile.png";
        const SeriesPanel panel{std::move(depth_points),
                                "DEPTH (" + ascii_uppered(length_symbol(unit)) +
                                    ") AS REPORTED BY THE SOUNDER",
                                true,
                                {20, 90, 170}};
        if (Status written = draw_series_plot(std::span(&panel, 1), png); !written) {
            return fail(std::move(written.error()));
        }
        // Counted from the panel, because the points were moved into it and `depth_points` can no
        // longer be relied on.
        add(Product::depth_profile, png,
            fmt::format("Depth profile · {} readings", panel.points.size()));
    }

    // One timed reading is enough for a profile; write_mag_profile leaves out the untimed ones.
    if (std::ranges::any_of(series.mag, [](const MagPoint& m) { return !std::isnan(m.time); })) {
        const std::filesystem::path png = folder / "mag_profile.png";
        if (Status written = write_mag_profile(png, series); !written) {
            return fail(std::move(written.error()));
        }
        // A single auto-detected reading is enough to add the request to check the column.
        const bool auto_detected = std::ranges::any_of(series.mag, &MagPoint::auto_detected);
        add(Product::nmea_mag_profile, png,
            fmt::format("Magnetometer profile · {} readings{} · lower panel is the difference "
                        "from the running median ({} s), not a detection",
                        series.mag.size(),
                        auto_detected ? " · field column found by auto-detect, check it" : "",
                        fixed_text(kMagMedianWindowS, 0)));
    }

    // Like the CSV, the summary does not depend on fixes or readings, so a log without any still
    // gets both.
    const std::filesystem::path summary = folder / "nmea_summary.json";
    const std::string summary_text =
        json_tree_text(build_nmea_summary(input_path, decoder, series), JsonLayout::pretty);
    if (Status written = write_file_atomic(summary, summary_text); !written) {
        return fail(std::move(written.error()));
    }
    add(Product::nmea_summary, summary,
        fmt::format("{} lines · sentence counts, time span, distance, rejected lines",
                    decoder.classifier.lines));
    return artifacts;
}

Result<ProductRun> process_nmea_log(const std::filesystem::path& input_path,
                                    const FeedDecoder& decoder, const NmeaLogOptions& options) {
    std::filesystem::path base;
    if (options.output_dir && !options.output_dir->empty()) {
        base = std::filesystem::path(*options.output_dir);
    } else {
        base = input_path.parent_path();
        // A bare file name such as dive.nmea has an empty parent path, which would not name a
        // directory; "." stands for the current one.
        if (base.empty()) {
            base = ".";
        }
    }
    // The base must exist before a folder can be made inside it, and an output directory given in
    // the options may be new.
    if (Status made = kestrune::create_directories(base); !made) {
        return fail(create_error(std::move(made.error()), base));
    }
    // Created here, not only named: two runs of one log never share a folder.
    auto folder = create_unique_output_dir(base, stem_or(input_path, "nmea"));
    if (!folder) {
        // The failure carries the path it concerns, which is reported instead of the base.
        return fail(create_error(std::move(folder.error().error), folder.error().path));
    }
    Result<std::vector<OutputArtifact>> artifacts =
        write_nmea_outputs(input_path, decoder, *folder, length_unit_of(options.unit_system));
    if (!artifacts) {
        return fail(std::move(artifacts.error()));
    }
    return nmea_result(*folder, std::move(*artifacts));
}

// Decodes the whole file before it touches the disk, so a session that fails to decode leaves no
// products folder behind.
Result<ProductRun> process_session_file(const std::filesystem::path& session_path,
                                        FeedOptions options, LengthUnit unit) {
    FeedDecoder decoder = new_feed_decoder(session_path, std::move(options));
    if (Status decoded = decode_feed(decoder); !decoded) {
        return fail(std::move(decoded.error()));
    }
    std::filesystem::path parent = session_path.parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    // A fixed name, unlike the one in process_nmea_log: a session file dive.txt gives
    // dive-products beside it on every run, and a repeated run replaces the files it writes again.
    const std::filesystem::path folder = parent / (stem_or(session_path, "session") + "-products");
    Result<std::vector<OutputArtifact>> artifacts =
        write_nmea_outputs(session_path, decoder, folder, unit);
    if (!artifacts) {
        return fail(std::move(artifacts.error()));
    }
    return nmea_result(folder, std::move(*artifacts));
}

// Builds the series with the same interpolation gap as write_nmea_outputs but writes nothing, so
// the caller sees the values the products would be made from.
Result<TextFeedInspection> inspect_text_feed(const std::filesystem::path& input_path,
                                             FeedOptions options) {
    // The decoder is constructed inside the result and decoded in place; the series starts empty
    // because it can be built only from the decoded observations.
    TextFeedInspection inspection{new_feed_decoder(input_path, std::move(options)), {}};
    if (Status decoded = decode_feed(inspection.decoder); !decoded) {
        return fail(std::move(decoded.error()));
    }
    inspection.series = build_nmea_series(inspection.decoder.observations, kMaxInterpolationGapS);
    return inspection;
}

} // namespace kestrune
