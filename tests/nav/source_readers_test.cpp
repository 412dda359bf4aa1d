/*
 * Drives the UDP, TCP and serial reader loops against real loopback sockets, a scripted port and a
 * pseudo-terminal. A loop usually runs on a ReaderRun thread, hands its bytes to a channel that
 * the test drains, and publishes its state in a SourceHealth that the test polls. Tests wait for
 * that state before they send or compare, since the loop moves on its own schedule. Setting the
 * stop flag ends a loop, even in the middle of a retry wait. The test of dropped datagrams uses a
 * child process instead, with health and stop flag in shared memory.
 */
#include "fixtures/live_source.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "nav/nmea_live/source_readers.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

using fixtures::eventually;

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binding to port 0 lets the system choose, so the number is known only by asking the socket
// afterwards. It comes back in network byte order.
std::uint16_t bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A socket of the type bound to an ephemeral loopback port (or every interface).
Fd bound_socket(int type, bool any_interface = false) {
    Fd s(::socket(AF_INET, type, 0));
    sockaddr_in a = loopback(0);
    if (any_interface) {
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
}

// Runs one reader loop on its own thread with a channel the test reads.
struct ReaderRun {
    // Declared before the context because the sender in it is built from this channel.
    std::shared_ptr<LiveChannel> channel = std::make_shared<LiveChannel>();
    ReaderContext context{"src", LiveSender(channel), std::make_shared<SourceHealth>()};
    std::atomic<bool> stop{false};
    std::thread thread;

    template <class Loop> void start(Loop&& loop) {
        // The loop moves into the thread, so its captures outlive the call to start. The context
        // and the stop flag are passed by reference to this object, which therefore has to stay in
        // place until the thread is joined.
        thread = std::thread([this, loop = std::forward<Loop>(loop)]() mutable {
            loop(context, stop);
            context.sender.release();
        });
    }
    // Time taken by the reader to notice the stop.
    std::chrono::milliseconds finish() {
        const auto before = std::chrono::steady_clock::now();
        stop = true;
        // Tests call finish themselves and the destructor calls it again, when there is no thread
        // left to join.
        if (thread.joinable()) {
            thread.join();
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - before);
    }
    ~ReaderRun() { finish(); }
    std::string next_bytes() {
        const auto got = channel->receive_until(std::chrono::steady_clock::now() + 10s);
        const auto* chunk = std::get_if<ReceivedChunk>(&got);
        return chunk != nullptr ? chunk->bytes : std::string("<none>");
    }
    SourceHealth& health() { return *context.health; }
};

// The end of a datagram ends its last line: a newline is added unless the data already ends in a
// line feed or carriage return.
TEST(UdpReader, DatagramsEndTheirLastLine) {
    std::uint16_t port = 0;
    {
        // Finds a free port and gives it up at the end of the block, since the reader has to bind
        // it itself.
        Fd probe = bound_socket(SOCK_DGRAM, true);
        port = bound_port(probe.fd);
    }
    ReaderRun run;
    run.start([port](ReaderContext& c, const std::atomic<bool>& s) {
        udp_reader_loop(port, "0.0.0.0", c, s);
    });
    // A datagram sent before the reader has bound its socket would be lost, so nothing is sent
    // until it reports being connected.
    ASSERT_TRUE(eventually([&] { return run.health().connected.load(); }));
    Fd sender(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in to = loopback(port);
    const auto send = [&](std::string_view text) {
        ::sendto(sender.fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$GPHDT,274.1,T*35", "$GPHDT,274.1,T*35\n"},
        {"$A*00\r", "$A*00\r"},
        {"$A\r\n$B", "$A\r\n$B\n"},
    };
    for (const auto& [sent, handed_on] : cases) {
        send(sent);
        EXPECT_EQ(run.next_bytes(), handed_on);
    }
    // The count is of bytes handed on, added newlines included: 17 + 1, 6 + 0 and 6 + 1 make 31,
    // though only 29 were sent.
    EXPECT_EQ(run.health().bytes.load(), 18U + 6U + 7U);
    EXPECT_LT(run.finish(), 2000ms);
    EXPECT_FALSE(run.health().connected.load());
}

TEST(UdpReader, PortHeldElsewhereIsRetriedAndStopsPromptly) {
    // Stays open for the whole test, so each attempt of the reader to bind the port fails.
    Fd holder = bound_socket(SOCK_DGRAM, true);
    const std::uint16_t port = bound_port(holder.fd);
    ReaderRun run;
    run.start([port](ReaderContext& c, const std::atomic<bool>& s) {
        udp_reader_loop(port, "0.0.0.0", c, s);
    });
    ASSERT_TRUE(eventually([&] { return !run.health().last_error_copy().empty(); }));
    EXPECT_EQ(run.health().last_error_copy(),
              "cannot listen on UDP " + std::to_string(port) + ": Address already in use");
    EXPECT_FALSE(run.health().connected.load());
    EXPECT_LT(run.finish(), 1000ms); // while waiting 2 s to retry
}

// The local address of the UDP socket bound to the port, as the system lists it ("0100007F" is
// 127.0.0.1); empty when none is bound there.
std::string udp_bound_address(std::uint16_t port) {
    const auto table = read_file_text("/proc/net/udp");
    // An unreadable table gives the same empty answer as a port nobody has bound.
    if (!table) {
        return {};
    }
    // Holds a colon, four hex digits and the terminator, for example ":1388" for port 5000.
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::istringstream lines(*table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        // Eight hex digits of address, a colon and four of port make 13 characters. The heading
        // "local_address" is just as long, but it does not end in the port.
        if (local.size() == 13 && local.ends_with(wanted)) {
            return local.substr(0, 8);
        }
    }
    return {};
}

// A source that names its address listens there alone; one that names none listens on every
// interface; an address that is not this machine's is reported and retried.
TEST(UdpReader, ListensOnTheAddressItNames) {
    struct Case {
        std::string address;
        std::string bound; // as /proc/net/udp lists it; empty: the bind fails
    };
    for (const Case& c :
         {Case{"127.0.0.1", "0100007F"}, Case{"0.0.0.0", "00000000"}, Case{"192.0.2.7", ""}}) {
        SCOPED_TRACE(c.address);
        std::uint16_t port = 0;
        {
            Fd probe = bound_socket(SOCK_DGRAM, true);
            port = bound_port(probe.fd);
        }
        ReaderRun run;
        run.start(
            [port, address = c.address](ReaderContext& context, const std::atomic<bool>& stop) {
                udp_reader_loop(port, address, context, stop);
            });
        if (c.bound.empty()) {
            ASSERT_TRUE(eventually([&] { return !run.health().last_error_copy().empty(); }));
            EXPECT_EQ(run.health().last_error_copy(), "cannot listen on UDP " + c.address + ":" +
                                                          std::to_string(port) +
                                                          ": Cannot assign requested address");
            continue;
        }
        ASSERT_TRUE(eventually([&] { return run.health().connected.load(); }));
        EXPECT_EQ(udp_bound_address(port), c.bound);
        Fd sender(::socket(AF_INET, SOCK_DGRAM, 0));
        const sockaddr_in to = loopback(port);
        ::sendto(sender.fd, "$A*00\n", 6, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        EXPECT_EQ(run.next_bytes(), "$A*00\n");
    }
}

// The reader runs in a child process that is stopped while a flood arrives: the system drops
// what its receive buffer cannot hold, and the reader counts the drops once it reads again.
TEST(UdpReader, DatagramsTheSystemDroppedAreCounted) {
    std::uint16_t port = 0;
    {
        Fd probe = bound_socket(SOCK_DGRAM, true);
        port = bound_port(probe.fd);
    }
    // After the fork the child has its own copy of ordinary memory. Both the counters it writes
    // and the flag it polls must therefore lie in the shared mapping.
    struct Shared {
        SourceHealth health;
        std::atomic<bool> stop{false};
    };
    void* memory =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) Shared;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto channel = std::make_shared<LiveChannel>();
        // The deleter does nothing because the health lies inside the mapping, which the parent
        // takes down itself.
        ReaderContext context{"net", LiveSender(channel),
                              std::shared_ptr<SourceHealth>(&shared->health, [](SourceHealth*) {})};
        // Once the loop returns, the child exits at once, so it never goes on into the parent's
        // half of the test or the tests after it.
        udp_reader_loop(port, "0.0.0.0", context, shared->stop);
        ::_exit(0);
    }
    // The child may still be stopped, and a stopped process cannot see the flag. It has to be
    // continued before the wait, which would otherwise block forever.
    const auto reap = [&] {
        shared->stop = true;
        ::kill(child, SIGCONT);
        int status = 0;
        ::waitpid(child, &status, 0);
    };
    if (!eventually([&] { return shared->health.connected.load(); })) {
        // FAIL returns from the test, so the child must be ended first or it would be left
        // running.
        reap();
        FAIL() << "the reader did not bind";
    }
    Fd sender(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in to = loopback(port);
    // 19 bytes of sentence and 1001 of filler make 1020 bytes, so 40000 datagrams come to 40.8 MB.
    const std::string datagram = "$GPHDT,274.1,T*35\r\n" + std::string(1000, 'x') + "\n";
    const auto send = [&] {
        ::sendto(sender.fd, datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    ::kill(child, SIGSTOP);
    // Sending a stop signal does not wait for it to take effect. WUNTRACED makes this call return
    // once the child has stopped, so it cannot drain the buffer during the flood.
    int stopped = 0;
    ::waitpid(child, &stopped, WUNTRACED);
    constexpr int kFlood = 40000; // some 40 MB: more than the largest buffer the reader gets
    for (int i = 0; i < kFlood; ++i) {
        send();
    }
    ::kill(child, SIGCONT);
    // The count comes with the first datagram queued after the drops.
    const bool counted = eventually([&] {
        send();
        std::this_thread::sleep_for(5ms);
        return shared->health.kernel_dropped_datagrams.load() > 0;
    });
    // Copied while the mapping still exists. The value must stay below the flood size because the
    // buffer keeps the datagrams that arrive before it is full.
    const std::uint64_t dropped = shared->health.kernel_dropped_datagrams.load();
    reap();
    EXPECT_TRUE(counted);
    EXPECT_GT(dropped, 0U);
    EXPECT_LT(dropped, static_cast<std::uint64_t>(kFlood));
    // Placement new built the object in the mapping, so its destructor is called by hand, and
    // before the memory is unmapped.
    shared->~Shared();
    ::munmap(memory, sizeof(Shared));
}

TEST(TcpReader, PeerThatClosesIsCountedAndReconnected) {
    Fd listener = bound_socket(SOCK_STREAM);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    const std::uint16_t port = bound_port(listener.fd);
    ReaderRun run;
    run.start([port](ReaderContext& c, const std::atomic<bool>& s) {
        tcp_reader_loop("127.0.0.1", port, c, s);
    });
    {
        // The peer lives only in this block; closing it at the end is what the reader sees as the
        // other side hanging up.
        Fd peer(::accept(listener.fd, nullptr, nullptr));
        ASSERT_GE(peer.fd, 0);
        ASSERT_TRUE(eventually([&] { return run.health().connected.load(); }));
        ::send(peer.fd, "$GPHDT,1,T\r\n", 12, 0);
        EXPECT_EQ(run.next_bytes(), "$GPHDT,1,T\r\n");
    }
    // The count rises when a connection ends, not when the next one is made: it reaches 1 here,
    // before the second connection is accepted.
    ASSERT_TRUE(eventually([&] { return run.health().reconnects.load() == 1; }));
    EXPECT_EQ(run.health().last_error_copy(), "connection closed by the other side");
    // Reconnects 500 ms later; being up clears the error.
    Fd again(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(again.fd, 0);
    ASSERT_TRUE(eventually([&] { return run.health().connected.load(); }));
    EXPECT_EQ(run.health().last_error_copy(), "");
    run.finish();
    EXPECT_EQ(run.health().reconnects.load(), 2U); // the stop closes an open connection too
    EXPECT_FALSE(run.health().connected.load());
}

TEST(TcpReader, ResolveAndConnectFailures) {
    std::uint16_t closed_port = 0;
    {
        // The probe never listens and is closed before the reader starts, so a connection to its
        // port is refused.
        Fd probe = bound_socket(SOCK_STREAM);
        closed_port = bound_port(probe.fd);
    }
    struct Case {
        std::string host;
        std::string expected_prefix;
    };
    // The .invalid ending is reserved and never resolves. Only the start of each message is
    // compared because the system supplies the rest.
    for (const Case& c :
         {Case{"nonexistent.invalid", "cannot resolve nonexistent.invalid: "},
          Case{"127.0.0.1", "cannot connect to 127.0.0.1:" + std::to_string(closed_port)}}) {
        ReaderRun run;
        // Holding the case by reference works because the run is declared inside the loop body and
        // joins its thread before the case goes away.
        run.start([&c, closed_port](ReaderContext& ctx, const std::atomic<bool>& s) {
            tcp_reader_loop(c.host, closed_port, ctx, s);
        });
        ASSERT_TRUE(eventually([&] { return !run.health().last_error_copy().empty(); }));
        EXPECT_TRUE(run.health().last_error_copy().starts_with(c.expected_prefix))
            << run.health().last_error_copy();
        EXPECT_LT(run.finish(), 1000ms);
        // Only a connection that was up can count as lost, so failed attempts leave this at zero.
        EXPECT_EQ(run.health().reconnects.load(), 0U);
    }
}

// A port that yields the scripted reads, then keeps timing out.
class ScriptedPort final : public SerialPort {
  public:
    // The two lists run in step: entry i of the data belongs to entry i of the reads, so reads
    // that carry nothing still need an empty string.
    explicit ScriptedPort(std::vector<IoRead> reads, std::vector<std::string> data)
        : reads_(std::move(reads)), data_(std::move(data)) {}
    IoRead read(std::span<char> buffer, unsigned) override {
        // The short sleep keeps the loop from spinning once the script is used up, while it still
        // returns often enough to notice the stop.
        if (next_ >= reads_.size()) {
            std::this_thread::sleep_for(5ms);
            return {IoRead::Kind::TimedOut, 0, {}};
        }
        IoRead r = reads_[next_];
        // A scripted byte count above zero only says that there is data; the real length replaces
        // it. The entry {Data, 1} with "$GPHDT,1,T\n" thus reports 11 bytes.
        if (r.kind == IoRead::Kind::Data && r.bytes > 0) {
            const std::string& d = data_[next_];
            std::copy(d.begin(), d.end(), buffer.begin());
            r.bytes = d.size();
        }
        ++next_;
        return r;
    }

  private:
    std::vector<IoRead> reads_;
    std::vector<std::string> data_;
    std::size_t next_ = 0;
};

TEST(SerialReader, OpenFailureThenReadFailureAndReopen) {
    std::atomic<int> opens{0};
    const SerialOpener opener = [&](const std::string&,
                                    std::uint32_t baud) -> Result<std::unique_ptr<SerialPort>> {
        EXPECT_EQ(baud, 9600U);
        // Only the first opening fails. Each later one gets a fresh port that plays the same
        // script from its beginning.
        if (opens++ == 0) {
            return fail("No such file or directory");
        }
        using K = IoRead::Kind;
        // An empty read and an interrupted one come before the failure to show that neither ends
        // the connection; the error recorded below must be the one from the fourth read.
        return std::make_unique<ScriptedPort>(
            std::vector<IoRead>{{K::Data, 1, {}},
                                {K::Data, 0, {}},
                                {K::Interrupted, 0, {}},
                                {K::Failed, 0, "Input/output error"}},
            std::vector<std::string>{"$GPHDT,1,T\n", "", "", ""});
    };
    ReaderRun run;
    run.start([&](ReaderContext& c, const std::atomic<bool>& s) {
        serial_reader_loop("COM9", 9600, c, s, opener);
    });
    ASSERT_TRUE(eventually([&] { return !run.health().last_error_copy().empty(); }));
    EXPECT_EQ(run.health().last_error_copy(), "cannot open COM9: No such file or directory");
    EXPECT_EQ(run.health().reconnects.load(), 0U);
    EXPECT_EQ(run.next_bytes(), "$GPHDT,1,T\n"); // after the 2 s retry
    ASSERT_TRUE(eventually([&] { return run.health().reconnects.load() == 1; }));
    EXPECT_EQ(run.health().last_error_copy(), "read failed: Input/output error");
    // The three openings are the refused one, the port whose read failed and its replacement.
    ASSERT_TRUE(eventually([&] { return opens.load() == 3; })); // reopened 500 ms later
    run.finish();
    // The second port adds one more, whether its own scripted failure or the stop ends it first.
    EXPECT_EQ(run.health().reconnects.load(), 2U);
    EXPECT_FALSE(run.health().connected.load());
}

TEST(OpenSerialPort, ReadsAPseudoTerminalAndRefusesOtherFiles) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Both ends are held until the test is over, so the terminal stays alive while the port opens
    // it by name.
    Fd m(master);
    Fd s(slave);
    Result<std::unique_ptr<SerialPort>> port = open_serial_port(name, 4800);
    ASSERT_TRUE(port) << port.error().full_text();
    ASSERT_EQ(::write(master, "$GPHDT,1,T\r\n", 12), 12);
    std::vector<char> buffer(64);
    IoRead read{};
    // A data read of zero bytes means nothing has arrived yet and is tried again. Any other result
    // ends the wait, and the check after it accepts only data.
    ASSERT_TRUE(eventually([&] {
        read = (*port)->read(buffer, 200);
        return read.kind != IoRead::Kind::Data || read.bytes > 0;
    }));
    ASSERT_EQ(read.kind, IoRead::Kind::Data);
    // The comparison leaves out the line ending, which terminal settings can translate.
    EXPECT_EQ(std::string(buffer.data(), read.bytes).substr(0, 10), "$GPHDT,1,T");

    fixtures::TemporaryFolder tmp;
    ASSERT_TRUE(write_file_atomic(tmp / "plain.txt", std::string_view("x")));
    // /dev/null is a character device but no terminal, and the other is a plain file. Both open
    // without trouble as files, so the refusal has to come from a check of what was opened.
    for (const std::string& refused : {std::string("/dev/null"), (tmp / "plain.txt").string()}) {
        auto opened = open_serial_port(refused, 4800);
        ASSERT_FALSE(opened) << refused;
        EXPECT_EQ(opened.error().full_text(), "not a serial port");
    }
    EXPECT_FALSE(open_serial_port((tmp / "missing").string(), 4800));
}

} // namespace
} // namespace kestrune
