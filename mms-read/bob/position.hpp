#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>

// Database times, GPS fixes and the position of a reading between two fixes.
namespace kestrune::mms {

// A database date-time: day 0 = 0001-01-01 (proleptic Gregorian), 100 ns ticks since midnight.
struct DayTicks {
    std::int64_t day = 0;
    std::uint64_t ticks = 0;
    friend auto operator<=>(const DayTicks&, const DayTicks&) = default;
};

inline constexpr std::uint64_t kTicksPerDay = 864'000'000'000;
inline constexpr std::uint64_t kTicksPerSecond = 10'000'000;

// 128 bits, so that every day number times the ticks of a day fits.
__extension__ using TickCount = __int128;

// The instant as one tick count.
inline TickCount tick_count(const DayTicks& t) {
    return static_cast<TickCount>(t.day) * static_cast<TickCount>(kTicksPerDay) +
           static_cast<TickCount>(t.ticks);
}

struct GpsFix {
    DayTicks reading_time;
    std::optional<DayTicks> system_time;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> fish_latitude;
    std::optional<double> fish_longitude;
    std::optional<std::int64_t> fix_quality;
    std::optional<std::int64_t> satellite_count;
    std::optional<double> horizontal_dilution;
    std::optional<std::int64_t> flag;
};

struct GeoPoint {
    double latitude = 0.0;
    double longitude = 0.0;
    friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct ReadingPosition {
    std::optional<GeoPoint> ship;
    std::optional<GeoPoint> fish;
    friend bool operator==(const ReadingPosition&, const ReadingPosition&) = default;
};

// Fixes further apart than this bracket no reading: the position would be invented.
inline constexpr std::uint64_t kMaxBracketGapTicks = 5 * kTicksPerSecond;

// `fixes` sorted ascending by reading time, no two times equal.
std::optional<ReadingPosition> join_gps_position(std::span<const GpsFix> fixes, DayTicks time);

struct GeodesicLine {
    double distance_m = 0.0;
    double azimuth_rad = 0.0; // initial azimuth at the first point
};

// Vincenty's inverse and direct problems on WGS-84; nothing when they do not converge.
std::optional<GeodesicLine> geodesic_inverse(double lat1, double lon1, double lat2, double lon2);
std::optional<GeoPoint> geodesic_direct(double lat1, double lon1, double azimuth_rad,
                                        double distance_m);
// The point at `fraction` of the geodesic; linear in degrees when a geodesic step fails.
GeoPoint geodesic_interpolate(double lat1, double lon1, double lat2, double lon2, double fraction);

} // namespace kestrune::mms
