#pragma once

#include "model/sonar_log.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Synthetic channels for the detection tests: side-scan wings over an even, lightly textured
// bottom with bright objects casting shadows, and downscan channels with echoes in the water.
namespace kestrune::test {

// A bright patch from near_m to far_m of slant range on pings first .. last, followed by a
// dark shadow of shadow_m.
struct SceneObject {
    std::size_t first_ping = 0;
    std::size_t last_ping = 0;
    double near_m = 0.0;
    double far_m = 0.0;
    double shadow_m = 0.0;
    std::uint16_t level = 1600;
};

struct WingScene {
    std::uint32_t channel_id = 4;
    std::size_t pings = 200;
    std::size_t samples = 1000;
    float spacing_m = 0.02F;
    double bottom_m = 6.0; // slant range of the first return
    float sounder_depth_m = 6.0F;
    // Every n-th ping keeps the sounder depth, the others read 0 (1 = all keep it).
    std::size_t sounder_every = 1;
    std::uint16_t water_level = 30;
    std::uint16_t bottom_level = 400;
    bool flat = false;                     // no bottom step: water level everywhere
    std::optional<double> latitude = 45.0; // none: pings without a fix
    double longitude = -63.0;
    double step_deg = 2e-6; // northwards a ping, about 0.22 m
    std::optional<float> heading_deg;
    std::uint64_t start_ms = 1'000'000;
    std::uint64_t interval_ms = 100;
    std::vector<SceneObject> objects;
};

// A few percent of deterministic texture, so that the contrast has a realistic spread.
inline std::uint16_t textured(std::uint16_t level, std::size_t ping, std::size_t sample) {
    const std::size_t h = (sample * 7919 + ping * 104729 + (sample * ping) % 13) % 61;
    const int value =
        static_cast<int>(level) + (static_cast<int>(level) * (static_cast<int>(h) - 30)) / 400;
    return static_cast<std::uint16_t>(value < 1 ? 1 : value);
}

inline std::vector<SonarPing> wing_pings(const WingScene& scene) {
    std::vector<SonarPing> pings;
    pings.reserve(scene.pings);
    const auto index_of = [&](double metres) {
        return static_cast<std::size_t>(metres / static_cast<double>(scene.spacing_m));
    };
    for (std::size_t i = 0; i < scene.pings; ++i) {
        SonarPing ping;
        ping.channel_id = scene.channel_id;
        ping.time_ms = scene.start_ms + i * scene.interval_ms;
        ping.sample_spacing_m = scene.spacing_m;
        ping.range_m = static_cast<float>(scene.samples) * scene.spacing_m;
        ping.sample_count = scene.samples;
        ping.depth_m = i % scene.sounder_every == 0 ? scene.sounder_depth_m : 0.0F;
        ping.heading_deg = scene.heading_deg;
        if (scene.latitude) {
            ping.latitude = *scene.latitude + static_cast<double>(i) * scene.step_deg;
            ping.longitude = scene.longitude;
        }
        const std::size_t bottom = scene.flat ? scene.samples : index_of(scene.bottom_m);
        ping.samples.resize(scene.samples);
        for (std::size_t k = 0; k < scene.samples; ++k) {
            ping.samples[k] = textured(k < bottom ? scene.water_level : scene.bottom_level, i, k);
        }
        for (const SceneObject& object : scene.objects) {
            if (i < object.first_ping || i > object.last_ping) {
                continue;
            }
            const std::size_t from = index_of(object.near_m);
            const std::size_t to = std::min(index_of(object.far_m), scene.samples);
            const std::size_t shadow_end =
                std::min(index_of(object.far_m + object.shadow_m), scene.samples);
            for (std::size_t k = from; k < to; ++k) {
                ping.samples[k] = textured(object.level, i, k);
            }
            for (std::size_t k = to; k < shadow_end; ++k) {
                ping.samples[k] = textured(scene.water_level, i, k);
            }
        }
        pings.push_back(std::move(ping));
    }
    return pings;
}

inline std::vector<const SonarPing*> pointers(const std::vector<SonarPing>& pings) {
    std::vector<const SonarPing*> out;
    for (const SonarPing& ping : pings) {
        out.push_back(&ping);
    }
    return out;
}

// A wreck-sized object on the port wing of WingScene's defaults: 41 pings (about 9 m) long,
// 10 to 12 m of slant range, with a 3 m shadow behind it.
inline SceneObject wreck_object() {
    return SceneObject{100, 140, 10.0, 12.0, 3.0, 1600};
}

// A downscan channel: weak water echoes over a bright bottom at bottom_m, with fish echoes.
struct EchoObject {
    std::size_t first_ping = 0;
    std::size_t last_ping = 0;
    double top_m = 0.0;
    double bottom_m = 0.0;
    std::uint16_t level = 1200;
};

struct DownscanScene {
    std::uint32_t channel_id = 6;
    std::size_t pings = 120;
    std::size_t samples = 1800;
    float spacing_m = 0.01F;
    double bottom_m = 10.0;
    float sounder_depth_m = 10.0F;
    std::uint16_t water_level = 40;
    std::uint16_t bottom_level = 900;
    double latitude = 45.0;
    double step_deg = 2e-6;
    std::uint64_t start_ms = 1'000'000;
    std::vector<EchoObject> echoes;
};

inline std::vector<SonarPing> downscan_pings(const DownscanScene& scene) {
    std::vector<SonarPing> pings;
    const auto index_of = [&](double metres) {
        return static_cast<std::size_t>(metres / static_cast<double>(scene.spacing_m));
    };
    for (std::size_t i = 0; i < scene.pings; ++i) {
        SonarPing ping;
        ping.channel_id = scene.channel_id;
        ping.time_ms = scene.start_ms + i * 100;
        ping.sample_spacing_m = scene.spacing_m;
        ping.range_m = static_cast<float>(scene.samples) * scene.spacing_m;
        ping.sample_count = scene.samples;
        ping.depth_m = scene.sounder_depth_m;
        ping.latitude = scene.latitude + static_cast<double>(i) * scene.step_deg;
        ping.longitude = -63.0;
        const std::size_t bottom = index_of(scene.bottom_m);
        ping.samples.resize(scene.samples);
        for (std::size_t k = 0; k < scene.samples; ++k) {
            ping.samples[k] = textured(k < bottom ? scene.water_level : scene.bottom_level, i, k);
        }
        for (const EchoObject& echo : scene.echoes) {
            if (i < echo.first_ping || i > echo.last_ping) {
                continue;
            }
            for (std::size_t k = index_of(echo.top_m); k < index_of(echo.bottom_m); ++k) {
                ping.samples[k] = textured(echo.level, i, k);
            }
        }
        pings.push_back(std::move(ping));
    }
    return pings;
}

} // namespace kestrune::test
