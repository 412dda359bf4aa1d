#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

// The path of received bytes from the reader threads of a live session to its consumer: a
// bounded many-sender channel whose send never waits, and the health figures of each source.
namespace kestrune {

inline constexpr std::size_t kLiveChannelChunks = 16384;
// A peer must not make the process hold more than this in queued chunks.
inline constexpr std::size_t kLiveChannelBytes = 64U << 20;

struct ReceivedChunk {
    std::string label; // the source's trimmed label
    std::string bytes; // exactly as received (a datagram possibly with a line feed added)
    double receive_time = 0.0;
};

class LiveChannel;

// One sender of the channel; the channel reports closed once every sender is gone.
class LiveSender {
  public:
    LiveSender() = default;
    explicit LiveSender(std::shared_ptr<LiveChannel> channel);
    LiveSender(const LiveSender& other);
    LiveSender(LiveSender&& other) noexcept;
    LiveSender& operator=(const LiveSender&) = delete;
    LiveSender& operator=(LiveSender&& other) noexcept;
    ~LiveSender();

    // Queues the chunk at once, or gives false when the channel is full or closed.
    bool try_send(ReceivedChunk chunk) const;
    void release();

  private:
    std::shared_ptr<LiveChannel> channel_;
};

struct ChannelClosed {};
struct ChannelTimedOut {};
using ChannelReceive = std::variant<ReceivedChunk, ChannelTimedOut, ChannelClosed>;

class LiveChannel {
  public:
    explicit LiveChannel(std::size_t max_chunks = kLiveChannelChunks,
                         std::size_t max_bytes = kLiveChannelBytes)
        : max_chunks_(max_chunks), max_bytes_(max_bytes) {}

    // The next chunk, waiting at most until the deadline; closed once the queue is empty and
    // every sender is gone.
    ChannelReceive receive_until(std::chrono::steady_clock::time_point deadline);
    std::optional<ReceivedChunk> try_receive();
    // Senders' offers are refused from now on.
    void close_receiver();

  private:
    friend class LiveSender;
    bool offer(ReceivedChunk&& chunk);
    void add_sender();
    void remove_sender();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ReceivedChunk> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t senders_ = 0;
    bool receiver_closed_ = false;
    std::size_t max_chunks_;
    std::size_t max_bytes_;
};

// One source's figures, written by its reader and read by the status.
struct SourceHealth {
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> dropped_chunks{0};
    std::atomic<std::uint64_t> reconnects{0};
    // Datagrams the system dropped because the socket's receive buffer was full.
    std::atomic<std::uint64_t> kernel_dropped_datagrams{0};
    // The first bind, connect or open has succeeded or failed.
    std::atomic<bool> first_attempt_done{false};

    std::string last_error_copy() const;
    void set_last_error(std::string text);

  private:
    mutable std::mutex mutex_; // guards last_error alone
    std::string last_error;
};

struct ReaderContext {
    std::string label; // trimmed
    LiveSender sender;
    std::shared_ptr<SourceHealth> health;
};

// Counts the bytes and offers the chunk; a chunk with no room is dropped and counted.
void push_live_chunk(const ReaderContext& context, std::string bytes);
// The source is down, for this reason.
void record_source_error(const ReaderContext& context, std::string text);
// The source is bound, connected or open.
void mark_source_up(const ReaderContext& context);
// Sleeps in 25 ms steps until the time has passed or the stop flag is raised; false when it
// ended on the flag.
bool wait_unless_stopped(std::chrono::milliseconds length, const std::atomic<bool>& stop);

} // namespace kestrune
