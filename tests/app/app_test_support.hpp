#pragma once

#include "fixtures/nmea_builder.hpp"
#include "pipeline/outputs/records.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::test {

// Keeps every progress report it receives, in order.
class RecordingSink final : public ProgressSink {
  public:
    void report(std::string_view text, std::uint8_t percent) override {
        reports.emplace_back(std::string(text), percent);
    }
    std::vector<std::pair<std::string, int>> reports;
};

// `count` identical GGA sentences, CR LF after each: enough for the NMEA log test.
inline std::string gga_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += fixtures::nmea_sentence(
                    "GPGGA,120000.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,") +
                "\r\n";
    }
    return text;
}

// A magnetometer data log (banner, tab-separated reading header) whose rows are NMEA
// sentences, so that it passes the NMEA log test as well.
inline std::string mag_log_with_nmea() {
    return "/ Magnetometer Data Log\nReading_Date\tReading_Time\tField\n" + gga_lines(40);
}

} // namespace kestrune::test
