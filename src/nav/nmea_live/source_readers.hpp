#pragma once

#include "model/error.hpp"
#include "nav/nmea_live/live_channel.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

// The readers of live sources: each receives bytes from a UDP port, a TCP peer or a serial
// port, hands them on as chunks, keeps its source's health figures, and retries every failure
// until the stop flag is raised.
namespace kestrune {

// The receive buffer a UDP reader asks for, some forty times the system's usual default.
inline constexpr int kUdpReceiveBufferBytes = 8 << 20;

class LiveSourceReader {
  public:
    virtual ~LiveSourceReader() = default;
    // Returns only once the stop flag is seen raised.
    virtual void run(ReaderContext& context, const std::atomic<bool>& stop) = 0;
};

// The outcome of one read from a port or socket.
struct IoRead {
    enum class Kind : std::uint8_t { Data, WouldBlock, TimedOut, Interrupted, Failed };
    Kind kind = Kind::Data;
    std::size_t bytes = 0; // with Data; 0 for an end of stream or an empty serial read
    std::string error;     // with Failed: the system's text
};

// An open serial port; closed when destroyed.
class SerialPort {
  public:
    virtual ~SerialPort() = default;
    virtual IoRead read(std::span<char> buffer, unsigned timeout_ms) = 0;
};

// Opens a port by name at the baud rate with 8N1, no flow control; the error is the serial
// library's text.
using SerialOpener =
    std::function<Result<std::unique_ptr<SerialPort>>(const std::string& name, std::uint32_t baud)>;

// The serial library's opener. Only terminal devices are opened.
Result<std::unique_ptr<SerialPort>> open_serial_port(const std::string& name, std::uint32_t baud);

// Listens on the port at a numeric IPv4 or IPv6 address ("0.0.0.0": every IPv4 interface).
void udp_reader_loop(std::uint16_t port, const std::string& address, ReaderContext& context,
                     const std::atomic<bool>& stop);
void tcp_reader_loop(const std::string& host, std::uint16_t port, ReaderContext& context,
                     const std::atomic<bool>& stop);
void serial_reader_loop(const std::string& port_name, std::uint32_t baud, ReaderContext& context,
                        const std::atomic<bool>& stop, const SerialOpener& opener);

class UdpReader final : public LiveSourceReader {
  public:
    explicit UdpReader(std::uint16_t port, std::string address = "0.0.0.0")
        : port_(port), address_(std::move(address)) {}
    void run(ReaderContext& context, const std::atomic<bool>& stop) override {
        udp_reader_loop(port_, address_, context, stop);
    }

  private:
    std::uint16_t port_;
    std::string address_;
};

class TcpReader final : public LiveSourceReader {
  public:
    TcpReader(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
    void run(ReaderContext& context, const std::atomic<bool>& stop) override {
        tcp_reader_loop(host_, port_, context, stop);
    }

  private:
    std::string host_;
    std::uint16_t port_;
};

class SerialReader final : public LiveSourceReader {
  public:
    SerialReader(std::string port_name, std::uint32_t baud, SerialOpener opener = open_serial_port)
        : port_name_(std::move(port_name)), baud_(baud), opener_(std::move(opener)) {}
    void run(ReaderContext& context, const std::atomic<bool>& stop) override {
        serial_reader_loop(port_name_, baud_, context, stop, opener_);
    }

  private:
    std::string port_name_;
    std::uint32_t baud_;
    SerialOpener opener_;
};

} // namespace kestrune
