/*
 * Runs a table of session requests through validate_live_config and compares the single message
 * each one returns. Only one problem is reported per request, so some cases hold two faults to pin
 * which one wins, such as a blank serial port together with a zero baud rate. The last case mixes
 * UDP, TCP and serial sources and must give no message.
 */
#include "nav/nmea_live/live_config.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The default port is a valid one, so a case that sets only the label cannot fail on its port.
SourceSpec udp(std::string label, std::uint16_t port = 10110) {
    return {std::move(label), source::Udp{port}};
}

TEST(ValidateLiveConfig, FirstProblemInOrder) {
    struct Case {
        const char* name;
        LiveConfig config;
        // Empty means the request can start.
        std::optional<std::string> expected;
    };
    // Blanks are trimmed for the checks but kept in the message: " GPS" and "GPS " clash, and the
    // text quotes 'GPS ' as typed. A UDP address of one blank counts as empty, so it is accepted.
    const std::vector<Case> cases = {
        {"sources come before the folder", {{}, "", {}, false}, "Add at least one source."},
        {"blank folder", {{udp("GPS")}, "   ", {}, false}, "Choose a folder for the session file."},
        {"blank label before a later fault",
         {{udp("  "), udp("X", 0)}, "/tmp", {}, false},
         "Every source needs a label."},
        {"labels equal once trimmed",
         {{udp(" GPS"), udp("GPS ")}, "/tmp", {}, false},
         "Two sources are labelled 'GPS '."},
        {"serial port blank whatever the baud",
         {{{"Sounder", source::Serial{" ", 0}}}, "/tmp", {}, false},
         "'Sounder': choose a serial port."},
        {"serial baud zero",
         {{{"Sounder", source::Serial{"COM3", 0}}}, "/tmp", {}, false},
         "'Sounder': baud rate must be above zero."},
        {"udp port zero",
         {{udp("GPS", 0)}, "/tmp", {}, false},
         "'GPS': UDP port must be above zero."},
        {"udp address that is a name",
         {{{"GPS", source::Udp{10110, "boat.local"}}}, "/tmp", {}, false},
         "'GPS': listen on an IP address of this machine (such as 127.0.0.1), or leave the "
         "address empty for every interface."},
        {"tcp port zero",
         {{{"Nav", source::Tcp{"host", 0}}}, "/tmp", {}, false},
         "'Nav': enter host and port."},
        {"tcp host blank",
         {{{"Nav", source::Tcp{"  ", 2000}}}, "/tmp", {}, false},
         "'Nav': enter host and port."},
        {"a startable request",
         {{udp("GPS"),
           {"Nav", source::Tcp{"h", 1}},
           {"S", source::Serial{"COM3", 4800}},
           {"lo", source::Udp{1, "127.0.0.1"}},
           {"v6", source::Udp{2, "::1"}},
           {"blank", source::Udp{3, " "}}},
          " /tmp ",
          {},
          false},
         std::nullopt},
    };
    for (const Case& c : cases) {
        // The whole text is compared, so rewording a message means changing its case here too.
        EXPECT_EQ(validate_live_config(c.config), c.expected) << c.name;
    }
}

} // namespace
} // namespace kestrune
