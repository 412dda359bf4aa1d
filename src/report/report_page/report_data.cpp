/*
 * Turns the report record into JSON text and wraps that text in a script that assigns it to a
 * global variable. Each record type has a write function with a table of rows, where a row joins a
 * key, a member and a codec, and the order of rows is the order of keys. Small codecs for arrays,
 * pairs and maps come first, then the record writers, then codecs that wrap those writers so that
 * lists and optionals can hold whole records. The top-level table joins them all and writes into a
 * single JsonWriter, so control runs from the outer record down through the nested tables.
 */
#include "report/report_page/report_data.hpp"

#include "model/json_table.hpp"

#include <array>
#include <map>
#include <string>
#include <utility>

namespace kestrune {
namespace {

constexpr auto kOptionalText = kOptional<kText>;
constexpr auto kOptionalF32 = kOptional<kF32>;
constexpr auto kOptionalF64 = kOptional<kF64>;
constexpr auto kF64List = kList<kF64>;
constexpr auto kI32List = kList<kI32>;

// Writes exactly N numbers with no length or key, so the reader depends on position: bounds go out
// as west, south, east, north. The first codec slot is null here and in the other codecs this file
// defines, which supply only the writing function.
template <std::size_t N>
constexpr JsonCodec<std::array<double, N>> kF64Array{
    nullptr, [](const std::array<double, N>& values, JsonWriter& out) {
        out.begin_array();
        for (const double v : values) {
            out.f64(v);
        }
        out.end_array();
    }};

// One number when every value equals the first (NaN never does), else the list.
constexpr JsonCodec<CompactSeries> kCompactSeries{
    nullptr, [](const CompactSeries& values, JsonWriter& out) {
        // Starting from false for an empty series keeps front() from being called on it, and an
        // empty list is written instead. The values 512, 512, 512 become the single number 512,
        // while 512, 512, 500 stay a list. A series with one entry also becomes a bare number, so
        // a reader must take the length from elsewhere, such as the ping count.
        bool constant = !values.empty();
        for (const double v : values) {
            constant = constant && v == values.front();
        }
        if (constant) {
            out.f64(values.front());
        } else {
            kF64List.write(values, out);
        }
    }};

// Goes out as a two-element array, name first, for example ["port",1200]. An array of such pairs
// keeps the order of the vector.
constexpr JsonCodec<std::pair<std::string, std::uint64_t>> kSideCount{
    nullptr, [](const std::pair<std::string, std::uint64_t>& side, JsonWriter& out) {
        out.begin_array().string(side.first).integer(side.second).end_array();
    }};

// A free-form object: members in byte order of their names.
constexpr JsonCodec<std::map<std::string, std::string>> kTextMap{
    nullptr, [](const std::map<std::string, std::string>& texts, JsonWriter& out) {
        out.begin_object();
        for (const auto& [name, text] : texts) {
            out.key(name).string(text);
        }
        out.end_object();
    }};

void write_meta(const ReportMeta& meta, JsonWriter& out) {
    using M = ReportMeta;
    // The table is a function-local static: it is built on the first call and shared by later
    // ones, so its rows must not depend on the record being written. Anything that varies by
    // record belongs in a condition such as the one on notes, which drops the key when the list is
    // empty.
    static const JsonTable<M> table({
        row("title", &M::title, kText),
        row("input_file", &M::input_file, kText),
        row("format", &M::format, kText),
        row("input_bytes", &M::input_bytes, kU64),
        row("generated_utc", &M::generated_utc, kText),
        row("version", &M::version, kText),
        row("processing_seconds", &M::processing_seconds, kF64),
        row_skipped_when_absent("water_column", &M::water_column, kText),
        row("notes", &M::notes, kTextList).only_when([](const M& m) { return !m.notes.empty(); }),
    });
    table.write(meta, out);
}

void write_channel(const ReportChannel& channel, JsonWriter& out) {
    using C = ReportChannel;
    static const JsonTable<C> table({
        row("id", &C::id, kU32),
        row("name", &C::name, kText),
        row("pings", &C::pings, kU64),
    });
    table.write(channel, out);
}

// Stands here, ahead of the other record codecs, because the survey table below names it as a
// template argument and it must be declared by then.
constexpr JsonCodec<ReportChannel> kChannel{nullptr, write_channel};

// The optional corner and end points use fixed arrays, four numbers for bounds and two for start
// and end, with longitude first. The measures are written as stored; nothing is derived or checked
// here, so speed_basis and the speeds it describes must already agree.
void write_survey(const ReportSurvey& survey, JsonWriter& out) {
    using S = ReportSurvey;
    static const JsonTable<S> table({
        row("pings_per_side", &S::pings_per_side, kList<kSideCount>),
        row("pings_total", &S::pings_total, kU64),
        row("channels", &S::channels, kU64),
        row("channel_list", &S::channel_list, kList<kChannel>),
        row("samples_per_ping", &S::samples_per_ping, kU64),
        row("metres_per_sample", &S::metres_per_sample, kOptionalF32),
        row("range_m", &S::range_m, kOptionalF32),
        row("duration_s", &S::duration_s, kF64),
        row("has_clock_time", &S::has_clock_time, kBool),
        row("distance_m", &S::distance_m, kF64),
        row("swath_m", &S::swath_m, kF64),
        row("area_km2", &S::area_km2, kF64),
        row("speed_mean_ms", &S::speed_mean_ms, kF64),
        row("speed_median_ms", &S::speed_median_ms, kF64),
        row("speed_p95_ms", &S::speed_p95_ms, kF64),
        row("speed_max_ms", &S::speed_max_ms, kF64),
        row("speed_basis", &S::speed_basis, kText),
        row("speed_window_s", &S::speed_window_s, kF64),
        row("depth_min_m", &S::depth_min_m, kOptionalF64),
        row("depth_median_m", &S::depth_median_m, kOptionalF64),
        row("depth_max_m", &S::depth_max_m, kOptionalF64),
        row("bounds", &S::bounds, kOptional<kF64Array<4>>),
        row("start", &S::start, kOptional<kF64Array<2>>),
        row("end", &S::end, kOptional<kF64Array<2>>),
        row_skipped_when_absent("no_positions", &S::no_positions, kText),
    });
    table.write(survey, out);
}

// Uses the plain list codec, so a constant series is still written in full, unlike the compact
// series of a ping set.
void write_series(const ReportSeries& series, JsonWriter& out) {
    using S = ReportSeries;
    static const JsonTable<S> table({
        row("t", &S::t, kF64List),
        row("speed_kn", &S::speed_kn, kF64List),
        row("heading_deg", &S::heading_deg, kF64List),
        row("depth_m", &S::depth_m, kF64List),
    });
    table.write(series, out);
}

// Histogram entries are written as whole counts, while the profile is written as floating-point
// numbers.
void write_intensity(const ReportIntensity& entry, JsonWriter& out) {
    using I = ReportIntensity;
    static const JsonTable<I> table({
        row("side", &I::side, kText),
        row("histogram", &I::histogram, kList<kU64>),
        row("profile", &I::profile, kF64List),
    });
    table.write(entry, out);
}

// The member is called class_name because class is a reserved word in C++, but the key is "class".
// The crop's width, height and scale have rows without a condition, so they are written even when
// there is no crop, and then hold whatever the record has, zeros by default.
void write_detection(const ReportDetection& detection, JsonWriter& out) {
    using D = ReportDetection;
    static const JsonTable<D> table({
        row("id", &D::id, kText),
        row("class", &D::class_name, kText),
        row("size", &D::size, kText),
        row("confidence", &D::confidence, kF64),
        row("lat", &D::lat, kF64),
        row("lon", &D::lon, kF64),
        row("length_m", &D::length_m, kF64),
        row("width_m", &D::width_m, kF64),
        row("height_m", &D::height_m, kOptionalF64),
        row("shadow_m", &D::shadow_m, kOptionalF64),
        row("depth_m", &D::depth_m, kF64),
        row("range_m", &D::range_m, kF64),
        row("side", &D::side, kText),
        row("behavior", &D::behavior, kText),
        row("note", &D::note, kText),
        row("sightings", &D::sightings, kU32),
        row("time_s", &D::time_s, kF64),
        row("crop", &D::crop, kOptionalText),
        row("crop_w", &D::crop_w, kU32),
        row("crop_h", &D::crop_h, kU32),
        row("crop_scale", &D::crop_scale, kF64Array<2>),
    });
    table.write(detection, out);
}

// The total is written as stored and is not summed from the classes, so whoever fills the record
// must keep them consistent.
void write_counts(const ReportDetectionCounts& counts, JsonWriter& out) {
    using C = ReportDetectionCounts;
    static const JsonTable<C> table({
        row("total", &C::total, kU64),
        row("wreck", &C::wreck, kU64),
        row("structure", &C::structure, kU64),
        row("debris", &C::debris, kU64),
        row("fish", &C::fish, kU64),
        row("baitball", &C::baitball, kU64),
    });
    table.write(counts, out);
}

void write_image(const ReportImage& image, JsonWriter& out) {
    using I = ReportImage;
    static const JsonTable<I> table({
        row("title", &I::title, kText),
        row("kind", &I::kind, kText),
        row("source", &I::source, kText),
        row("preview", &I::preview, kText),
        row("width", &I::width, kU32),
        row("height", &I::height, kU32),
        row("preview_width", &I::preview_width, kU32),
        row("preview_height", &I::preview_height, kU32),
    });
    table.write(image, out);
}

// Byte counts are 64-bit integers here, but a JavaScript number holds whole numbers exactly only
// up to 2^53, far above ordinary file sizes.
void write_file(const ReportFile& file, JsonWriter& out) {
    using F = ReportFile;
    static const JsonTable<F> table({
        row("path", &F::path, kText),
        row("name", &F::name, kText),
        row("bytes", &F::bytes, kU64),
        row("group", &F::group, kText),
        row("kind", &F::kind, kText),
        row("details", &F::details, kText),
        row("is_dir", &F::is_dir, kBool),
    });
    table.write(file, out);
}

// An empty name is still written, since its row has no condition; the status text also passes
// through unchecked.
void write_unmade(const ReportUnmade& unmade, JsonWriter& out) {
    using U = ReportUnmade;
    static const JsonTable<U> table({
        row("product", &U::product, kText),
        row("label", &U::label, kText),
        row("status", &U::status, kText),
        row("name", &U::name, kText),
        row("details", &U::details, kText),
    });
    table.write(unmade, out);
}

// The links use plain rows with an optional codec, not the row kind that skips absent values, so
// the treatment of a missing link is left to kOptionalText.
void write_links(const ReportLinks& links, JsonWriter& out) {
    using L = ReportLinks;
    static const JsonTable<L> table({
        row("maplibre_js", &L::maplibre_js, kOptionalText),
        row("maplibre_css", &L::maplibre_css, kOptionalText),
        row("mosaic_js", &L::mosaic_js, kOptionalText),
        row("track_js", &L::track_js, kOptionalText),
        row("viewer", &L::viewer, kOptionalText),
        row("kmz", &L::kmz, kOptionalText),
        row("kml", &L::kml, kOptionalText),
        row("detections_kml", &L::detections_kml, kOptionalText),
        row("detections_geojson", &L::detections_geojson, kOptionalText),
        row("video", &L::video, kOptionalText),
        row("video_lossless", &L::video_lossless, kOptionalText),
        row("mbtiles", &L::mbtiles, kOptionalText),
        row("arcgis", &L::arcgis, kOptionalText),
    });
    table.write(links, out);
}

// Bounds are a required part of this record. When there is no overview, the whole record is
// absent, which the top-level table handles with an optional codec.
void write_overview(const ReportOverview& overview, JsonWriter& out) {
    using O = ReportOverview;
    static const JsonTable<O> table({
        row("image", &O::image, kText),
        row("bounds", &O::bounds, kF64Array<4>),
        row("width", &O::width, kU32),
        row("height", &O::height, kU32),
    });
    table.write(overview, out);
}

// The picture's grey-level script and its tone travel together or not at all.
template <class Picture> bool toned(const Picture& picture) {
    // Tests only that both values are present: an empty text or a JSON null held in the optional
    // still counts. Both rows of a table share this test, so neither key can appear alone.
    return picture.intensity && picture.tone;
}

// Positions are stored as an origin and steps in units of 1e-7 degree, so a reader adds up the
// steps. With lat0 54.1234567 and dlat 0, 12, -3, the third ping lies at 54.1234576. The key
// speed_basis has no member of its own: its row writes a fixed text, and only when recorded_speed
// is set, so its absence means that s and u come from the fixes. The ns, sp and vl series may each
// be a number or a list, independently of one another.
void write_ping_set(const ReportPingSet& set, JsonWriter& out) {
    using P = ReportPingSet;
    static const JsonTable<P> table({
        row("ch", &P::ch, kU32),
        row("side", &P::side, kText),
        row("label", &P::label, kText),
        row("image", &P::image, kText),
        row("width", &P::width, kU32),
        row("height", &P::height, kU32),
        row("pings", &P::pings, kU64),
        row("range_kind", &P::range_kind, kText),
        row("reversed", &P::reversed, kBool),
        row("has_positions", &P::has_positions, kBool),
        row("t", &P::t, kF64List),
        row("alt", &P::alt, kF64List),
        row("alt_src", &P::alt_src, kText),
        row("alt_sigma", &P::alt_sigma, kF64List),
        row("alt_bads", &P::alt_bads, kList<kU8>),
        row("s", &P::s, kF64List),
        row("u", &P::u, kF64List),
        written_row<P>("speed_basis", [](const P&, JsonWriter& out) { out.string("recorded"); })
            .only_when([](const P& set) { return set.recorded_speed; }),
        row("crs", &P::crs, kI32List),
        row("hdg", &P::hdg, kI32List),
        row("lat0", &P::lat0, kF64),
        row("lon0", &P::lon0, kF64),
        row("dlat", &P::dlat, kI32List),
        row("dlon", &P::dlon, kI32List),
        row("ns", &P::ns, kCompactSeries),
        row("sp", &P::sp, kCompactSeries),
        row("vl", &P::vl, kCompactSeries),
        row("intensity", &P::intensity, kOptionalText).only_when(toned<P>),
        row("tone", &P::tone, kOptional<kTree>).only_when(toned<P>),
    });
    table.write(set, out);
}

// Applies the same paired rule to intensity and tone as the ping sets do. The two wc rows are
// skipped independently, so one of those keys may appear without the other.
void write_geo(const ReportGeo& geo, JsonWriter& out) {
    using G = ReportGeo;
    static const JsonTable<G> table({
        row("image", &G::image, kText),
        row("width", &G::width, kU32),
        row("height", &G::height, kU32),
        row("min_x", &G::min_x, kF64),
        row("min_y", &G::min_y, kF64),
        row("res", &G::res, kF64),
        row("bounds", &G::bounds, kF64Array<4>),
        row("heading_vs_course_deg", &G::heading_vs_course_deg, kOptionalF64),
        row("intensity", &G::intensity, kOptionalText).only_when(toned<G>),
        row("tone", &G::tone, kOptional<kTree>).only_when(toned<G>),
        row_skipped_when_absent("wc_variants", &G::wc_variants, kTextMap),
        row_skipped_when_absent("wc_default_pct", &G::wc_default_pct, kI32),
    });
    table.write(geo, out);
}

// These wrap the write functions as named constants because kList and kOptional take a codec as a
// template argument. Adding a record type that is listed or optional needs a writer above and a
// constant here, before the top-level table.
constexpr JsonCodec<ReportIntensity> kIntensity{nullptr, write_intensity};
constexpr JsonCodec<ReportDetection> kDetection{nullptr, write_detection};
constexpr JsonCodec<ReportDetectionCounts> kCounts{nullptr, write_counts};
constexpr JsonCodec<ReportImage> kImage{nullptr, write_image};
constexpr JsonCodec<ReportFile> kFile{nullptr, write_file};
constexpr JsonCodec<ReportUnmade> kUnmade{nullptr, write_unmade};
constexpr JsonCodec<ReportOverview> kOverview{nullptr, write_overview};
constexpr JsonCodec<ReportPingSet> kPingSet{nullptr, write_ping_set};
constexpr JsonCodec<ReportGeo> kGeo{nullptr, write_geo};

} // namespace

// Meta, survey, series and links are plain members that occur once, so their codecs are given in
// place without a named constant. The table is shared between calls, but each call has its own
// writer, so no text carries over from one report to the next.
std::string report_data_json(const ReportData& report) {
    using R = ReportData;
    static const JsonTable<R> table({
        row("meta", &R::meta, {nullptr, write_meta}),
        row("survey", &R::survey, {nullptr, write_survey}),
        row("series", &R::series, {nullptr, write_series}),
        row("intensity", &R::intensity, kList<kIntensity>),
        row("detections", &R::detections, kList<kDetection>),
        row("detection_counts", &R::detection_counts, kOptional<kCounts>),
        row("images", &R::images, kList<kImage>),
        row("files", &R::files, kList<kFile>),
        row("unmade", &R::unmade, kList<kUnmade>),
        row("links", &R::links, {nullptr, write_links}),
        row("overview", &R::overview, kOptional<kOverview>),
        row("pingsets", &R::pingsets, kList<kPingSet>),
        row("geo", &R::geo, kOptional<kGeo>),
        row("palettes", &R::palettes, kTextMap),
    });
    // The script escaping matters because the text is pasted into JavaScript source by
    // report_data_script, not only parsed as JSON.
    JsonWriter out(JsonLayout::compact, JsonEscape::script);
    table.write(report, out);
    return out.take();
}

// The assignment lets the page load the data with an ordinary script element and read it as the
// global REPORT, with no separate request or parsing step. That script must run before any code
// that uses REPORT.
std::string report_data_script(const ReportData& report) {
    return "/* Written by Kestrune */\nvar REPORT = " + report_data_json(report) + ";\n";
}

} // namespace kestrune
