// The magnetometer log parser, its date and time grammars and the quality record's JSON over
// arbitrary text.
#include "fixtures/mag_builder.hpp"
#include "fuzz_target.hpp"
#include "model/json_writer.hpp"
#include "readers/mag_csv/log_dates.hpp"
#include "readers/mag_csv/parser.hpp"

#include <cmath>
#include <cstdlib>

using namespace kestrune;

namespace {

// Input is parsed as a log, and the result is checked against what the log says of itself: no
// readings without a header, sorted times after disorder, and a true count of field values. A
// breach aborts. The smaller grammars then get the same bytes directly, cut in two. The seeds
// cover a regular log, a re-saved one, awkward cells and a bare timestamp.
std::vector<std::uint8_t> seed(std::string_view text) {
    return {text.begin(), text.end()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MagLog log = parse_mag_log(text);
    if (log.qc.header_missing && !log.readings.empty()) {
        std::abort();
    }
    std::uint64_t with_field = 0;
    for (std::size_t i = 0; i < log.readings.size(); ++i) {
        with_field += log.readings[i].field ? 1 : 0;
        // Order is checked only if the log reports out-of-order rows. Equal neighbours pass, since
        // only a strictly earlier time aborts.
        if (i > 0 && log.qc.out_of_order_rows > 0 &&
            log.readings[i].time < log.readings[i - 1].time) {
            std::abort(); // sorted when any row was out of order
        }
    }
    if (with_field != log.readings_with_field) {
        std::abort();
    }
    (void)json_tree_text(mag_log_qc_to_json(log.qc));

    // The date and time grammars on the two halves of the input.
    const std::string_view first = text.substr(0, size / 2);
    // An odd length gives the extra byte to this half: 5 bytes split into 2 and 3.
    const std::string_view second = text.substr(size / 2);
    (void)parse_log_date(first, size % 2 == 0);
    (void)parse_log_clock_time(second);
    // The length also sets the flags: 15 turns both on, 16 turns both off.
    if (const auto t = parse_log_date_time(first, second, size % 3 == 0, size % 5 == 0)) {
        // A NaN time would compare false with every other and so defeat sorting.
        if (!std::isfinite(*t)) {
            std::abort();
        }
    }
    (void)parse_marker_label(text);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    std::vector<fixtures::MagRowSpec> rows = fixtures::mag_line_rows(6);
    rows[2].marker_label = "Layback 25 offset:-2";
    rows[2].marker_time = rows[2].time;
    rows[4].flags = "GW";
    seeds.push_back(seed(fixtures::mag_log_text(rows)));

    fixtures::MagLogSpec resave;
    resave.comment_suffix = ",,,,";
    resave.quote_header = false;
    // The rows start 3590 s into an hour and, 4 s apart, pass into the next at the fourth (3602),
    // while their time text carries no hour.
    for (const fixtures::MagRowSpec& row : fixtures::mag_line_rows(5, 1704456000.0 + 3590.0, 4.0)) {
        std::vector<std::string> cells = fixtures::mag_row_cells(row);
        cells[1] = fixtures::mag_hourless_time_text(row.time);
        cells[0] = "01/05/2024";
        resave.rows.push_back(std::move(cells));
    }
    seeds.push_back(seed(fixtures::mag_log_text(resave)));
    seeds.push_back(seed("\xEF\xBB\xBFReading_Date,Reading_Time,Field,a,b\n"
                         "13/01/24,1:02:03 pm,48000,\"q\"\"x\",\n2024-Feb-30,23:59:60.5,1e3,*\n"));
    // These 24 characters split evenly, leaving the date and a space in the first half and the
    // clock time in the second.
    seeds.push_back(seed("16-Apr-2016 17:15:14.200"));
    return seeds;
}
