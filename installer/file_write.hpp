#pragma once

#include "model/error.hpp"

#include <string_view>

namespace kestrune::installer {

// Writes all of `bytes` to the open file, retrying short and interrupted writes; the error is
// the operating system's text.
Status write_all(int fd, std::string_view bytes);

} // namespace kestrune::installer
