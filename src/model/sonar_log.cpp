#include "model/sonar_log.hpp"

#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"

#include <cmath>

namespace kestrune {

std::uint64_t usable_sample_count(const SonarPing& ping) {
    const std::uint64_t n = ping.samples.size();
    if (!ping.range_m || !ping.sample_spacing_m || !(*ping.sample_spacing_m > 0.0F)) {
        return n;
    }
    const float quotient = *ping.range_m / *ping.sample_spacing_m;
    const std::uint64_t q = saturating_cast<std::uint64_t>(std::round(quotient));
    return q < n ? q : n;
}

SonarLog empty_log_with_error(std::string error) {
    SonarLog log;
    log.magic = std::string(kGarminMagicText);
    log.error = std::move(error);
    return log;
}

SonarLog unknown_format_log(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const bool usable = !name.empty() && is_valid_utf8(name);
    return empty_log_with_error("Unrecognised file format: " +
                                (usable ? name : std::string("(unknown)")));
}

bool is_valid_position(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
           std::fabs(longitude) <= 180.0;
}

} // namespace kestrune
