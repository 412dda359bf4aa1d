/*
 * Runs live recording sessions against scripted readers and against real UDP and TCP sockets on
 * this machine, then compares the status they report with the session file they leave. Readers
 * work on their own threads, so a test that needs their results polls the status until they show,
 * and reads the final counters and the file after the stop. The helpers make ports that are taken,
 * small file systems that fill up and peers that flood, so that refusals, a full disk and the
 * write limits are met for real. The file, the line counters and the byte counters must agree with
 * each other in the end.
 */
#include "fixtures/live_source.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "nav/nmea_live/live_consumer.hpp"
#include "nav/nmea_live/live_session.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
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

// Keys are labels exactly as configured, spaces included. Each string is one chunk of bytes as a
// reader would receive it, so it may hold many lines or only part of one.
SourceReaderFactory scripted(std::map<std::string, std::vector<std::string>> by_label) {
    return fixtures::scripted_sources(std::move(by_label));
}

TEST(StartLiveSession, RecordsDecodesAndStops) {
    fixtures::TemporaryFolder tmp;
    // The label with spaces around it shows two treatments: the status keeps it as given, while
    // the session file writes it trimmed. The folder is two levels deep and does not exist yet, so
    // the start has to create both levels.
    LiveConfig config{
        {{" gps ", source::Serial{"COM3", 4800}}, {"hdg", source::Serial{"COM4", 4800}}},
        (tmp / "new" / "folder").string(),
        {},
        false};
    // The second gps chunk is the first 10 characters of a sentence with no line end. It stays
    // pending while the session runs, which is why one gps line is counted before the stop and two
    // after it.
    auto session = start_live_session(
        config,
        scripted({{" gps ", {kGga + "\r\n", kGga.substr(0, 10)}}, {"hdg", {kHdtLine + "\n"}}}));
    ASSERT_TRUE(session) << session.error().full_text();
    LiveSession& s = **session;
    // Line counts alone would not show that decoded values are ready. The decoder state is waited
    // for as well, because the fix and the heading are read right after.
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
    // The sentence gives degrees and minutes in one number: 4807.0380 is 48 degrees and 7.038
    // minutes, and 48 + 7.038 / 60 = 48.1173.
    EXPECT_NEAR(running.fix->value.lat, 48.1173, 1e-9);
    EXPECT_EQ(running.fix->value.sats, 8);
    EXPECT_EQ(running.heading_true_deg->value, 274.1);
    EXPECT_EQ(running.session_file.parent_path(), tmp / "new" / "folder");

    // The stop has to come before the file is read: it completes the pending line and settles the
    // counters that are compared with the file below.
    stop_live_session(s);
    stop_live_session(s); // a second stop returns at once
    const LiveStatus stopped = build_live_status(s);
    EXPECT_FALSE(stopped.running);
    EXPECT_FALSE(stopped.sources[0].connected);
    EXPECT_EQ(stopped.sources[0].lines, 2U); // the partial line was completed at the stop
    // Two gps lines, one of them partial, and one hdg line. The header of the file is not counted
    // as a record, though its bytes are part of session_bytes.
    EXPECT_EQ(stopped.session_records, 3U);
    const auto text = read_file_text(stopped.session_file);
    ASSERT_TRUE(text);
    EXPECT_EQ(stopped.session_bytes, text->size());
    // The sentence arrived with "\r\n" but is stored with "\n" alone, as is the hdg line that came
    // with a bare "\n".
    EXPECT_NE(text->find("\tgps\t" + kGga + "\n"), std::string::npos);
    EXPECT_NE(text->find("\thdg\t" + kHdtLine + "\n"), std::string::npos);
    EXPECT_TRUE(text->ends_with("\tgps\t" + kGga.substr(0, 10) + "\n"));
}

TEST(StartLiveSession, RefusalsCreateNothing) {
    fixtures::TemporaryFolder tmp;
    // A plain file stands where the second case needs a parent folder, so creating "file/sub" must
    // fail whatever rights the test runs with.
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
        // No scripted source is needed, as both cases are refused before any data matters. Only
        // the start of the message is compared, because the second one ends with the reason given
        // by the system.
        auto session = start_live_session(c.config, scripted({}));
        ASSERT_FALSE(session);
        EXPECT_TRUE(session.error().full_text().starts_with(c.expected_prefix))
            << session.error().full_text();
    }
    // The one entry left is the plain file made above, so neither refusal left a folder or a
    // session file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

