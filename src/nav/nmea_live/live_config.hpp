#pragma once

#include "nav/mag_rule.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The start request of a live session: its sources and the folder of its session file.
namespace kestrune {

namespace source {
struct Serial {
    std::string port; // the port's name as given (COM3, /dev/ttyUSB0, ttyUSB0)
    std::uint32_t baud = 4800;
    friend bool operator==(const Serial&, const Serial&) = default;
};
struct Udp {
    std::uint16_t port = 10110; // local port to listen on
    // The local address to listen on (127.0.0.1, one interface's address); none: every IPv4
    // interface, 0.0.0.0.
    std::optional<std::string> address = std::nullopt;
    friend bool operator==(const Udp&, const Udp&) = default;
};
struct Tcp {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Tcp&, const Tcp&) = default;
};
} // namespace source

// The variants in their numbered order: Serial 0, Udp 1, Tcp 2.
using SourceKind = std::variant<source::Serial, source::Udp, source::Tcp>;

struct SourceSpec {
    std::string label; // as the user typed it
    SourceKind kind;
    friend bool operator==(const SourceSpec&, const SourceSpec&) = default;
};

struct LiveConfig {
    std::vector<SourceSpec> sources;
    std::string folder;
    std::optional<MagRule> mag_rule;
    bool no_auto_mag = false;
    friend bool operator==(const LiveConfig&, const LiveConfig&) = default;
};

// The address a UDP source listens on: its own, else "0.0.0.0".
std::string udp_listen_address(const source::Udp& udp);

// The first problem that stops the request from starting, as the message shown to the user;
// nothing when it can be started.
std::optional<std::string> validate_live_config(const LiveConfig& config);

} // namespace kestrune
