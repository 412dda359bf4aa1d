#include "video/video_enhanced/resize.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// For each output position, the first source index and the normalised weights of the
// triangle filter widened by the reduction factor.
struct Taps {
    std::vector<std::size_t> first;
    std::vector<std::vector<float>> weights;
};

Taps triangle_taps(std::size_t source, std::size_t target) {
    Taps taps;
    taps.first.resize(target);
    taps.weights.resize(target);
    const double ratio = static_cast<double>(source) / static_cast<double>(target);
    const double scale = std::max(ratio, 1.0);
    const double support = scale;
    for (std::size_t i = 0; i < target; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * ratio;
        const auto lo = static_cast<std::ptrdiff_t>(std::floor(centre - support));
        const auto hi = static_cast<std::ptrdiff_t>(std::ceil(centre + support));
        const std::size_t from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(lo, 0));
        const std::size_t to =
            std::min(source, static_cast<std::size_t>(std::max<std::ptrdiff_t>(hi, 0)));
        std::vector<float> weights;
        double sum = 0.0;
        for (std::size_t s = from; s < to; ++s) {
            const double t = (static_cast<double>(s) + 0.5 - centre) / scale;
            const double w = std::max(0.0, 1.0 - std::abs(t));
            weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (sum <= 0.0) {
            // the nearest source sample alone
            const std::size_t nearest = std::min(source - 1, static_cast<std::size_t>(centre));
            taps.first[i] = nearest;
            taps.weights[i] = {1.0F};
            continue;
        }
        for (float& w : weights) {
            w = static_cast<float>(w / sum);
        }
        taps.first[i] = from;
        taps.weights[i] = std::move(weights);
    }
    return taps;
}

} // namespace

std::vector<std::uint8_t> resize_rgb(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t new_width,
                                     std::uint32_t new_height) {
    std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 3, 0);
    if (width == 0 || height == 0 || new_width == 0 || new_height == 0 ||
        pixels.size() < std::size_t{width} * height * 3) {
        return out;
    }
    const Taps across = triangle_taps(width, new_width);
    const Taps down = triangle_taps(height, new_height);
    // Horizontal pass into floats, then the vertical pass.
    std::vector<float> middle(std::size_t{new_width} * height * 3);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < new_width; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                float v = 0.0F;
                for (std::size_t k = 0; k < across.weights[x].size(); ++k) {
                    v += across.weights[x][k] *
                         static_cast<float>(pixels[(y * width + across.first[x] + k) * 3 + c]);
                }
                middle[(y * new_width + x) * 3 + c] = v;
            }
        }
    }
    for (std::size_t y = 0; y < new_height; ++y) {
        for (std::size_t x = 0; x < new_width; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                float v = 0.0F;
                for (std::size_t k = 0; k < down.weights[y].size(); ++k) {
                    v += down.weights[y][k] * middle[((down.first[y] + k) * new_width + x) * 3 + c];
                }
                out[(y * new_width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0F, 255.0F));
            }
        }
    }
    return out;
}

ProcessedFrame resize_processed_frame(ProcessedFrame frame, std::uint32_t width,
                                      std::uint32_t height) {
    check_frame_invariant(frame);
    if (frame.width == width && frame.height == height) {
        return frame;
    }
    ProcessedFrame out;
    out.pixels = resize_rgb(frame.pixels, frame.width, frame.height, width, height);
    out.width = width;
    out.height = height;
    return out;
}

} // namespace kestrune