TEST(StartLiveSession, RealUdpSourceEndToEnd) {
    fixtures::TemporaryFolder tmp;
    // An ephemeral port found free a moment ago.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address means port 0 on every interface. Binding to port 0 lets the kernel choose
    // a free port, and getsockname reads back which one it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    const std::uint16_t port = ntohs(a.sin_port);

    // No reader factory is passed, so the session uses its default one, which opens a real socket.
    auto session =
        start_live_session({{{"net", source::Udp{port}}}, tmp.path().string(), {}, false});
    ASSERT_TRUE(session);
    LiveSession& s = **session;
    // A datagram sent before the session has bound its port would be lost, and nothing would send
    // it again.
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
    EXPECT_EQ(status.sources[0].description,
              "UDP port " + std::to_string(port) + " on every interface");
    // The datagram carries no line end, yet the source counts one byte more than was sent: the end
    // of a datagram also ends its line, and the added line end is counted.
    EXPECT_EQ(status.sources[0].bytes, kHdtLine.size() + 1);
}

// A missing folder counts as 0, since directory_iterator would throw on it. Subfolders are not
// entered, but they count as entries.
std::size_t files_in(const std::filesystem::path& folder) {
    return std::filesystem::exists(folder) ? static_cast<std::size_t>(std::distance(
                                                 std::filesystem::directory_iterator(folder), {}))
                                           : 0U;
}

// Keeps a UDP port taken for as long as the object lives, so that a session that tries to listen
// on it gets a real "Address already in use" from the system.
struct HeldUdpPort {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::uint16_t port = 0;
    HeldUdpPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~HeldUdpPort() { ::close(fd); }
    // Builds the whole expected message, final full stop included, for a source with this label on
    // the held port.
    std::string refusal(const std::string& label) const {
        return "'" + label + "': cannot listen on UDP " + std::to_string(port) +
               ": Address already in use.";
    }
};

// Real readers for UDP sources, scripted ones for the rest.
SourceReaderFactory udp_real_others_scripted() {
    // The scripted factory is built once and kept inside the lambda. The choice is made for each
    // source by its kind, so one session can mix a port that really fails to open with a source
    // that works.
    return [scripted_ones = scripted({{"hdg", {kHdtLine + "\n"}}})](const SourceSpec& spec) {
        return std::holds_alternative<source::Udp>(spec.kind) ? source_reader_for(spec)
                                                              : scripted_ones(spec);
    };
}

TEST(StartLiveSession, SourcesThatCannotOpen) {
    fixtures::TemporaryFolder tmp;
    // Both ports stay held until the test ends. Releasing one earlier would let its source open
    // and turn an expected refusal into a start.
    const HeldUdpPort a;
    const HeldUdpPort b;
    const SourceSpec gps{"GPS", source::Udp{a.port}};
    const SourceSpec mag{"Mag", source::Udp{b.port}};
    const SourceSpec hdg{"hdg", source::Serial{"COM4", 4800}};
    struct Case {
        std::vector<SourceSpec> sources;
        std::string refusal; // empty: the session starts
    };
    // One failed source gives its own message, several give a leading sentence followed by each
    // message in the order of the sources, and one working source is enough for the session to
    // start.
    for (const Case& c :
         {Case{{gps}, a.refusal("GPS")},
          Case{{gps, mag},
               "No source could be opened. " + a.refusal("GPS") + " " + b.refusal("Mag")},
          Case{{gps, hdg}, ""}}) {
        // Each case gets its own folder, "1/GPS", "2/Mag" and "2/hdg", so the file counts below
        // cannot mix.
        const auto folder = tmp / std::to_string(c.sources.size()) / c.sources.back().label;
        auto session =
            start_live_session({c.sources, folder.string(), {}, false}, udp_real_others_scripted());
        if (!c.refusal.empty()) {
            ASSERT_FALSE(session);
            EXPECT_EQ(session.error().full_text(), c.refusal);
            EXPECT_EQ(files_in(folder), 0U);
            continue;
        }
        ASSERT_TRUE(session) << session.error().full_text();
        // The start answers with the failed source already marked, the other one up.
        const LiveStatus status = build_live_status(**session);
        // The status is read once, without polling: the outcome of opening each source must
        // already be known when the start returns.
        EXPECT_TRUE(status.running);
        EXPECT_FALSE(status.sources[0].connected);
        // The prefix "'GPS': " is 7 characters long. The status carries the reason without the
        // label and without the final full stop, so the one is cut off and the other added before
        // comparing.
        EXPECT_EQ(status.sources[0].last_error + ".", a.refusal("GPS").substr(7));
        EXPECT_TRUE(status.sources[1].connected);
        EXPECT_EQ(files_in(folder), 1U);
    }
}

