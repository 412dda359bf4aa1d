#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ranges>
#include <span>

// Floor 1, the model: the storage of a ping's samples.
namespace kestrune {

// One stretch of memory that a reader fills with the samples of many pings at once, so that a
// recording of a hundred thousand pings costs one allocation instead of one per ping. Large
// blocks ask for 2 MiB pages: first touches of small pages cost more than the widening of the
// samples that fill them.
class SampleBlock {
  public:
    // Room for `count` samples, not yet written.
    explicit SampleBlock(std::size_t count);
    ~SampleBlock();
    SampleBlock(const SampleBlock&) = delete;
    SampleBlock& operator=(const SampleBlock&) = delete;

    std::uint16_t* data() { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::uint16_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

class SampleList;

template <class R>
concept OtherSampleRange = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                           std::same_as<std::ranges::range_value_t<R>, std::uint16_t> &&
                           !std::same_as<std::remove_cvref_t<R>, SampleList>;

// The samples of one ping: a list of 16-bit values that behaves as a vector of its own. Its
// values lie either in storage of its own or in a slice of a block that a reader filled for
// many pings; either way no other list sees them. A copy always has storage of its own, and a
// slice moves its values to storage of its own before it grows.
class SampleList {
  public:
    using value_type = std::uint16_t;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;
    using pointer = value_type*;
    using const_pointer = const value_type*;
    using iterator = value_type*;
    using const_iterator = const value_type*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    SampleList() noexcept = default;
    explicit SampleList(size_type count) { resize(count); }
    SampleList(size_type count, value_type value) { assign(count, value); }
    SampleList(std::initializer_list<value_type> values) { assign(values.begin(), values.end()); }
    template <std::input_iterator It> SampleList(It first, It last) { assign(first, last); }
    // A copy of other 16-bit values that lie side by side (a vector of them, for one).
    template <class R>
        requires OtherSampleRange<R>
    explicit SampleList(const R& values) {
        assign(std::ranges::begin(values), std::ranges::end(values));
    }

    SampleList(const SampleList& other) : SampleList(other.begin(), other.end()) {}
    SampleList(SampleList&& other) noexcept { steal(other); }
    SampleList& operator=(const SampleList& other);
    SampleList& operator=(SampleList&& other) noexcept;
    SampleList& operator=(std::initializer_list<value_type> values);
    template <class R>
        requires OtherSampleRange<R>
    SampleList& operator=(const R& values) {
        assign(std::ranges::begin(values), std::ranges::end(values));
        return *this;
    }
    ~SampleList() { release(); }

    // `count` samples of `block` from `offset` on, as the values of a new list; the slice
    // must lie inside the block and belong to no other list.
    static SampleList slice(std::shared_ptr<SampleBlock> block, size_type offset,
                            size_type count);
    // True when the values lie in a shared block.
    bool in_block() const { return block_ != nullptr; }

    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_type capacity() const { return capacity_; }
    value_type* data() { return data_; }
    const value_type* data() const { return data_; }

    reference operator[](size_type i) { return data_[i]; }
    const_reference operator[](size_type i) const { return data_[i]; }
    reference front() { return data_[0]; }
    const_reference front() const { return data_[0]; }
    reference back() { return data_[size_ - 1]; }
    const_reference back() const { return data_[size_ - 1]; }

    iterator begin() { return data_; }
    iterator end() { return data_ + size_; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    void reserve(size_type count);
    // New samples are 0 (or `value`); a slice that shrinks stays in its block.
    void resize(size_type count) { resize(count, 0); }
    void resize(size_type count, value_type value);
    void clear() { size_ = 0; }
    void push_back(value_type value);
    void emplace_back(value_type value) { push_back(value); }

    void assign(size_type count, value_type value);
    template <std::input_iterator It> void assign(It first, It last) {
        if constexpr (std::forward_iterator<It>) {
            const auto count = static_cast<size_type>(std::distance(first, last));
            if (count > capacity_) {
                replace_storage(count, 0);
            }
            size_ = static_cast<size_type>(std::copy(first, last, data_) - data_);
        } else {
            clear();
            for (; first != last; ++first) {
                push_back(static_cast<value_type>(*first));
            }
        }
    }
    void assign(std::initializer_list<value_type> values) { assign(values.begin(), values.end()); }

    void swap(SampleList& other) noexcept;
    friend void swap(SampleList& a, SampleList& b) noexcept { a.swap(b); }

    template <std::ranges::contiguous_range R>
        requires std::same_as<std::ranges::range_value_t<R>, value_type>
    friend bool operator==(const SampleList& a, const R& b) {
        return std::ranges::equal(a, b);
    }

  private:
    // Storage of its own for `count` samples, the first `keep` values carried over.
    void replace_storage(size_type count, size_type keep);
    void release() noexcept;
    void steal(SampleList& other) noexcept;

    value_type* data_ = nullptr;
    size_type size_ = 0;
    size_type capacity_ = 0;
    std::shared_ptr<SampleBlock> block_; // set when the values lie in a block
};

// Hands out the sample lists of a read: the next slices of a block sized for the whole read,
// so that its pings cost one allocation instead of one each; once the block is full, or
// without one, lists with storage of their own.
class SampleArena {
  public:
    SampleArena() = default;
    SampleArena(std::shared_ptr<SampleBlock> block, std::size_t offset)
        : block_(std::move(block)), used_(offset) {}

    // A list of `count` samples whose values the caller writes.
    SampleList take(std::size_t count);

  private:
    std::shared_ptr<SampleBlock> block_;
    std::size_t used_ = 0;
};

} // namespace kestrune
