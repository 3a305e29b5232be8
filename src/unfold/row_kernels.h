// The loops that SAND II and MLEM share in their pass over the response matrix: the fold of
// rows of R with an iterate, four columns per instruction where the caller is compiled for
// AVX2, and the size of the row blocks and of the team of such a pass.
//
// Every sum is formed in an order fixed by this code (never by the compiler, the processor or
// the thread count): the project builds without contracted multiply-adds, so the same inputs
// give the same bits on every processor and any number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/containers.h"
#include "core/parallel.h"
#include "core/simd.h"

namespace qv::row_kernels {

using simd::load4;
using simd::v4d;

[[gnu::always_inline]] inline double combine(v4d lo, v4d hi) {
    return ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
}

// F_i = (R x)_i for rows [first, end) (zero-based). Each row is summed in eight interleaved
// partial sums (columns j, j + 8, j + 16, ... in the k-th), combined in a fixed order, so that
// the loop runs at the speed of memory instead of waiting on one chain of additions; four rows
// at a time for more independent chains (the rows a group of four leaves, one at a time). Every
// row is summed in the same order however many go together.
[[gnu::always_inline]] inline void fold_rows(const matrix_inf& R, int first, int end,
                                             const double* __restrict x, double* __restrict F) {
    const int n = R.spalten;
    const int whole = n - n % 8;
    int i = first;
    for (; i + 4 <= end; i += 4) {
        const double* __restrict r0 = R.matrix.row(i + 1);
        const double* __restrict r1 = R.matrix.row(i + 2);
        const double* __restrict r2 = R.matrix.row(i + 3);
        const double* __restrict r3 = R.matrix.row(i + 4);
        v4d p0 = {0, 0, 0, 0}, p1 = p0, q0 = p0, q1 = p0, u0 = p0, u1 = p0, w0 = p0, w1 = p0;
        for (int j = 0; j < whole; j += 8) {
            const v4d x0 = load4(x + j), x1 = load4(x + j + 4);
            p0 += load4(r0 + j) * x0;
            p1 += load4(r0 + j + 4) * x1;
            q0 += load4(r1 + j) * x0;
            q1 += load4(r1 + j + 4) * x1;
            u0 += load4(r2 + j) * x0;
            u1 += load4(r2 + j + 4) * x1;
            w0 += load4(r3 + j) * x0;
            w1 += load4(r3 + j + 4) * x1;
        }
        double s0 = combine(p0, p1), s1 = combine(q0, q1), s2 = combine(u0, u1),
               s3 = combine(w0, w1);
        for (int t = whole; t < n; ++t) s0 += r0[t] * x[t];
        for (int t = whole; t < n; ++t) s1 += r1[t] * x[t];
        for (int t = whole; t < n; ++t) s2 += r2[t] * x[t];
        for (int t = whole; t < n; ++t) s3 += r3[t] * x[t];
        F[i] = s0;
        F[i + 1] = s1;
        F[i + 2] = s2;
        F[i + 3] = s3;
    }
    for (; i < end; ++i) {
        const double* __restrict r = R.matrix.row(i + 1);
        v4d p0 = {0, 0, 0, 0}, p1 = p0;
        for (int j = 0; j < whole; j += 8) {
            p0 += load4(r + j) * load4(x + j);
            p1 += load4(r + j + 4) * load4(x + j + 4);
        }
        double sum = combine(p0, p1);
        for (int t = whole; t < n; ++t) sum += r[t] * x[t];
        F[i] = sum;
    }
}

// Rows per block of a pass over R: a function of the size alone, never of the thread count, so
// that the sums, combined in block order, are the same on any number of threads. About 64
// blocks, more than the threads of a team, so that a thread that lost its processor holds up
// little, and at least `minimum` rows (a multiple of 8), so that adding a block's partial sums
// stays a small part of its work; a multiple of eight rows.
inline int rows_per_block(int rows, int minimum = 8) {
    const int per = (rows + 63) / 64;
    return std::max(minimum, (per + 7) / 8 * 8);
}

// The multiply-adds of a pass (rows x columns x spectra) that each thread of its team must get
// at least: below it the wait at the end of the pass and the adding of the blocks' partial sums
// cost more than a helper saves (measured: at 256 channels, 65536 per spectrum, one thread is
// faster than any team).
inline constexpr long long pass_units_per_thread = 1LL << 17;

// A pass over the row blocks of R on the numerics team whose partial sums are added in block
// order, by whichever thread finds the next block done, so that the sums do not depend on the
// team; the only wait of the team is the end of the pass. On one thread the same blocks and
// additions in the same order, one buffer, without the team's bookkeeping.
class ordered_block_pass {
public:
    explicit ordered_block_pass(int blocks)
        : blocks_(blocks), ended_(new std::atomic<int>[blocks]) {
        for (int b = 0; b < blocks_; ++b) ended_[b].store(0, std::memory_order_relaxed);
    }

    // compute(block, p) writes the partial sums of row block `block` into p (per_block
    // doubles); add(p) adds a block's partial sums to the pass's result.
    template <class Compute, class Add>
    void run(int team, std::size_t per_block, Compute&& compute, Add&& add) {
        team = std::min(team, blocks_);
        const std::size_t buffers = team > 1 ? std::size_t(blocks_) : 1;
        if (partial_.size() < buffers * per_block) partial_.resize(buffers * per_block);
        if (team <= 1) {
            for (int block = 0; block < blocks_; ++block) {
                compute(block, partial_.data());
                add(static_cast<const double*>(partial_.data()));
            }
            return;
        }
        const auto buffer = [&](int block) {
            return partial_.data() + std::size_t(block) * per_block;
        };
        // The blocks that have ended, in block order from the next one not yet added; the
        // caller holds add_mutex_.
        const auto add_ended = [&] {
            while (next_block_ < blocks_ &&
                   ended_[next_block_].load(std::memory_order_acquire) == pass_number_) {
                add(static_cast<const double*>(buffer(next_block_)));
                ++next_block_;
            }
        };
        ++pass_number_;
        next_block_ = 0;
        numerics_steps plan;
        plan.steps = 1;
        plan.chunk_count = blocks_;
        plan.serial = [this](int, int& first, int& end) {
            first = 0;
            end = blocks_;
            return true;
        };
        plan.work = [&](int, int block) {
            compute(block, buffer(block));
            ended_[block].store(pass_number_, std::memory_order_release);
            std::unique_lock<std::mutex> lock(add_mutex_, std::try_to_lock);
            if (lock.owns_lock()) add_ended();
        };
        run_numerics_steps(team, plan);
        const std::lock_guard<std::mutex> lock(add_mutex_);
        add_ended();
    }

private:
    const int blocks_;
    std::unique_ptr<std::atomic<int>[]> ended_; // per block: the pass in which it ended
    std::vector<double> partial_;               // the partial sums of the row blocks
    int pass_number_ = 0;
    int next_block_ = 0; // the next block whose partial sums are to be added
    std::mutex add_mutex_;
};

} // namespace qv::row_kernels