// A file system of `size` ("2m") in a mount namespace of this thread (and the threads it
// starts); the reason when one cannot be had here.
std::string mount_small_file_system(const std::filesystem::path& at, const std::string& size) {
    // Must be called straight after the failed call, before anything else can change errno.
    const auto reason = [](std::string_view what) {
        return std::string(what) + ": " + std::strerror(errno);
    };
    // Needs a privilege that an ordinary user lacks, so failure here is a normal outcome that
    // callers turn into a skip.
    if (::unshare(CLONE_NEWNS) != 0) {
        return reason("unshare");
    }
    // A new namespace can still share mount events with the one it was copied from. Making every
    // mount private first keeps the small file system from showing up in the rest of the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return reason("private mounts");
    }
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        return reason("mount");
    }
    // An empty string means that the file system is mounted, and the caller has to unmount it.
    return {};
}

TEST(StartLiveSession, AFullDiskStopsTheSessionAndKeepsWholeLines) {
    fixtures::TemporaryFolder tmp;
    const auto disk = tmp / "disk";
    // The mount point has to exist before the mount. The session is started after it, from this
    // same thread, so that its threads see the small disk.
    std::filesystem::create_directories(disk);
    if (const std::string problem = mount_small_file_system(disk, "2m"); !problem.empty()) {
        GTEST_SKIP() << "no small file system to fill here (" << problem << ")";
    }
    // Declared after tmp and before the session, so it runs once the session is gone and before
    // tmp is destroyed. MNT_DETACH takes the mount away even if something still has a file open on
    // it.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    // Some 4 MB of sentences in 2,000 chunks: twice what the disk holds.
    std::vector<std::string> chunks;
    for (int c = 0; c < 2000; ++c) {
        std::string chunk;
        for (int i = 0; i < 25; ++i) {
            chunk += kGga + "\r\n";
        }
        chunks.push_back(std::move(chunk));
    }
    // Another program fills the disk: the floor does not see it coming. The scripted source
    // sends its 4 MB at once, more than a source may.
    LiveLimits no_floor;
    // A floor of 0 turns the free-space check off, and the huge burst keeps the source's ceiling
    // from dropping lines. Only a failing write can then end the session.
    no_floor.free_space_floor = 0;
    no_floor.source_burst_bytes = 1e9;
    auto session =
        start_live_session({{{"gps", source::Serial{"COM3", 4800}}}, disk.string(), {}, false},
                           scripted({{"gps", chunks}}), no_floor);
    ASSERT_TRUE(session) << session.error().full_text();
    LiveSession& s = **session;
    // The session has to end by itself on the write error, with no call to stop. The long limit
    // leaves time to work through 50,000 sentences.
    ASSERT_TRUE(eventually([&] { return live_session_ended(s); }, 60s));
    ASSERT_TRUE(eventually([&] { return !build_live_status(s).running; }));
    stop_live_session(s);
    const LiveStatus status = build_live_status(s);
    EXPECT_EQ(status.last_error, "cannot write the session file: No space left on device");
    EXPECT_GT(status.write_errors, 0U);
    const auto text = read_file_text(status.session_file);
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->ends_with(kGga + "\n")); // no half line at the end
    const auto lines = static_cast<std::uint64_t>(std::ranges::count(*text, '\n'));
    EXPECT_GT(lines, 1000U);
    // Records count lines taken for writing, whether or not they reached the disk. With 50,000
    // records and 30,001 line ends in the file, one of them the header's, 20,000 lines would be
    // lost.
    EXPECT_EQ(status.lines_lost, status.session_records - (lines - 1)); // the header
    EXPECT_GT(status.lines_lost, 10000U);
    // Lines that came after the disk was full are still counted as records, so none goes missing
    // from the totals.
    EXPECT_EQ(status.session_records, status.sources[0].lines);

    // With no room even for the header, the start is refused and leaves no file.
    {
        std::FILE* filler = std::fopen((disk / "filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'f');
        // Writes until a block comes back short, which is how the full disk shows itself. The body
        // is empty because the condition does the work.
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        std::fclose(filler);
    }
    // Counted after the filler is in place, so the comparison below shows only what the refused
    // start may have left.
    const std::size_t before = files_in(disk);
    auto refused =
        start_live_session({{{"gps", source::Serial{"COM3", 4800}}}, disk.string(), {}, false},
                           scripted({}), no_floor);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(),
              "Cannot create the session file in '" + disk.string() + "': No space left on device");
    EXPECT_EQ(files_in(disk), before);
}

