/*
 * Opens serial ports for reading and hands them out behind one interface, whichever of two ways
 * was used. A name is first checked to be a character device; then libserialport opens it, and
 * only a port the library cannot look up is opened through termios instead. Both ways ask for 8
 * data bits, no parity and one stop bit, and both report a quiet line as a successful read of zero
 * bytes. Once opened, the descriptor or library port soon belongs to an object, so that the error
 * returns after that close it.
 */
#include "nav/nmea_live/serial_port.hpp"

#include "nav/nmea_live/source_readers.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <libserialport.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace kestrune {
namespace {

std::string errno_text(int err) {
    return std::system_category().message(err);
}

// The text of SP_ERR_FAIL comes from errno, in a buffer the library allocates: ask for it before
// another system call changes errno, and copy it before the buffer is freed.
std::string library_error(sp_return code) {
    if (code == SP_ERR_FAIL) {
        char* message = sp_last_error_message();
        std::string text = message != nullptr ? message : "serial port failure";
        sp_free_error_message(message);
        return text;
    }
    if (code == SP_ERR_SUPP) {
        return "not supported by this port";
    }
    if (code == SP_ERR_MEM) {
        return "out of memory";
    }
    return "invalid argument";
}

// A bare name such as "ttyUSB0" names a device of /dev.
std::string device_path(const std::string& name) {
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

struct PortCloser {
    void operator()(sp_port* port) const {
        sp_close(port);
        sp_free_port(port);
    }
};

class LibSerialPort final : public SerialPort {
  public:
    explicit LibSerialPort(sp_port* port) : port_(port) {}
    IoRead read(std::span<char> buffer, unsigned timeout_ms) override {
        // Returns as soon as at least one byte is there, with as many as fit; 0 means the time ran
        // out. A time-out of 0 would wait without end.
        const int n = sp_blocking_read_next(port_.get(), buffer.data(), buffer.size(), timeout_ms);
        if (n >= 0) {
            return {IoRead::Kind::Data, static_cast<std::size_t>(n), {}};
        }
        // The library reports a signal as a general failure; only errno tells it apart, so it is
        // looked at before anything else runs.
        if (n == SP_ERR_FAIL && errno == EINTR) {
            return {IoRead::Kind::Interrupted, 0, {}};
        }
        return {IoRead::Kind::Failed, 0, library_error(static_cast<sp_return>(n))};
    }

  private:
    std::unique_ptr<sp_port, PortCloser> port_;
};

// A terminal that the serial library does not describe (a pseudo-terminal, an adapter its
// enumeration misses), read through termios directly.
class TerminalPort final : public SerialPort {
  public:
    explicit TerminalPort(int fd) : fd_(fd) {}
    TerminalPort(const TerminalPort&) = delete;
    TerminalPort& operator=(const TerminalPort&) = delete;
    ~TerminalPort() override { ::close(fd_); }
    IoRead read(std::span<char> buffer, unsigned timeout_ms) override {
        pollfd p{fd_, POLLIN, 0};
        // The descriptor is non-blocking, so the waiting is done here and not in the read.
        const int ready = ::poll(&p, 1, static_cast<int>(timeout_ms));
        if (ready < 0) {
            return errno == EINTR ? IoRead{IoRead::Kind::Interrupted, 0, {}}
                                  : IoRead{IoRead::Kind::Failed, 0, errno_text(errno)};
        }
        if (ready == 0) {
            return {IoRead::Kind::Data, 0, {}};
        }
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) {
            return {IoRead::Kind::Data, static_cast<std::size_t>(n), {}};
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return {IoRead::Kind::Data, 0, {}};
        }
        if (errno == EINTR) {
            return {IoRead::Kind::Interrupted, 0, {}};
        }
        return {IoRead::Kind::Failed, 0, errno_text(errno)};
    }

  private:
    int fd_;
};

// termios takes speed codes, not numbers, so the rate must match an entry exactly: 4800 gives
// B4800, 5000 gives nothing.
std::optional<speed_t> termios_speed(std::uint32_t baud) {
    static constexpr std::pair<std::uint32_t, speed_t> kSpeeds[] = {
        {300, B300},       {600, B600},       {1200, B1200},    {2400, B2400},   {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},  {57600, B57600}, {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto& [rate, speed] : kSpeeds) {
        if (rate == baud) {
            return speed;
        }
    }
    return std::nullopt;
}

Result<std::unique_ptr<SerialPort>> open_terminal(const std::string& path, std::uint32_t baud) {
    // O_NOCTTY keeps the device from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier signal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno_text(errno));
    }
    auto port = std::make_unique<TerminalPort>(fd);
    if (::isatty(fd) == 0) {
        return fail("not a serial port");
    }
    const std::optional<speed_t> speed = termios_speed(baud);
    if (!speed) {
        return fail("unsupported baud rate " + std::to_string(baud));
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return fail(errno_text(errno));
    }
    ::cfmakeraw(&tio);
    // CSIZE is a mask of several bits and must be cleared before CS8 is set. CLOCAL ignores the
    // modem lines, CREAD turns the receiver on.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return fail(errno_text(errno));
    }
    return std::unique_ptr<SerialPort>(std::move(port));
}

