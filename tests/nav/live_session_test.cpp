#include "fixtures/live_source.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "nav/nmea_live/live_session.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

using fixtures::eventually;

const std::string kGga =
    fixtures::nmea_sentence("GPGGA,120000.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kHdtLine = fixtures::nmea_sentence("GPHDT,274.1,T");

SourceReaderFactory scripted(std::map<std::string, std::vector<std::string>> by_label) {
    return fixtures::scripted_sources(std::move(by_label));
}

TEST(StartLiveSession, RecordsDecodesAndStops) {
    fixtures::TemporaryFolder tmp;
    LiveConfig config{
        {{" gps ", source::Serial{"COM3", 4800}}, {"hdg", source::Serial{"COM4", 4800}}},
        (tmp / "new" / "folder").string(),
        {},
        false};
    auto session = start_live_session(
        config,
        scripted({{" gps ", {kGga + "\r\n", kGga.substr(0, 10)}}, {"hdg", {kHdtLine + "\n"}}}));
    ASSERT_TRUE(session) << session.error().full_text();
    LiveSession& s = **session;
    ASSERT_TRUE(eventually([&] {
        const LiveStatus st = build_live_status(s);
        return st.sources[0].lines == 1 && st.sources[1].lines == 1 && !st.decoder.is_null();
    }));
    LiveStatus running = build_live_status(s);
    EXPECT_TRUE(running.running);
    EXPECT_EQ(running.sources[0].label, " gps ");
    EXPECT_TRUE(running.sources[0].connected);
    EXPECT_EQ(running.sources[0].description, "serial COM3 @ 4800");
    ASSERT_TRUE(running.fix);
    EXPECT_NEAR(running.fix->value.lat, 48.1173, 1e-9);
    EXPECT_EQ(running.fix->value.sats, 8);
    EXPECT_EQ(running.heading_true_deg->value, 274.1);
    EXPECT_EQ(running.session_file.parent_path(), tmp / "new" / "folder");

    stop_live_session(s);
    stop_live_session(s); // a second stop returns at once
    const LiveStatus stopped = build_live_status(s);
    EXPECT_FALSE(stopped.running);
    EXPECT_FALSE(stopped.sources[0].connected);
    EXPECT_EQ(stopped.sources[0].lines, 2U); // the partial line was completed at the stop
    EXPECT_EQ(stopped.session_records, 3U);
    const auto text = read_file_text(stopped.session_file);
    ASSERT_TRUE(text);
    EXPECT_EQ(stopped.session_bytes, text->size());
    EXPECT_NE(text->find("\tgps\t" + kGga + "\n"), std::string::npos);
    EXPECT_NE(text->find("\thdg\t" + kHdtLine + "\n"), std::string::npos);
    EXPECT_TRUE(text->ends_with("\tgps\t" + kGga.substr(0, 10) + "\n"));
}

TEST(StartLiveSession, RefusalsCreateNothing) {
    fixtures::TemporaryFolder tmp;
    ASSERT_TRUE(write_file_atomic(tmp / "file", std::string_view("x")));
    struct Case {
        LiveConfig config;
        std::string expected_prefix;
    };
    const SourceSpec udp{"GPS", source::Udp{10110}};
    for (const Case& c :
         {Case{{{}, tmp.path().string(), {}, false}, "Add at least one source."},
          Case{{{udp}, (tmp / "file" / "sub").string(), {}, false},
               "Cannot create the session file in '" + (tmp / "file" / "sub").string() + "': "}}) {
        auto session = start_live_session(c.config, scripted({}));
        ASSERT_FALSE(session);
        EXPECT_TRUE(session.error().full_text().starts_with(c.expected_prefix))
            << session.error().full_text();
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

TEST(StartLiveSession, RealUdpSourceEndToEnd) {
    fixtures::TemporaryFolder tmp;
    // An ephemeral port found free a moment ago.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    const std::uint16_t port = ntohs(a.sin_port);

    auto session =
        start_live_session({{{"net", source::Udp{port}}}, tmp.path().string(), {}, false});
    ASSERT_TRUE(session);
    LiveSession& s = **session;
    ASSERT_TRUE(eventually([&] { return build_live_status(s).sources[0].connected; }));
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(sender, kHdtLine.data(), kHdtLine.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    ::close(sender);
    ASSERT_TRUE(eventually([&] { return build_live_status(s).heading_true_deg.has_value(); }));
    const LiveStatus status = build_live_status(s);
    EXPECT_EQ(status.sources[0].description, "UDP port " + std::to_string(port));
    EXPECT_EQ(status.sources[0].bytes, kHdtLine.size() + 1);
}

TEST(LiveThreadName, CutAtACharacterBoundary) {
    EXPECT_EQ(live_thread_name("nmea-gps"), "nmea-gps");
    EXPECT_EQ(live_thread_name("nmea-0123456789abc"), "nmea-0123456789");
    EXPECT_EQ(live_thread_name("nmea-012345678\xC3\xA9"), "nmea-012345678");
}

} // namespace
} // namespace kestrune
