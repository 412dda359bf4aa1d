#pragma once

#include "model/error.hpp"
#include "raster/picture.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The speckle filter of the picture denoiser: an adaptive local-statistics (Lee) filter over
// 8-bit pictures in which a pixel of 0 holds no data. Zero pixels are never changed, never
// counted in a neighbourhood and never sampled for the noise level.
namespace kestrune {

// Summed-area tables of the non-zero pixels: entry (y, x) of the (height + 1) x (width + 1)
// row-major tables covers rows 0 .. y - 1 and columns 0 .. x - 1; row 0 and column 0 are 0.
// Leaves new elements of a table unset: every entry is written once, on the pool, so the
// allocation costs no serial pass of zeros.
template <class T> struct UnsetAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UnsetAllocator<U>; };
    UnsetAllocator() = default;
    template <class U> UnsetAllocator(const UnsetAllocator<U>& /*other*/) noexcept {}
    template <class U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
    template <class U, class... Args> void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

struct SpeckleIntegrals {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t, UnsetAllocator<std::uint32_t>> count;
    std::vector<double, UnsetAllocator<double>> sum;
    std::vector<double, UnsetAllocator<double>> sum_squares;
};

SpeckleIntegrals speckle_integrals(const GrayPicture& picture);

struct MeanVariance {
    double mean = 0.0;
    double variance = 0.0;

    friend bool operator==(const MeanVariance&, const MeanVariance&) = default;
};

// Mean and variance (at least 0) of the non-zero pixels of the 5 x 5 window centred on
// (row, column), cut at the picture's edges; (0, 0) when the window holds none.
MeanVariance window_mean_variance(const SpeckleIntegrals& integrals, std::uint32_t row,
                                  std::uint32_t column);

// The samples of the noise estimate: the window statistics at rows 0, row_step, ... and
// columns 0, c, 2c, ... (c = max(1, width / 300)), row by row, passing over pixels of 0 and
// windows whose mean is 1 or less. Lazy; allocates nothing.
class SpeckleSampleStatistics {
  public:
    SpeckleSampleStatistics(const GrayPicture& picture, const SpeckleIntegrals& integrals,
                            std::uint32_t row_step);

    // The next sample, none at the end.
    std::optional<MeanVariance> next();

  private:
    const GrayPicture& picture_;
    const SpeckleIntegrals& integrals_;
    std::uint64_t row_step_;
    std::uint64_t column_step_;
    std::uint64_t row_ = 0;
    std::uint64_t column_ = 0;
};

SpeckleSampleStatistics speckle_sample_statistics(const GrayPicture& picture,
                                                  const SpeckleIntegrals& integrals,
                                                  std::uint32_t row_step);

// The picture's typical speckle: the upper median of variance / mean^2 over the samples of a
// grid of about 300 x 300 pixels; 0 when there is no sample.
double speckle_noise_level(const SpeckleIntegrals& integrals, const GrayPicture& picture);

struct DespeckledPicture {
    GrayPicture picture;
    float strength = 0.0F; // the strength used: the given one when above 0, else 0.05
};

// Pulls every non-zero pixel towards its window mean, the more the flatter its window is
// compared with the picture's speckle level times a factor set by the strength (0.05 uses the
// level as measured; the factor runs from 0.2 to 6). Fails with "image too small (WxH)" when
// the picture is narrower or lower than 32 pixels.
Result<DespeckledPicture> despeckle_image(GrayPicture picture, float strength);

} // namespace kestrune
