#pragma once

#include "model/error.hpp"
#include "model/output_artifact.hpp"

#include <optional>
#include <span>

// When a run that made its folder still fails: its products' lines decide.
namespace kestrune {

// The first product that failed because the output folder's file system is full (or the disk
// quota is spent): writing the other products would only fail too, so the run stops with it.
std::optional<Error> full_disk_failure(std::span<const OutputArtifact> artifacts);

// A run that asked for products and wrote none of them failed: the error of its first failed
// product. A run with no product lines at all has not failed.
std::optional<Error> every_product_failed(std::span<const OutputArtifact> artifacts);

} // namespace kestrune
