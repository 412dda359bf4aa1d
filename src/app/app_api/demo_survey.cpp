/*
 * Synthesizes a sonar recording of an invented seabed. A track of parallel legs joined by
 * half-circle turns is laid out first, and then each position yields a port and a starboard ping
 * and, if wanted, a downward one. The pings sample a shared scene of objects, a ridge and sand or
 * rock texture. Randomness comes from hashing fixed stream numbers with indices, with no generator
 * state, so the result does not depend on how the parallel blocks are scheduled.
 */
#include "app/app_api/demo_survey.hpp"

#include "model/geodesy.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

constexpr double kLegLength = 394.2477796076938; // a 300 m straight and a 30 m half circle
constexpr double kStep = 0.275;
constexpr std::size_t kSamples = 1000;
// 1000 samples at this spacing span 40 m, the range that ping_base writes into each ping.
constexpr double kSampleSpacing = 0.04;
// The flat bottom's distance below the sonar; the 36.0 in side_scan_ping is its square, so the two
// must change together.
constexpr double kBottom = 6.0;

struct Position {
    std::uint64_t index = 0;
    double east = 0;
    double north = 0;
    double heading_deg = 0;
    float depth = 0;
};

// Walks the track by distance d: c is the leg number and s the distance into that leg. At d = 400,
// c is 1 and s is about 5.75, so the odd leg runs back from east 300 to about 294.25. No legs give
// an empty track.
std::vector<Position> demo_track(std::uint64_t leg_count) {
    std::vector<Position> track;
    double d = 0.0;
    std::uint64_t i = 0;
    double c = std::floor(d / kLegLength);
    while (c < static_cast<double>(leg_count)) {
        const double s = c * -kLegLength + d;
        const auto leg = static_cast<std::uint64_t>(c);
        const bool even = leg % 2 == 0;
        Position p;
        p.index = i;
        if (s < 300.0) {
            p.north = 60.0 * c + 1.5 * std::sin(s / 37.0);
            p.east = even ? s : 300.0 - s;
            p.heading_deg = (even ? 90.0 : 270.0) -
                            std::atan(0.04054054054054054 * std::cos(s / 37.0)) * kDegreesPerRadian;
        } else {
            // The last leg has no turn after it, so the track ends with its straight; a single leg
            // gives 1091 positions.
            if (c + 1.0 >= static_cast<double>(leg_count)) {
                break;
            }
            // The angle runs from 0 to pi over the half circle, carrying north from 60 * c to 60 *
            // c + 60, where the next leg starts. The heading can leave the circle on the way, as
            // in 90 - 135 = -45, so it is normalised below.
            const double theta = (s - 300.0) / 30.0;
            const double theta_deg = theta * kDegreesPerRadian;
            p.north = 60.0 * c + 30.0 - 30.0 * std::cos(theta);
            if (even) {
                p.east = 300.0 + 30.0 * std::sin(theta);
                p.heading_deg = 90.0 - theta_deg;
            } else {
                p.east = -30.0 * std::sin(theta);
                p.heading_deg = theta_deg + 270.0;
            }
            p.heading_deg = normalise_degrees(p.heading_deg);
        }
        // Swings between 5.4 and 6.6 and feeds only the ping's depth and altitude fields; the
        // sample geometry uses kBottom.
        p.depth = std::sin(static_cast<float>(d) / 80.0F) * 0.6F + 6.0F;
        track.push_back(p);
        d += kStep;
        ++i;
        c = std::floor(d / kLegLength);
    }
    return track;
}

double target_height(const DemoTarget& t, double east, double north) {
    const double dx = east - t.east_m;
    const double dy = north - t.north_m;
    // Half length plus half width is never less than the half diagonal, so this cheap box test
    // cannot cut off a rotated target.
    const double reach = t.half_length_m + t.half_width_m + 1.0;
    if (!(std::fabs(dx) < reach && std::fabs(dy) < reach)) {
        return 0.0;
    }
    const double c = std::cos(t.angle_rad);
    const double s = std::sin(t.angle_rad);
    // Turns the offset into the target's own axes, u along its length and v across it.
    const double u = c * dx + s * dy;
    const double v = c * dy - s * dx;
    if (std::fabs(u) <= t.half_length_m && std::fabs(v) <= t.half_width_m) {
        const double across = v / t.half_width_m;
        // Nearly flat along the length with steep ends, and elliptical across. Halfway to the end
        // and 0.6 of the way to the side, the height is 0.996 * 0.8 of the full one. The max keeps
        // rounding from passing a negative number to sqrt.
        return t.height_m * (1.0 - std::pow(u / t.half_length_m, 8.0)) *
               std::sqrt(std::max(1.0 - across * across, 0.0));
    }
    return 0.0;
}

