/*
 * Runs the receiving side of live sources: each loop serves one source, opens it, passes its bytes
 * on as chunks and starts over after a failure, until the stop flag is set. Reads wait about 200
 * ms at most, because the flag is looked at only between them. The outcome of a read is brought
 * into one form, and its kind decides whether the loop delivers, reads again or reopens. Datagrams
 * are handed on with a closing line end, while TCP and serial chunks end wherever the read did.
 */
#include "nav/nmea_live/source_readers.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

using std::chrono::milliseconds;

std::string errno_text(int err) {
    return std::system_category().message(err);
}

class Socket {
  public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

void set_read_timeout(int fd, milliseconds timeout) {
    // 200 ms becomes 0 s and 200000 us. A time of zero would mean waiting without end, and the
    // loops would not get to look at their stop flag.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// `err` must be the errno taken right after the call; it counts only when `n` is negative. Zero
// bytes are Data here, and each loop decides what they mean to it.
IoRead read_outcome(ssize_t n, int err) {
    if (n >= 0) {
        return {IoRead::Kind::Data, static_cast<std::size_t>(n), {}};
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
        // A receive time-out of SO_RCVTIMEO reports itself as "would block".
        return {IoRead::Kind::TimedOut, 0, {}};
    }
    if (err == EINTR) {
        return {IoRead::Kind::Interrupted, 0, {}};
    }
    if (err == ETIMEDOUT) {
        return {IoRead::Kind::TimedOut, 0, {}};
    }
    return {IoRead::Kind::Failed, 0, errno_text(err)};
}

bool is_transient(IoRead::Kind kind) {
    return kind == IoRead::Kind::WouldBlock || kind == IoRead::Kind::TimedOut ||
           kind == IoRead::Kind::Interrupted;
}

// Connects within the time limit; false on any failure.
bool connect_within(int fd, const addrinfo& address, milliseconds limit) {
    // Non-blocking mode makes connect return at once, so that the wait can be bounded. The old
    // flags come back at the end because the readers rely on blocking reads with a time-out.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // In both cases the attempt goes on in the background, so it is waited for and connect is
        // not called again.
        if (errno != EINPROGRESS && errno != EINTR) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // Worked out anew on each round, so that signals do not stretch the limit: a signal
            // 1200 ms into 3000 leaves 1800.
            const auto left = std::chrono::duration_cast<milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return false;
            }
            break;
        }
        // A socket becomes writable when the attempt has failed as well; SO_ERROR tells which it
        // was.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            return false;
        }
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// The first address of the host that accepts a connection, or an invalid socket.
Socket connect_first(const addrinfo* list) {
    // The time limit holds for each address: three that do not answer take 9 s.
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        Socket socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (socket.valid() && connect_within(socket.fd(), *a, milliseconds(3000))) {
            // A Socket cannot be copied or moved, so the descriptor is handed to a new one.
            return Socket(socket.release());
        }
    }
    return Socket();
}

// Asks for a large receive buffer, so that a reader held up for a moment by a busy machine
// loses nothing of a fast feed; past the system's limit only a privileged process
// may go, and others keep what the system allows.
void enlarge_receive_buffer(int fd) {
    const int wanted = kUdpReceiveBufferBytes;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    int got = 0;
    socklen_t len = sizeof got;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0 && got < wanted) {
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted);
    }
    // Makes the system attach its drop count to received datagrams, which receive_datagram looks
    // for.
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

// One datagram; `drops` takes the socket's count of datagrams the system dropped, when the
// datagram carries it.
ssize_t receive_datagram(int fd, std::vector<char>& buffer, std::optional<std::uint32_t>& drops,
                         int& err) {
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, 0);
    // Saved before another call can change it; after a success the value has no meaning.
    err = errno;
    if (n < 0) {
        return n;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            std::uint32_t count = 0;
            std::memcpy(&count, CMSG_DATA(c), sizeof count);
            drops = count;
        }
    }
    return n;
}

struct ListenAddress {
    int family = AF_INET;
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// A numeric IPv4 or IPv6 address with the port; nothing for any other text.
std::optional<ListenAddress> listen_address(const std::string& address, std::uint16_t port) {
    ListenAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    // inet_pton gives 1 only for a valid numeric address, so a host name fits neither family and
    // ends in nullopt; no name is looked up.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.length = sizeof(sockaddr_in);
        return out;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.family = AF_INET6;
        out.length = sizeof(sockaddr_in6);
        return out;
    }
    return std::nullopt;
}

std::string chunk_of(const std::vector<char>& buffer, std::size_t n) {
    return std::string(buffer.data(), n);
}

} // namespace

