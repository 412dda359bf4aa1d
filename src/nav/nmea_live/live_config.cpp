/*
 * Checks a live session's start request and settles the address a UDP source listens on.
 * validate_live_config goes through the sources in order and returns the first problem as a
 * message, leaving the checks particular to serial, UDP and TCP to source_problem.
 */
#include "nav/nmea_live/live_config.hpp"

#include "nav/nmea_values.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string_view>

namespace kestrune {
namespace {

bool blank(std::string_view text) {
    return trim_white_space(text).empty();
}

// An IPv4 or IPv6 address in its numeric form; a host name would make the listening depend on
// a name lookup.
bool is_numeric_address(const std::string& text) {
    // inet_pton returns 1 for a well-formed address alone. The IPv6 structure has room for either
    // result, which is not used.
    in6_addr scratch{};
    return ::inet_pton(AF_INET, text.c_str(), &scratch) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &scratch) == 1;
}

std::optional<std::string> source_problem(const SourceSpec& source) {
    const std::string quoted = "'" + source.label + "': ";
    if (const auto* serial = std::get_if<source::Serial>(&source.kind)) {
        if (blank(serial->port)) {
            return quoted + "choose a serial port.";
        }
        if (serial->baud == 0) {
            return quoted + "baud rate must be above zero.";
        }
    } else if (const auto* udp = std::get_if<source::Udp>(&source.kind)) {
        if (udp->port == 0) {
            return quoted + "UDP port must be above zero.";
        }
        // A blank address passes, because udp_listen_address turns it into 0.0.0.0.
        if (udp->address && !blank(*udp->address) &&
            !is_numeric_address(std::string(trim_white_space(*udp->address)))) {
            return quoted + "listen on an IP address of this machine (such as 127.0.0.1), or " +
                   "leave the address empty for every interface.";
        }
    } else if (const auto* tcp = std::get_if<source::Tcp>(&source.kind)) {
        if (blank(tcp->host) || tcp->port == 0) {
            return quoted + "enter host and port.";
        }
    }
    return std::nullopt;
}

} // namespace

std::string udp_listen_address(const source::Udp& udp) {
    if (udp.address) {
        if (const std::string_view address = trim_white_space(*udp.address); !address.empty()) {
            return std::string(address);
        }
    }
    return "0.0.0.0";
}

std::optional<std::string> validate_live_config(const LiveConfig& config) {
    if (config.sources.empty()) {
        return "Add at least one source.";
    }
    if (blank(config.folder)) {
        return "Choose a folder for the session file.";
    }
    for (std::size_t i = 0; i < config.sources.size(); ++i) {
        const SourceSpec& source = config.sources[i];
        const std::string_view label = trim_white_space(source.label);
        // Checked before source_problem, whose messages name the source by its label.
        if (label.empty()) {
            return "Every source needs a label.";
        }
        // Labels are compared trimmed, so "GPS" and " GPS " clash. The consumer keeps a line
        // splitter and byte allowances per label, and two sources sharing one would have their
        // partial lines mixed. Looking at earlier sources alone still covers every pair.
        for (std::size_t k = 0; k < i; ++k) {
            if (trim_white_space(config.sources[k].label) == label) {
                return "Two sources are labelled '" + source.label + "'.";
            }
        }
        if (auto problem = source_problem(source)) {
            return problem;
        }
    }
    return std::nullopt;
}

} // namespace kestrune