double object_height(double east, double north) {
    double w = 0.0;
    const auto consider = [&w](double h) {
        if (h > w) { // a NaN candidate never replaces the running value
            w = h;
        }
    };
    for (const DemoTarget& t : demo_targets()) {
        consider(target_height(t, east, north));
    }
    // Distance to the line north = 0.25 * east + 70; the divisor is the square root of 1 + 0.25 *
    // 0.25. The ridge is 1 m wide and 0.4 m high, so at q = 0.3 it stands 0.32 m.
    const double q = std::fabs(north - 0.25 * east - 70.0) / 1.0307764064044151;
    if (q < 0.5) {
        consider(0.4 * std::sqrt(1.0 - (2.0 * q) * (2.0 * q)));
    }
    return w;
}

double reflectivity(double east, double north) {
    const double g1 = demo_value_noise(0.05 * east, 0.05 * north, 3);
    const double g2 = demo_value_noise(0.03 * east, 0.03 * north, 11);
    const double g3 = demo_value_noise(0.6 * east, 0.6 * north, 5);
    const double g4 = demo_value_noise(0.4 * east, 0.4 * north, 19);
    const double ripple = std::sin(2.0 * g1 + 1.6 * (0.35 * north + 0.9 * east));
    // The share of rock: none up to a noise value of 0.52, all rock from 0.645, and a blend
    // between, such as 0.48 at 0.58.
    const double r = std::clamp((g2 - 0.52) * 8.0, 0.0, 1.0);
    const double sand = 0.35 + 0.18 * (0.5 + 0.5 * ripple) + 0.12 * g3;
    const double rock = 0.55 + 0.35 * g4;
    return r * rock + (1.0 - r) * sand;
}

// The negative logarithm of a uniform draw gives exponentially distributed brightness with a mean
// of about 1. The floor avoids the logarithm of zero and caps the result near 13.8.
double speckle(std::uint64_t stream, std::uint64_t i, std::uint64_t h) {
    return -std::log(std::max(demo_draw(stream, i, h), 1e-6));
}

std::uint16_t sample_value(double o, double amplitude) {
    // Fades the echo with range: amplitude 1 at 12 m gives about 3618. The upper clamp keeps
    // values within the signed 16-bit range named by the "i16" encoding.
    const double v = std::exp(-o / 55.0) / (1.0 + o / 12.0) * amplitude * 9000.0;
    return saturating_cast<std::uint16_t>(std::clamp(v, 0.0, 32000.0));
}

SonarPing ping_base(const Position& p, std::uint32_t channel, std::uint8_t beam) {
    SonarPing ping;
    ping.encoding = "i16";
    ping.samples.resize(kSamples);
    ping.sample_count = kSamples;
    ping.range_m = 40.0F;
    ping.water_temp_c = 12.4F;
    ping.heading_deg = static_cast<float>(p.heading_deg);
    // Positions are 0.275 m and 125 ms apart, a speed of 2.2 m/s.
    ping.time_ms = 1730000000000ULL + 125ULL * p.index;
    ping.latitude = p.north / kMetresPerDegree + 42.913;
    // Longitude needs its own divisor because a degree of it covers less ground away from the
    // equator.
    ping.longitude = p.east / 81529.47994601013 - 86.24;
    ping.sequence = static_cast<std::uint32_t>(p.index);
    ping.depth_m = p.depth;
    ping.depth_ft = p.depth * kFeetPerMetre;
    ping.altitude_m = p.depth;
    ping.sample_bytes = 2 * kSamples;
    ping.channel_id = channel;
    ping.beam_side = beam;
    return ping;
}