void udp_reader_loop(std::uint16_t port, const std::string& address, ReaderContext& context,
                     const std::atomic<bool>& stop) {
    // Larger than the 16-bit length field of UDP allows, so no datagram is cut short.
    std::vector<char> buffer(65536);
    const std::optional<ListenAddress> listen = listen_address(address, port);
    const std::string where = address == "0.0.0.0" ? std::to_string(port)
                              : address.find(':') != std::string::npos
                                  ? "[" + address + "]:" + std::to_string(port)
                                  : address + ":" + std::to_string(port);
    while (!stop.load()) {
        Socket socket(listen ? ::socket(listen->family, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1);
        if (!listen || !socket.valid() ||
            ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&listen->storage),
                   listen->length) != 0) {
            // The errno of whichever of the two calls failed. For an address that did not parse no
            // call was made, so EINVAL stands in, and the attempt repeats every 2 s until the
            // stop.
            const int err = listen ? errno : EINVAL;
            record_source_error(context, "cannot listen on UDP " + where + ": " + errno_text(err));
            socket.close();
            wait_unless_stopped(milliseconds(2000), stop);
            continue;
        }
        set_read_timeout(socket.fd(), milliseconds(200));
        enlarge_receive_buffer(socket.fd());
        mark_source_up(context);
        std::uint32_t drops_seen = 0; // the socket's own count, which starts at 0 and wraps
        while (!stop.load()) {
            std::optional<std::uint32_t> drops;
            int err = 0;
            const ssize_t n = receive_datagram(socket.fd(), buffer, drops, err);
            if (drops && *drops != drops_seen) {
                // Unsigned subtraction survives the wrap: 4294967290 seen before and 4 now give 10
                // new drops. The socket's count is cumulative, so adding it as it is would count
                // old drops again.
                context.health->kernel_dropped_datagrams.fetch_add(
                    static_cast<std::uint32_t>(*drops - drops_seen));
                drops_seen = *drops;
            }
            const IoRead read = read_outcome(n, err);
            if (read.kind == IoRead::Kind::Failed) {
                record_source_error(context, "receive failed: " + read.error);
                break;
            }
            if (read.kind != IoRead::Kind::Data) {
                continue;
            }
            std::string bytes = chunk_of(buffer, read.bytes);
            // Without this the end of one datagram could run into the start of the next. The test
            // for empty comes first because back() needs a byte.
            if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') {
                bytes += '\n'; // a datagram ends its last line
            }
            push_live_chunk(context, std::move(bytes));
        }
    }
    context.health->connected.store(false);
}

void tcp_reader_loop(const std::string& host, std::uint16_t port, ReaderContext& context,
                     const std::atomic<bool>& stop) {
    std::vector<char> buffer(8192);
    // Failed attempts wait 500, 1000, 2000, 4000 and then 5000 ms; a connection that came about
    // sets the wait back to 500.
    milliseconds retry(500);
    const std::string port_text = std::to_string(port);
    while (!stop.load()) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        // The name is resolved on each attempt, so that a changed address can be picked up.
        const int resolved = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &list);
        if (resolved != 0) {
            const std::string text =
                resolved == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(resolved));
            record_source_error(context, "cannot resolve " + host + ": " + text);
        } else {
            Socket socket = connect_first(list);
            ::freeaddrinfo(list);
            if (!socket.valid()) {
                record_source_error(context, "cannot connect to " + host + ":" + port_text);
            } else {
                set_read_timeout(socket.fd(), milliseconds(200));
                const int on = 1;
                (void)::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                mark_source_up(context);
                while (!stop.load()) {
                    const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
                    const IoRead read = read_outcome(n, errno);
                    // On a stream zero bytes mean that the other side has closed, unlike a serial
                    // port, where they mean a quiet line.
                    if (read.kind == IoRead::Kind::Data && read.bytes == 0) {
                        record_source_error(context, "connection closed by the other side");
                        break;
                    }
                    if (read.kind == IoRead::Kind::Data) {
                        // A stream has no message borders: a chunk may end in mid-line, so no line
                        // feed is added as for a datagram.
                        push_live_chunk(context, chunk_of(buffer, read.bytes));
                    } else if (!is_transient(read.kind)) {
                        record_source_error(context, "read failed: " + read.error);
                        break;
                    }
                }
                (void)::shutdown(socket.fd(), SHUT_RDWR);
                context.health->reconnects.fetch_add(1);
                socket.close();
                retry = milliseconds(500);
            }
        }
        context.health->connected.store(false);
        wait_unless_stopped(retry, stop);
        retry = std::min(retry * 2, milliseconds(5000));
    }
}

void serial_reader_loop(const std::string& port_name, std::uint32_t baud, ReaderContext& context,
                        const std::atomic<bool>& stop, const SerialOpener& opener) {
    std::vector<char> buffer(4096);
    while (!stop.load()) {
        Result<std::unique_ptr<SerialPort>> port = opener(port_name, baud);
        if (!port) {
            record_source_error(context,
                                "cannot open " + port_name + ": " + port.error().full_text());
            wait_unless_stopped(milliseconds(2000), stop);
            continue;
        }
        mark_source_up(context);
        while (!stop.load()) {
            const IoRead read = (*port)->read(buffer, 200);
            if (read.kind == IoRead::Kind::Data && read.bytes == 0) {
                // Nothing came. The short sleep keeps the loop from spinning on a port that
                // returns at once without data.
                std::this_thread::sleep_for(milliseconds(10));
            } else if (read.kind == IoRead::Kind::Data) {
                push_live_chunk(context, chunk_of(buffer, read.bytes));
            } else if (read.kind != IoRead::Kind::TimedOut &&
                       read.kind != IoRead::Kind::Interrupted) {
                // A serial port that would block was opened wrongly: treat it as a failure.
                record_source_error(context, "read failed: " + read.error);
                break;
            }
        }
        // Closes the port before the wait, so that the next open does not meet the one still held.
        port->reset();
        context.health->connected.store(false);
        context.health->reconnects.fetch_add(1);
        wait_unless_stopped(milliseconds(500), stop);
    }
    context.health->connected.store(false);
}

} // namespace kestrune
