/*
 * Works out how the grey levels of a mosaic relate to intensity and writes the result as JSON. The
 * planner first pairs a plain and a mosaic entry of the level log for each role and averages the
 * black and white points they give. It then builds a histogram of the non-zero grey levels for the
 * percentile and the shares of bright pixels. Those shares are measured against the averaged white
 * point, so the pairing has to come first.
 */
#include "imaging/intensity_scale.hpp"

#include "imaging/enhance.hpp"
#include "model/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace kestrune {
namespace {

constexpr float kDefaultBlack = 0.05F;
constexpr float kDefaultWhite = 0.6F;

// Points into the caller's span, so it is valid only while the planner runs; a null member means
// the log holds no entry of that kind for the role.
struct RoleEntries {
    const RoleLevels* plain = nullptr;  // first entry drawn outside a mosaic build
    const RoleLevels* mosaic = nullptr; // last entry drawn for a mosaic build
};

// NaN fails both comparisons and comes back unchanged.
float unit_clamp(float value) {
    if (value < 0.0F) {
        return 0.0F;
    }
    return value > 1.0F ? 1.0F : value;
}

// Linear intensity of a grey level stored as the square root.
float level_intensity(float level) {
    const float root = level / 255.0F;
    return root * root;
}

} // namespace

std::string write_intensity_scale_json(const IntensityScale& scale) {
    JsonWriter out(JsonLayout::compact);
    out.begin_object();
    out.key("encode_gamma").f32(scale.encode_gamma);
    out.key("low").f32(scale.low);
    out.key("high").f32(scale.high);
    out.key("classic_black").f32(scale.classic_black);
    out.key("classic_white").f32(scale.classic_white);
    out.key("classic_gamma").f32(scale.classic_gamma);
    out.key("p995").f32(scale.p995);
    out.key("top_share_classic").f32(scale.top_share_classic);
    out.key("top_share_default").f32(scale.top_share_default);
    out.key("equalized").boolean(scale.equalized);
    out.end_object();
    return out.take();
}

IntensityScale plan_mosaic_enhancement(std::span<const RoleLevels> levels,
                                       std::span<const std::uint8_t> grey_levels) {
    std::map<std::string, RoleEntries> roles;
    for (const RoleLevels& entry : levels) {
        RoleEntries& role = roles[entry.role];
        if (entry.mosaic) {
            role.mosaic = &entry;
        } else if (role.plain == nullptr) {
            role.plain = &entry;
        }
    }
    float black_sum = 0.0F;
    float white_sum = 0.0F;
    int counted_roles = 0;
    for (const auto& [name, role] : roles) {
        if (role.plain == nullptr || role.mosaic == nullptr) {
            continue;
        }
        // Places the plain levels inside the mosaic range: plain 200 to 1200 in mosaic 100 to 2100
        // gives black 100 / 2000 = 0.05 and white 1100 / 2000 = 0.55. The range is held at 1 or
        // more, so equal levels cannot divide by zero; NaN is tested apart because std::max would
        // return it here.
        const float difference = role.mosaic->high - role.mosaic->low;
        const float range = std::isnan(difference) ? 1.0F : std::max(difference, 1.0F);
        black_sum += unit_clamp((role.plain->low - role.mosaic->low) / range);
        white_sum += unit_clamp((role.plain->high - role.mosaic->low) / range);
        ++counted_roles;
    }
    IntensityScale scale;
    scale.encode_gamma = 0.5F;
    scale.low = 0.0F;
    scale.high = 1.0F;
    scale.classic_gamma = 0.65F;
    const auto roles_f = static_cast<float>(counted_roles);
    scale.classic_black = unit_clamp(counted_roles > 0 ? black_sum / roles_f : kDefaultBlack);
    scale.classic_white = unit_clamp(counted_roles > 0 ? white_sum / roles_f : kDefaultWhite);
    scale.equalized = mosaic_enhance_enabled();

    std::array<std::uint64_t, 256> bins{};
    std::uint64_t n = 0;
    for (const std::uint8_t level : grey_levels) {
        if (level != 0) {
            ++bins[level];
            ++n;
        }
    }
    scale.p995 = 1.0F;
    // With no covered pixel there is nothing to divide by, so p995 stays 1 and both shares stay 0.
    if (n == 0) {
        return scale;
    }
    const double target = 0.995 * static_cast<double>(n);
    std::uint64_t running = 0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        running += bins[k];
        if (static_cast<double>(running) >= target) {
            // The half step takes the upper edge of level k: k = 127 gives (127.5 / 255)^2 = 0.25.
            // For level 255 that edge lies above 1, hence the limit.
            const float root = (static_cast<float>(k) + 0.5F) / 255.0F;
            scale.p995 = std::min(1.0F, root * root);
            break;
        }
    }
    // Classic white 0.6 with p995 0.25 gives a default white of 0.65; with p995 0.8 it gives 0.8.
    const float raised_white = scale.classic_white + 0.05F;
    const float default_white =
        std::min(1.0F, std::isnan(raised_white) ? scale.p995 : std::max(scale.p995, raised_white));
    std::uint64_t above_classic = 0;
    std::uint64_t above_default = 0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const float intensity = level_intensity(static_cast<float>(k));
        if (intensity >= scale.classic_white) {
            above_classic += bins[k];
        }
        if (intensity >= default_white) {
            above_default += bins[k];
        }
    }
    const auto total = static_cast<float>(n);
    scale.top_share_classic = static_cast<float>(above_classic) / total;
    scale.top_share_default = static_cast<float>(above_default) / total;
    return scale;
}

} // namespace kestrune
