/*
 * Keeps one reference per owner of a shared text block: a non-empty text allocates a block that
 * starts at one, copies add to it, and the owner that takes the count to zero deletes it.
 */
#include "nav/shared_text.hpp"

#include <ostream>
#include <utility>

namespace kestrune {

SharedText::SharedText(std::string_view text) {
    if (!text.empty()) {
        block_ = new Block{};
        block_->text.assign(text);
    }
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    Block* const incoming = other.block_; // read first: `other` may be this label
    // Retained before the release, so self-assignment cannot drop the last reference.
    other.retain();
    release();
    block_ = incoming;
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    if (this != &other) {
        release();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

void SharedText::release() noexcept {
    if (block_ != nullptr && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete block_;
    }
    block_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const SharedText& label) {
    return out << label.view();
}

} // namespace kestrune
