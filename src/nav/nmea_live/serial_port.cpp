#include "nav/nmea_live/serial_port.hpp"

#include "nav/nmea_live/source_readers.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <libserialport.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kestrune {
namespace {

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
        const int n = sp_blocking_read_next(port_.get(), buffer.data(), buffer.size(), timeout_ms);
        if (n >= 0) {
            return {IoRead::Kind::Data, static_cast<std::size_t>(n), {}};
        }
        if (n == SP_ERR_FAIL && errno == EINTR) {
            return {IoRead::Kind::Interrupted, 0, {}};
        }
        return {IoRead::Kind::Failed, 0, library_error(static_cast<sp_return>(n))};
    }

  private:
    std::unique_ptr<sp_port, PortCloser> port_;
};

struct ConfigFree {
    void operator()(sp_port_config* config) const { sp_free_config(config); }
};

} // namespace

Result<std::unique_ptr<SerialPort>> open_serial_port(const std::string& name, std::uint32_t baud) {
    const std::string path = device_path(name);
    // Only terminal devices: a request must not make the program open other files.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail(std::system_category().message(errno));
    }
    if (!S_ISCHR(info.st_mode)) {
        return fail("not a serial port");
    }
    sp_port* raw = nullptr;
    if (const sp_return got = sp_get_port_by_name(path.c_str(), &raw); got != SP_OK) {
        return fail(library_error(got));
    }
    if (const sp_return opened = sp_open(raw, SP_MODE_READ); opened != SP_OK) {
        std::string text = library_error(opened);
        sp_free_port(raw);
        return fail(std::move(text));
    }
    std::unique_ptr<SerialPort> port = std::make_unique<LibSerialPort>(raw);
    int fd = -1;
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
        if (const char* name = sp_get_port_name(*p); name != nullptr) {
            names.emplace_back(name);
        }
    }
    sp_free_port_list(list);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kestrune
