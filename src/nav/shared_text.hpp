#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// Immutable text whose copies share one counted block: the source label an observation
// carries, so that millions of observations from a few sources hold each label once and stay
// the size of a pointer, and the texts of a sentence kept whole.
namespace kestrune {

class SharedText {
  public:
    SharedText() = default; // the empty text
    SharedText(std::string_view text);
    SharedText(const char* text) : SharedText(std::string_view(text)) {}
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}

    SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
    SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;
    ~SharedText() { release(); }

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

std::ostream& operator<<(std::ostream& out, const SharedText& label);

} // namespace kestrune
