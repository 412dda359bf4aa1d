/*
 * Stores 16-bit samples either in a list's own allocation or in a slice of a shared block.
 * SampleArena cuts consecutive slices from one block and falls back to separate lists when a
 * request does not fit. A set block_ marks a slice: it keeps the block alive and tells release()
 * not to free data_. Growth beyond the capacity goes through replace_storage, which moves the
 * values out of the block.
 */
#include "model/sample_list.hpp"

#include "model/parallel.hpp"

#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <utility>

namespace kestrune {
namespace {

// Below this a block is an ordinary allocation: huge pages would only waste room.
constexpr std::size_t kMappedBlockBytes = 4U << 20;

} // namespace

SampleBlock::SampleBlock(std::size_t count) : size_(count) {
    const std::size_t bytes = count * sizeof(std::uint16_t);
    // The limit of 4 MiB is reached at 2,097,152 samples.
    if (bytes >= kMappedBlockBytes) {
        void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        if (map != MAP_FAILED) {
            data_ = static_cast<std::uint16_t*>(map);
            mapped_ = true;
            advise_huge_pages(map, bytes);
            return;
        }
    }
    // Also the way out when mmap fails; mapped_ stays false, so the destructor picks the matching
    // operator delete.
    data_ = static_cast<std::uint16_t*>(::operator new(bytes == 0 ? 1 : bytes));
}

SampleBlock::~SampleBlock() {
    if (mapped_) {
        ::munmap(data_, size_ * sizeof(std::uint16_t));
    } else {
        ::operator delete(data_);
    }
}

SampleList& SampleList::operator=(const SampleList& other) {
    if (this != &other) {
        assign(other.begin(), other.end());
    }
    return *this;
}

SampleList& SampleList::operator=(SampleList&& other) noexcept {
    if (this != &other) {
        // Must come before steal, which overwrites the pointer without freeing what it held.
        release();
        steal(other);
    }
    return *this;
}

SampleList& SampleList::operator=(std::initializer_list<value_type> values) {
    assign(values.begin(), values.end());
    return *this;
}

SampleList SampleList::slice(std::shared_ptr<SampleBlock> block, size_type offset,
                             size_type count) {
    // The offset is checked first so the subtraction cannot wrap. With 100 samples and offset 90,
    // a count of 20 exceeds the 10 left and throws.
    if (block == nullptr || offset > block->size() || count > block->size() - offset) {
        throw std::out_of_range("sample slice outside its block");
    }
    SampleList list;
    list.data_ = block->data() + offset;
    list.size_ = count;
    // Capacity ends with the slice, so growing moves the values away instead of running into the
    // next list's samples.
    list.capacity_ = count;
    list.block_ = std::move(block);
    return list;
}

void SampleList::reserve(size_type count) {
    if (count > capacity_) {
        replace_storage(count, size_);
    }
}

void SampleList::resize(size_type count, value_type value) {
    if (count > capacity_) {
        // At least doubles, so repeated small growth copies rarely: from capacity 100, asking for
        // 101 gives 200.
        replace_storage(std::max(count, capacity_ * 2), size_);
    }
    if (count > size_) {
        std::fill(data_ + size_, data_ + count, value);
    }
    size_ = count;
}

void SampleList::push_back(value_type value) {
    if (size_ == capacity_) {
        replace_storage(capacity_ == 0 ? 8 : capacity_ * 2, size_);
    }
    data_[size_++] = value;
}

void SampleList::assign(size_type count, value_type value) {
    if (count > capacity_) {
        replace_storage(count, 0);
    }
    std::fill(data_, data_ + count, value);
    size_ = count;
}

void SampleList::swap(SampleList& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    block_.swap(other.block_);
}

// Allocates before releasing, so a failed allocation leaves the list as it was. Callers pass a
// count above the capacity, hence room for all kept values.
void SampleList::replace_storage(size_type count, size_type keep) {
    auto* fresh = count == 0 ? nullptr : std::allocator<value_type>{}.allocate(count);
    const size_type kept = std::min(keep, size_);
    std::copy(data_, data_ + kept, fresh);
    release();
    data_ = fresh;
    size_ = kept;
    capacity_ = count;
}

void SampleList::release() noexcept {
    if (block_ != nullptr) {
        block_.reset();
    } else if (data_ != nullptr) {
        // The capacity must equal the count once allocated, as deallocate requires.
        std::allocator<value_type>{}.deallocate(data_, capacity_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

// Expects this list to hold no storage; the other one is left empty and usable.
void SampleList::steal(SampleList& other) noexcept {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    block_ = std::move(other.block_);
}

// A request that does not fit leaves used_ alone: with 10 samples left, 20 get their own zeroed
// storage and a later 10 still fit the block.
SampleList SampleArena::take(std::size_t count) {
    if (block_ == nullptr || used_ > block_->size() || count > block_->size() - used_) {
        return SampleList(count);
    }
    SampleList list = SampleList::slice(block_, used_, count);
    used_ += count;
    return list;
}

} // namespace kestrune