struct ConfigFree {
    void operator()(sp_port_config* config) const { sp_free_config(config); }
};

} // namespace

Result<std::unique_ptr<SerialPort>> open_serial_port(const std::string& name, std::uint32_t baud) {
    const std::string path = device_path(name);
    // Only terminal devices: a request must not make the program open other files.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail(errno_text(errno));
    }
    if (!S_ISCHR(info.st_mode)) {
        return fail("not a serial port");
    }
    sp_port* raw = nullptr;
    if (sp_get_port_by_name(path.c_str(), &raw) != SP_OK) {
        return open_terminal(path, baud);
    }
    if (const sp_return opened = sp_open(raw, SP_MODE_READ); opened != SP_OK) {
        std::string text = library_error(opened);
        // Nothing owns the port yet and it did not open: it is freed by hand and not closed.
        sp_free_port(raw);
        return fail(std::move(text));
    }
    std::unique_ptr<SerialPort> port = std::make_unique<LibSerialPort>(raw);
    int fd = -1;
    // The check above lets any character device through, /dev/null too; isatty narrows it to
    // terminals.
    if (sp_get_port_handle(raw, &fd) != SP_OK || fd < 0 || ::isatty(fd) == 0) {
        return fail("not a serial port");
    }
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);

    sp_port_config* made = nullptr;
    if (const sp_return got = sp_new_config(&made); got != SP_OK) {
        return fail(library_error(got));
    }
    const std::unique_ptr<sp_port_config, ConfigFree> config(made);
    // DTR and RTS stay as the system has them.
    const int rate = static_cast<int>(std::min<std::uint32_t>(baud, 0x7fffffff));
    // The first error is carried through: later steps run only while `step` is SP_OK. Nothing
    // reaches the port before sp_set_config at the end. The rate was cut to the largest int, as
    // 4294967295 would turn negative in the cast.
    sp_return step = sp_set_config_baudrate(made, rate);
    step = step == SP_OK ? sp_set_config_bits(made, 8) : step;
    step = step == SP_OK ? sp_set_config_parity(made, SP_PARITY_NONE) : step;
    step = step == SP_OK ? sp_set_config_stopbits(made, 1) : step;
    step = step == SP_OK ? sp_set_config_cts(made, SP_CTS_IGNORE) : step;
    step = step == SP_OK ? sp_set_config_dsr(made, SP_DSR_IGNORE) : step;
    step = step == SP_OK ? sp_set_config_xon_xoff(made, SP_XONXOFF_DISABLED) : step;
    step = step == SP_OK ? sp_set_config(raw, made) : step;
    if (step != SP_OK) {
        return fail(library_error(step));
    }
    return port;
}

std::vector<std::string> available_serial_ports() {
    sp_port** list = nullptr;
    std::vector<std::string> names;
    if (sp_list_ports(&list) != SP_OK) {
        return names;
    }
    for (sp_port** p = list; *p != nullptr; ++p) {
        // The name belongs to the list and is copied before the list is freed.
        if (const char* name = sp_get_port_name(*p); name != nullptr) {
            names.emplace_back(name);
        }
    }
    sp_free_port_list(list);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kestrune