// A peer that sends random bytes: what is neither NMEA nor magnetometer is written only up to
// the source's allowance, and the rest is counted.
TEST(StartLiveSession, ARandomBytePeerCannotFillTheDisk) {
    fixtures::TemporaryFolder tmp;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The session connects as a client, so the port must be listening before the start. The
    // backlog holds that connection until accept is called below.
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    auto session = start_live_session(
        {{{"peer", source::Tcp{"127.0.0.1", ntohs(a.sin_port)}}}, tmp.path().string(), {}, false});
    ASSERT_TRUE(session) << session.error().full_text();
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // A fixed seed makes the noise the same on every run.
    std::mt19937_64 random(7);
    std::string noise(1 << 20, '\0');
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    for (int mb = 0; mb < 32; ++mb) {
        for (char& byte : noise) {
            byte = static_cast<char>(random());
        }
        // Blocks 0, 8, 16 and 24 carry a sentence. The newline in front ends whatever noise line
        // came before, so the sentence stands on a line of its own, and the replacement has the
        // length of what it replaces, so the block stays 1 MiB.
        if (mb % 8 == 0) {
            noise.replace(0, kHdtLine.size() + 2, "\n" + kHdtLine + "\n");
        }
        // MSG_NOSIGNAL makes a closed connection an error result instead of a SIGPIPE that would
        // end the test program.
        sent += static_cast<std::uint64_t>(::send(peer, noise.data(), noise.size(), MSG_NOSIGNAL));
    }
    ::close(peer);
    ::close(listener);
    LiveSession& s = **session;
    // Waits until the reader has taken in every byte sent, as a stop before that could leave part
    // of the noise unread.
    ASSERT_TRUE(eventually([&] { return build_live_status(s).sources[0].bytes >= sent; }, 60s));
    stop_live_session(s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const LiveStatus status = build_live_status(s);
    EXPECT_EQ(sent, 32U << 20);
    EXPECT_GT(status.sources[0].other_lines_dropped, 0U);
    // Base64 makes a record a third longer than its line, and the time and label add some 20
    // bytes to lines that average 128: without the bound the file would take some 48 MB.
    const double allowance = (kOtherLineBurstBytes + seconds * kOtherLineBytesPerS) * 1.75;
    // The factor 1.75 leaves room above the real growth: 128 bytes become 172 in Base64, and with
    // some 20 more for time and label that is 1.5 times the line. The extra 64 KiB covers the
    // header and the sentences, which are not part of this allowance.
    EXPECT_LT(static_cast<double>(status.session_bytes), allowance + 64 * 1024) << seconds << " s";
    EXPECT_TRUE(status.heading_true_deg.has_value()); // the sentences in the noise got through
}

// A TCP peer and a UDP peer on this machine that send lines shaped like NMEA sentences and
// magnetometer readings as fast as the system takes them, until told to stop.
struct FloodingPeers {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::uint16_t tcp_port = 0;
    std::uint16_t udp_port = 0;

    FloodingPeers() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        tcp_port = ntohs(a.sin_port);
        // Held only until the constructor ends: the number is kept and the port is released, so
        // the session can bind it.
        const HeldUdpPort free_port;
        udp_port = free_port.port;
    }
    ~FloodingPeers() {
        ::close(listener);
        ::close(udp);
    }
    // The order matters to callers that index the status: 0 is the TCP source and 1 the UDP
    // source.
    std::vector<SourceSpec> sources() const {
        return {{"tcp", source::Tcp{"127.0.0.1", tcp_port}},
                {"udp", source::Udp{udp_port, "127.0.0.1"}}};
    }
    // Floods for at most `limit`, or until `done` holds.
    template <class Done> void flood(std::chrono::milliseconds limit, Done&& done) {
        // Blocks until the session connects, so the session has to be started before this is
        // called.
        const int tcp = ::accept(listener, nullptr, nullptr);
        EXPECT_GE(tcp, 0);
        std::string text_block;
        // Each line is 7 + 3980 + 2 = 3989 bytes. Fifteen lines make 59,835 bytes, still under the
        // limit, so the block ends up with 16 lines and 63,824 bytes.
        while (text_block.size() < 60000) {
            text_block += "$GPTXT," + std::string(3980, 'A') + "\r\n";
        }
        std::string mag_datagram;
        for (int i = 0; i < 100; ++i) {
            // The values run from 48000 to 48899 and wrap: i = 24 gives 48888 and i = 25 gives
            // 48025. Every line is 13 bytes, so a datagram is 1,300.
            mag_datagram += "MAGX," + std::to_string(48000 + (i * 37) % 900) + ".0\n";
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(udp_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto started = std::chrono::steady_clock::now();
        bool tcp_open = tcp >= 0;
        while (std::chrono::steady_clock::now() - started < limit && !done()) {
            // MSG_DONTWAIT keeps a full TCP buffer from blocking the loop. EAGAIN only means no
            // room at the moment, so the round goes on with UDP and tries TCP again next time;
            // another error ends the TCP part.
            if (tcp_open &&
                ::send(tcp, text_block.data(), text_block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <
                    0 &&
                errno != EAGAIN) {
                tcp_open = false; // the session stopped and closed it
            }
            // Results are ignored because a lost datagram does not matter: the checks use what the
            // session says it received.
            for (int i = 0; i < 8; ++i) {
                ::sendto(udp, mag_datagram.data(), mag_datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
        }
        if (tcp >= 0) {
            ::close(tcp);
        }
    }
};

// What the readers received and the consumer did with it agree: every line is written, over
// the ceiling or over the allowance of lines that are neither NMEA nor magnetometer.
void expect_lines_accounted(const LiveStatus& status) {
    std::uint64_t kept = 0;
    for (const LiveSourceStatus& source : status.sources) {
        // A source with 100 lines, 60 dropped at the ceiling and 5 over the allowance for other
        // lines, adds 35. Call this after the stop, while no counter is moving.
        kept += source.lines - source.ceiling_lines_dropped - source.other_lines_dropped;
    }
    EXPECT_EQ(kept, status.session_records);
}

// Peers that send NMEA-shaped junk at link speed, over TCP and UDP: each source writes only up
// to its ceiling, and the session stops with the reason before the disk goes below the floor
// (a free-space figure given by the test, then a real small file system where one can be
// mounted here).
TEST(StartLiveSession, NmeaShapedFloodsMeetTheCeilingAndTheFreeSpaceFloor) {
    constexpr std::uint64_t kMiB = 1U << 20;
    struct Case {
        std::string name;
        std::uint64_t floor; // 0: none
        bool given_free_space;
        std::string tmpfs; // a file system of this size holds the session folder
    };
    // The ceiling case has no floor, so nothing should end it early. The other two must end by
    // themselves, first on a made-up free-space figure and then on the one the system reports.
    for (const Case& c : {Case{"the ceiling", 0, false, ""},
                          Case{"the floor, free space as the test says", 8 * kMiB, true, ""},
                          Case{"the floor of a small real disk", 8 * kMiB, false, "12m"}}) {
        SCOPED_TRACE(c.name);
        fixtures::TemporaryFolder tmp;
        const auto folder = tmp / "sessions";
        std::filesystem::create_directories(folder);
        if (!c.tmpfs.empty()) {
            if (const std::string problem = mount_small_file_system(folder, c.tmpfs);
                !problem.empty()) {
                std::printf("# %s: skipped, no small file system here (%s)\n", c.name.c_str(),
                            problem.c_str());
                // Leaves out this case alone. GTEST_SKIP would return from the test and mark all
                // of it as skipped.
                continue;
            }
        }
        // The flag matters because the folder is a mount point in only one of the cases.
        struct Unmount {
            std::filesystem::path at;
            bool mounted;
            ~Unmount() {
                if (mounted) {
                    ::umount2(at.c_str(), MNT_DETACH);
                }
            }
        } unmount{folder, !c.tmpfs.empty()};
        LiveLimits limits;
        limits.free_space_floor = c.floor;
        const std::uint64_t budget = c.floor + 3 * kMiB; // the free space the test gives
        if (c.given_free_space) {
            // Free space shrinks by what the session has written: from 11 MiB it falls below the 8
            // MiB floor once more than 3 MiB are in the file. The min stops the unsigned
            // subtraction at 0 instead of letting it wrap. The budget is captured by value, so the
            // function does not depend on this scope.
            limits.free_space = [budget](const SessionFile& file) {
                return std::optional<std::uint64_t>(
                    budget - std::min(budget, file.counters()->bytes.load()));
            };
        }
        // Made before the start, because the session connects to its listener while starting.
        FloodingPeers peers;
        const auto started = std::chrono::steady_clock::now();
        auto session = start_live_session({peers.sources(), folder.string(), {}, false},
                                          source_reader_for, limits);
        ASSERT_TRUE(session) << session.error().full_text();
        LiveSession& s = **session;
        // Without a floor the flood lasts its full 1.5 seconds, to go well past the bursts. With a
        // floor it ends as soon as the session has ended, and 20 seconds is only the upper limit.
        peers.flood(c.floor == 0 ? 1500ms : 20000ms, [&] { return live_session_ended(s); });
        stop_live_session(s);
        // Measured after the stop, so that the time covers everything the session could write and
        // the bound computed from it is not too low.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const LiveStatus status = build_live_status(s);
        const auto text = read_file_text(status.session_file);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), status.session_bytes);
        EXPECT_TRUE(text->ends_with("\n"));
        EXPECT_EQ(status.write_errors, 0U);
        EXPECT_EQ(status.disk_floor_bytes, c.floor);
        expect_lines_accounted(status);
        if (c.floor == 0) {
            // Both sources sent far more than they may write, and wrote only that.
            EXPECT_EQ(status.last_error, "");
            double may_write = 0.0;
            for (const LiveSourceStatus& source : status.sources) {
                EXPECT_GT(source.ceiling_lines_dropped, 0U) << source.label;
                // Three times the burst shows that the source really sent far more than it could
                // write at once, so the size check below is a test of the ceiling and not of a
                // slow peer.
                EXPECT_GT(source.bytes, 3 * static_cast<std::uint64_t>(kSourceLineBurstBytes))
                    << source.label;
                // Each source may write its burst once and then its steady rate for the whole
                // time, and the sources do not share an allowance.
                may_write += kSourceLineBurstBytes + seconds * kSourceLineBytesPerS;
            }
            EXPECT_LT(static_cast<double>(status.session_bytes), may_write + 64 * 1024);
            // The lower bound shows that the ceiling let through the burst of both sources, and
            // did not simply drop everything.
            EXPECT_GT(static_cast<double>(status.session_bytes), 2 * kSourceLineBurstBytes);
            EXPECT_TRUE(status.mag_nt.has_value()); // the readings were read, not only counted
            continue;
        }
        // Stopped with the reason while the disk still had room above the floor.
        EXPECT_TRUE(live_session_ended(s));
        EXPECT_TRUE(status.last_error.starts_with("only ")) << status.last_error;
        EXPECT_TRUE(status.last_error.ends_with(" left on the disk of the session file, below "
                                                "the 8 MB a session keeps free"))
            << status.last_error;
        // The file should end near 3 MiB with the given figure (11 - 8) and near 4 MiB on the 12
        // MiB disk (12 - 8). The range covers both, plus what is written between two looks at the
        // free space.
        EXPECT_GT(status.session_bytes, 2 * kMiB);
        EXPECT_LT(status.session_bytes, 6 * kMiB);
        ASSERT_TRUE(status.disk_free_bytes.has_value());
        EXPECT_LT(*status.disk_free_bytes, c.floor);
        // The reported figure is under the floor, since that is what ended the session, but by
        // less than 2 MiB, so the session noticed in time.
        EXPECT_GT(*status.disk_free_bytes, c.floor - 2 * kMiB);
        EXPECT_GT(status.sources[0].lines + status.sources[1].lines, status.session_records);
    }
}

TEST(LiveThreadName, CutAtACharacterBoundary) {
    EXPECT_EQ(live_thread_name("nmea-gps"), "nmea-gps");
    // Linux allows 15 bytes for a thread name besides the closing null. This one has 18, so its
    // last three are cut.
    EXPECT_EQ(live_thread_name("nmea-0123456789abc"), "nmea-0123456789");
    // The last character takes two bytes in UTF-8 and makes the name 16 bytes long. A cut at 15
    // would leave half of it, so it goes as a whole and 14 bytes remain.
    EXPECT_EQ(live_thread_name("nmea-012345678\xC3\xA9"), "nmea-012345678");
}

} // namespace
} // namespace kestrune