SonarPing side_scan_ping(const Position& p, double side, std::uint64_t stream,
                         std::uint32_t channel, std::uint8_t beam) {
    SonarPing ping = ping_base(p, channel, beam);
    const double heading = p.heading_deg * kRadiansPerDegree;
    const double cos_h = std::cos(heading);
    const double sin_h = std::sin(heading);
    // The steepest line of sight met so far. It depends on samples being visited from near to far.
    double running_max = -std::numeric_limits<double>::infinity();
    for (std::size_t h = 0; h < kSamples; ++h) {
        const double o = kSampleSpacing * static_cast<double>(h);
        const double e = speckle(stream, p.index, h);
        double amplitude = 0.0;
        if (o < kBottom) {
            amplitude = 0.03 * e;
            // Dividing the indices gives 6 neighbouring positions and 4 samples the same draw, so
            // a rare bright speck covers a small patch instead of one sample.
            if (demo_draw(9, p.index / 6, h / 4) > 0.9985) {
                amplitude += 0.6;
            }
        } else {
            // Slant range to ground range: 10 m out over a 6 m depth is 8 m sideways. The offset
            // is square to the heading, with side +1 to starboard and -1 to port.
            const double t = std::sqrt(o * o - 36.0);
            const double east = p.east + side * t * cos_h;
            const double north = p.north - side * t * sin_h;
            const double w = object_height(east, north);
            // Slope of the line from the sonar to the surface. An object 3 m high at 10 m gives
            // -0.3; flat bottom at 15 m gives -0.4 and lies in its shadow, which ends at 20 m. The
            // floor on t avoids dividing by zero straight below.
            const double q = (w - kBottom) / std::max(t, 0.1);
            const bool shadow = q < running_max - 0.0001;
            if (q > running_max) {
                running_max = q;
            }
            if (shadow) {
                amplitude = 0.02 * e;
            } else {
                // The echo weakens with range and as the surface nears the sonar's height. Raised
                // objects return 1.8 times as much, and the first 0.25 m of bottom twice as much.
                amplitude = (0.25 + 0.75 * std::sqrt(std::max(kBottom - w, 0.2) / o)) *
                            reflectivity(east, north) * (w > 0.05 ? 1.8 : 1.0) *
                            (o - kBottom < 0.25 ? 2.0 : 1.0) * e;
            }
        }
        ping.samples[h] = sample_value(o, amplitude);
    }
    return ping;
}

SonarPing downscan_ping(const Position& p) {
    SonarPing ping = ping_base(p, 6, 4);
    const double r = reflectivity(p.east, p.north);
    const std::uint64_t block = p.index / 70;
    std::array<double, 3> fish_position{};
    std::array<double, 3> fish_depth{};
    for (std::uint64_t j = 0; j < 3; ++j) {
        // Each block of 70 positions has three fish at offsets 20, 34 and 48; index 150 is in
        // block 2, with fish at 160, 174 and 188. An arch reaches 10 positions either way, so it
        // never crosses into another block.
        fish_position[j] = static_cast<double>(70 * block + 20 + 14 * j);
        fish_depth[j] = 1.6 + 2.2 * demo_draw(31, block, j);
    }
    for (std::size_t h = 0; h < kSamples; ++h) {
        const double o = kSampleSpacing * static_cast<double>(h);
        const double e = speckle(3, p.index, h);
        double amplitude = 0.0;
        if (o < kBottom) {
            amplitude = 0.05 * e;
        } else {
            // A sharp bottom echo that dies away within centimetres, plus a weaker tail reaching
            // metres down. Capping the speckle limits single bright samples.
            amplitude =
                (0.4 + 0.6 * std::min(e, 2.5)) * r *
                (2.4 * std::exp(-(o - kBottom) / 0.18) + 0.5 * std::exp(-(o - kBottom) / 2.5));
        }
        for (std::size_t j = 0; j < 3; ++j) {
            const double a = (static_cast<double>(p.index) - fish_position[j]) * kStep;
            if (std::fabs(a) < 3.0) {
                // The distance to a fish is shortest when passing over it and grows to both sides,
                // which draws the arch.
                const double arc = (o - std::sqrt(a * a + fish_depth[j] * fish_depth[j])) / 0.12;
                amplitude += 1.1 * std::exp(-(arc * arc));
            }
        }
        ping.samples[h] = sample_value(o, amplitude);
    }
    return ping;
}

} // namespace

namespace {

// floor() without a library call for the magnitudes the scene uses; exact for |x| < 2^52.
double fast_floor(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) {
        return std::floor(x);
    }
    // The cast cuts towards zero, so -1.5 becomes -1 and needs one taken off. NaN fails the test
    // above and never reaches the cast, where it would be undefined.
    const auto t = static_cast<double>(static_cast<std::int64_t>(x));
    return t > x ? t - 1.0 : t;
}

double draw_finish(std::uint64_t x) {
    const std::uint64_t m = (x ^ (x >> 33)) * 0xff51afd7ed558ccdULL;
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them to at least 0 and
    // below 1.
    return static_cast<double>((m ^ (m >> 33)) >> 11) * 0x1.0p-53;
}

constexpr std::uint64_t kDrawA = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kDrawStream = 0x165667b19e3779f9ULL;
constexpr std::uint64_t kDrawB = 0xc2b2ae3d27d4eb4fULL;

} // namespace

double demo_draw(std::uint64_t stream, std::uint64_t a, std::uint64_t b) {
    return draw_finish((a * kDrawA) ^ (stream * kDrawStream) ^ (b * kDrawB));
}

