#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// The source label an observation carries: immutable text whose copies share one counted
// block, so that millions of observations from a few sources hold each label once and stay
// the size of a pointer.
namespace kestrune {

class SourceLabel {
  public:
    SourceLabel() = default; // the empty label
    SourceLabel(std::string_view text);
    SourceLabel(const char* text) : SourceLabel(std::string_view(text)) {}
    SourceLabel(const std::string& text) : SourceLabel(std::string_view(text)) {}

    SourceLabel(const SourceLabel& other) noexcept : block_(other.block_) { retain(); }
    SourceLabel(SourceLabel&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SourceLabel& operator=(const SourceLabel& other) noexcept;
    SourceLabel& operator=(SourceLabel&& other) noexcept;
    ~SourceLabel() { release(); }

    std::string_view view() const noexcept {
        return block_ == nullptr ? std::string_view() : std::string_view(block_->text);
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    bool operator==(std::string_view other) const noexcept { return view() == other; }

  private:
    struct Block {
        std::atomic<std::uint32_t> references{1};
        std::string text;
    };

    void retain() const noexcept {
        if (block_ != nullptr) {
            block_->references.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release() noexcept;

    Block* block_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SourceLabel& label);

} // namespace kestrune
