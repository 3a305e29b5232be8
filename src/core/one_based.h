// One-based owning arrays. A vector over nl..nh is one heap block; a matrix over rows nrl..nrh and
// columns ncl..nch is one contiguous row-major block, element (i, j) at offset
// (i - nrl) * ncols + (j - ncl). operator[] takes the one-based index; in debug builds every
// index is checked. No pointer is ever displaced before the block.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace qv {

namespace detail {

struct free_block {
    void operator()(void* p) const noexcept { ::operator delete(p); }
};

// Makes bytes [p, p + bytes) zero. The whole pages inside a large block are handed back to the
// system instead of being written, and come back as zero pages when first touched: a matrix
// that is filled at once is written once, and one that is never written (a placeholder) takes
// no memory.
void zero_block(void* p, std::size_t bytes);

// Asks the system to back a large block with huge pages, where it can: fewer page faults when
// the block is first written, fewer TLB misses when it is walked.
void advise_large_block(void* p, std::size_t bytes);

// A zeroed block of count elements from the global operator new; throws std::bad_alloc when
// it cannot be had.
template <class T>
std::unique_ptr<T[], free_block> zeroed_block(std::size_t count) {
    static_assert(std::is_trivial_v<T>, "the blocks hold numbers, for which all-zero bits are 0");
    void* p = ::operator new(count * sizeof(T));
    advise_large_block(p, count * sizeof(T));
    zero_block(p, count * sizeof(T));
    return std::unique_ptr<T[], free_block>(static_cast<T*>(p));
}

// A block whose elements the caller writes at once, all of them, before anything reads them
// (a loader): no zeroing.
template <class T>
std::unique_ptr<T[], free_block> unfilled_block(std::size_t count) {
    static_assert(std::is_trivial_v<T>, "the blocks hold numbers");
    void* p = ::operator new(count * sizeof(T));
    advise_large_block(p, count * sizeof(T));
    return std::unique_ptr<T[], free_block>(static_cast<T*>(p));
}

} // namespace detail

// Selects the constructor of a matrix whose every element the caller writes before reading.
struct unfilled_t {};
inline constexpr unfilled_t unfilled{};

template <class T>
class one_based_vector {
public:
    one_based_vector() = default;
    // Allocates nh - nl + 1 zeroed elements; throws std::bad_alloc when that is not possible.
    one_based_vector(int nl, int nh) : nl_(nl), nh_(nh) {
        const std::ptrdiff_t n = std::ptrdiff_t(nh) - nl + 1;
        if (n <= 0) {
            nh_ = nl_ - 1;
            return;
        }
        block_ = detail::zeroed_block<T>(static_cast<std::size_t>(n));
    }

    T& operator[](int i) {
        assert(block_ && i >= nl_ && i <= nh_);
        return block_[static_cast<std::size_t>(i - nl_)];
    }
    const T& operator[](int i) const {
        assert(block_ && i >= nl_ && i <= nh_);
        return block_[static_cast<std::size_t>(i - nl_)];
    }

    explicit operator bool() const { return block_ != nullptr; }
    int low() const { return nl_; }
    int high() const { return nh_; }
    std::size_t size() const { return block_ ? std::size_t(nh_ - nl_ + 1) : 0; }
    // The block: data()[k] is element low() + k.
    T* data() { return block_.get(); }
    const T* data() const { return block_.get(); }
    void reset() {
        block_.reset();
        nh_ = nl_ - 1;
    }

private:
    std::unique_ptr<T[], detail::free_block> block_;
    int nl_ = 1;
    int nh_ = 0;
};

// A row of a one-based matrix, indexed by the one-based column.
template <class T>
class one_based_row {
public:
    one_based_row(T* first, int ncl, [[maybe_unused]] int nch) : first_(first), ncl_(ncl) {
#ifndef NDEBUG
        nch_ = nch;
#endif
    }
    T& operator[](int j) const {
        assert(j >= ncl_ && j <= nch_);
        return first_[j - ncl_];
    }

private:
    T* first_;
    int ncl_;
#ifndef NDEBUG
    int nch_ = 0;
#endif
};

template <class T>
class one_based_matrix {
public:
    one_based_matrix() = default;
    // Allocates the zeroed element block; throws std::bad_alloc when that is not possible
    // (also when the element count does not fit the address space).
    one_based_matrix(int nrl, int nrh, int ncl, int nch)
        : one_based_matrix(nrl, nrh, ncl, nch, unfilled) {
        if (block_) detail::zero_block(block_.get(), element_count() * sizeof(T));
    }
    // The same without zeroing: the elements are undefined until written.
    one_based_matrix(int nrl, int nrh, int ncl, int nch, unfilled_t)
        : nrl_(nrl), nrh_(nrh), ncl_(ncl), nch_(nch) {
        const std::ptrdiff_t rows = std::ptrdiff_t(nrh) - nrl + 1;
        const std::ptrdiff_t cols = std::ptrdiff_t(nch) - ncl + 1;
        if (rows <= 0 || cols <= 0) {
            nrh_ = nrl_ - 1;
            nch_ = ncl_ - 1;
            return;
        }
        if (std::size_t(rows) > SIZE_MAX / sizeof(T) / std::size_t(cols)) throw std::bad_alloc();
        ncols_ = static_cast<std::size_t>(cols);
        block_ = detail::unfilled_block<T>(static_cast<std::size_t>(rows) * ncols_);
    }

    one_based_row<T> operator[](int i) {
        assert(block_ && i >= nrl_ && i <= nrh_);
        return one_based_row<T>(row(i), ncl_, nch_);
    }
    one_based_row<const T> operator[](int i) const {
        assert(block_ && i >= nrl_ && i <= nrh_);
        return one_based_row<const T>(row(i), ncl_, nch_);
    }

    // The first element (column ncl) of row i; the row's elements follow contiguously.
    T* row(int i) { return block_.get() + std::size_t(i - nrl_) * ncols_; }
    const T* row(int i) const { return block_.get() + std::size_t(i - nrl_) * ncols_; }

    explicit operator bool() const { return block_ != nullptr; }
    int row_low() const { return nrl_; }
    int row_high() const { return nrh_; }
    int col_low() const { return ncl_; }
    int col_high() const { return nch_; }
    std::size_t columns() const { return ncols_; }
    std::size_t element_count() const { return block_ ? std::size_t(nrh_ - nrl_ + 1) * ncols_ : 0; }
    // The element block, starting at element (nrl, ncl).
    T* data() { return block_.get(); }
    const T* data() const { return block_.get(); }
    void reset() {
        block_.reset();
        ncols_ = 0;
    }

private:
    std::unique_ptr<T[], detail::free_block> block_;
    int nrl_ = 1;
    int nrh_ = 0;
    int ncl_ = 1;
    int nch_ = 0;
    std::size_t ncols_ = 0;
};

} // namespace qv