// Sums five octaves, each with twice the frequency and half the weight of the one before, so the
// result stays below 0.96875.
double demo_value_noise(double x, double y, std::uint64_t salt) {
    double sum = 0.0;
    double frequency = 1.0;
    double amplitude = 0.5;
    for (std::uint64_t octave = 0; octave < 5; ++octave) {
        const double big_x = x * frequency;
        const double big_y = y * frequency;
        const double fx = fast_floor(big_x);
        const double fy = fast_floor(big_y);
        // Going through a signed integer lets negative cells wrap modulo 2^64, so adding one still
        // reaches the next cell.
        const auto ix = static_cast<std::uint64_t>(saturating_cast<std::int64_t>(fx));
        const auto iy = static_cast<std::uint64_t>(saturating_cast<std::int64_t>(fy));
        const double tx = big_x - fx;
        const double ty = big_y - fy;
        // Smoothing makes the slope zero at cell borders, so neighbouring cells join without
        // creases: 0.25 becomes about 0.156.
        const double sx = tx * tx * (3.0 - 2.0 * tx);
        const double sy = ty * ty * (3.0 - 2.0 * ty);
        // The four corner draws share their products: (ix + 1) * A = ix * A + A modulo 2^64.
        const std::uint64_t s = (salt + octave) * kDrawStream;
        const std::uint64_t a0 = ix * kDrawA;
        const std::uint64_t a1 = a0 + kDrawA;
        const std::uint64_t b0 = iy * kDrawB;
        const std::uint64_t b1 = b0 + kDrawB;
        const double c00 = draw_finish(a0 ^ s ^ b0);
        const double c10 = draw_finish(a1 ^ s ^ b0);
        const double c01 = draw_finish(a0 ^ s ^ b1);
        const double c11 = draw_finish(a1 ^ s ^ b1);
        const double value =
            c00 + (c10 - c00) * sx + (c01 - c00) * sy + (c00 - c10 - c01 + c11) * sx * sy;
        sum += value * amplitude;
        frequency *= 2.0;
        amplitude *= 0.5;
    }
    return sum;
}

const std::vector<DemoTarget>& demo_targets() {
    // Ping workers may arrive here together; the language runs a static's initialiser once and
    // makes the others wait. The draws use fixed indices, so the list is the same in every run.
    static const std::vector<DemoTarget> targets = [] {
        std::vector<DemoTarget> out;
        out.push_back({150.0, 32.0, 18.0, 4.0, 0.35, 3.0});
        for (std::uint64_t k = 0; k < 40; ++k) {
            const double s = 0.4 + 1.1 * demo_draw(7, k, 3);
            out.push_back({40.0 + 220.0 * demo_draw(7, k, 1), -20.0 + 150.0 * demo_draw(7, k, 2), s,
                           0.8 * s, 3.0 * demo_draw(7, k, 4), 0.9 * s});
        }
        return out;
    }();
    return targets;
}

ChannelInfo demo_channel_info(std::uint32_t channel_id, std::string_view name,
                              std::string_view key) {
    ChannelInfo info;
    info.name = std::string(name);
    info.key = std::string(key);
    info.generation = "uhd";
    info.channel_id = channel_id;
    info.kind = 1;
    return info;
}

SonarLog synthesize_demo_survey(std::uint64_t leg_count, bool with_downscan) {
    const std::vector<Position> track = demo_track(leg_count);
    const std::size_t per_position = with_downscan ? 3 : 2;
    SonarLog log;
    log.format = SonarFormat::GarminRsd; // a Garmin UHD recording in all but its origin
    log.generation = 1;
    // Sized before the parallel part, so no worker moves the storage. With three pings per
    // position, position 10 owns slots 30 to 32.
    log.pings.resize(track.size() * per_position);
    // Positions are independent once the track is laid out; each writes its own slots.
    parallel_for_blocks(track.size(), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            SonarPing* out = &log.pings[k * per_position];
            // Streams 1 and 2 give the two sides different speckle. Channel numbers 4, 5 and 6
            // must match the channel entries added at the end.
            out[0] = side_scan_ping(track[k], -1.0, 1, 4, 2);
            out[1] = side_scan_ping(track[k], +1.0, 2, 5, 3);
            if (with_downscan) {
                out[2] = downscan_ping(track[k]);
            }
        }
    });
    // Counted after the workers finish, because they would otherwise all be changing the same
    // counters.
    for (const SonarPing& ping : log.pings) {
        ++log.pings_per_channel[ping.channel_id];
    }
    log.records_parsed = log.pings.size();
    log.channels.push_back(demo_channel_info(4, "UHD Port", "port_sidescan"));
    log.channels.push_back(demo_channel_info(5, "UHD Starboard", "starboard_sidescan"));
    if (with_downscan) {
        log.channels.push_back(demo_channel_info(6, "UHD Downscan", "chirp_downscan"));
    }
    return log;
}

} // namespace kestrune
