/*
 * Carries received chunks from reader threads to a consumer through a queue bounded in chunks and
 * bytes, and records the condition of each source. A LiveSender with a channel holds one count in
 * senders_: constructing or copying adds one, moving hands it over, release takes it away. The
 * receiver hears of the close when that count is zero and the queue is empty. Sending does not
 * wait for room; push_live_chunk drops a refused chunk and counts it.
 */
#include "nav/nmea_live/live_channel.hpp"

#include "nav/nmea_live/session_file.hpp"

#include <thread>

namespace kestrune {

LiveSender::LiveSender(std::shared_ptr<LiveChannel> channel) : channel_(std::move(channel)) {
    if (channel_) {
        channel_->add_sender();
    }
}

// Delegates so that the copy is counted; otherwise the count could reach zero while a sender is
// still in use.
LiveSender::LiveSender(const LiveSender& other) : LiveSender(other.channel_) {}

// The count moves with the pointer, and the emptied source has nothing to release.
LiveSender::LiveSender(LiveSender&& other) noexcept : channel_(std::move(other.channel_)) {}

LiveSender& LiveSender::operator=(LiveSender&& other) noexcept {
    if (this != &other) {
        // The old channel must lose its count before the pointer is replaced. Without the
        // self-check this would drop the sender's own channel.
        release();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

LiveSender::~LiveSender() {
    release();
}

void LiveSender::release() {
    if (channel_) {
        channel_->remove_sender();
        channel_.reset();
    }
}

bool LiveSender::try_send(ReceivedChunk chunk) const {
    return channel_ && channel_->offer(std::move(chunk));
}

void LiveChannel::add_sender() {
    const std::lock_guard lock(mutex_);
    ++senders_;
}

void LiveChannel::remove_sender() {
    {
        const std::lock_guard lock(mutex_);
        --senders_;
    }
    // Lets a receiver waiting on an empty queue learn at once that the last sender has gone, not
    // at its deadline.
    ready_.notify_all();
}

bool LiveChannel::offer(ReceivedChunk&& chunk) {
    {
        const std::lock_guard lock(mutex_);
        // queued_bytes_ never exceeds max_bytes_, so the subtraction cannot wrap. With 100 bytes
        // allowed and 70 queued, a chunk of 30 fits and one of 31 is refused.
        if (receiver_closed_ || queue_.size() >= max_chunks_ ||
            chunk.bytes.size() > max_bytes_ - queued_bytes_) {
            return false;
        }
        queued_bytes_ += chunk.bytes.size();
        queue_.push_back(std::move(chunk));
    }
    ready_.notify_one();
    return true;
}

ChannelReceive LiveChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || senders_ == 0; });
    // Checked before senders_, so chunks left by departed senders are still delivered.
    if (!queue_.empty()) {
        ReceivedChunk chunk = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= chunk.bytes.size();
        return chunk;
    }
    if (senders_ == 0) {
        return ChannelClosed{};
    }
    return ChannelTimedOut{};
}

std::optional<ReceivedChunk> LiveChannel::try_receive() {
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        return std::nullopt;
    }
    ReceivedChunk chunk = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= chunk.bytes.size();
    return chunk;
}

void LiveChannel::close_receiver() {
    const std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
}

std::string SourceHealth::last_error_copy() const {
    const std::lock_guard lock(mutex_);
    return last_error;
}

void SourceHealth::set_last_error(std::string text) {
    const std::lock_guard lock(mutex_);
    last_error = std::move(text);
}

void push_live_chunk(const ReaderContext& context, std::string bytes) {
    // Must come before bytes is moved into the chunk. Dropped chunks are therefore included.
    context.health->bytes.fetch_add(bytes.size(), std::memory_order_relaxed);
    ReceivedChunk chunk{context.label, std::move(bytes), unix_now_seconds()};
    if (!context.sender.try_send(std::move(chunk))) {
        context.health->dropped_chunks.fetch_add(1, std::memory_order_relaxed);
    }
}

void record_source_error(const ReaderContext& context, std::string text) {
    context.health->connected.store(false);
    context.health->set_last_error(std::move(text));
    // Stored last, so a thread that sees it true also sees the outcome stored above.
    context.health->first_attempt_done.store(true);
}

void mark_source_up(const ReaderContext& context) {
    context.health->connected.store(true);
    context.health->set_last_error({});
    context.health->first_attempt_done.store(true);
}

bool wait_unless_stopped(std::chrono::milliseconds length, const std::atomic<bool>& stop) {
    constexpr auto kStep = std::chrono::milliseconds(25);
    const auto deadline = std::chrono::steady_clock::now() + length;
    while (true) {
        if (stop.load()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return true;
        }
        // The last step is cut to the time left: 60 ms is slept as about 25, 25 and 10.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kStep, deadline - now));
    }
}

} // namespace kestrune
