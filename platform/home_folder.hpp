#pragma once

#include <filesystem>
#include <optional>

// The user's home folder, as a shell would expand "~".
namespace kestrune::platform {

// $HOME when it is a full path, else the password database's entry for this user; none when
// neither gives one.
std::optional<std::filesystem::path> home_folder();

} // namespace kestrune::platform
