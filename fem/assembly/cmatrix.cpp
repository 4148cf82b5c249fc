// The run matrix's hooks and its block-diagonal inverse.
#include "fem/assembly/cmatrix.h"

#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "numeric/dense/dmatrix.h"

namespace fem {

matrix_owner::~matrix_owner() = default;

// The returned 0 is only a placeholder handle: progress_step and progress_begin ignore theirs,
// since an owner has a single progress box.
int cmatrix::progress_start(const char* label, int count) {
    if (owner) owner->progress_start(label ? label : "", count);
    return 0;
}

void cmatrix::progress_step(int, int i) {
    if (owner) owner->progress_set(i);
}

void cmatrix::progress_begin(int) {
    if (owner) owner->progress_idle();
}

void cmatrix::plot_residual(double value) {
    if (owner) owner->plot_residual(value);
}

void cmatrix::poll() {
    if (owner) owner->poll();
}

// The test is strict: code 105 itself lets the solve go on, 106 ends it.
bool cmatrix::stop_requested() { return owner && owner->stop_code() > solver_stop_code; }

// Entries of this matrix outside the diagonal blocks are dropped, so P couples no two blocks. The
// block sizes must not add up to more than n.
void cmatrix::diag_bip(SparseMx& P, const dvector& tail, const bvector& sizes, int nblocks, bool root) {
    QV_TRACE("cmatrix::diag_bip");
    const int n = rows;
    dmatrixwork& scratch = dmatrix::workspace();
    dmatrix B;
    P.resize(n, -1);
    const int h = progress_start("Build Preconditioner", n);
    int first = 0;
    for (int k = 1; k <= nblocks && k <= sizes.count(); ++k) {
        const int s = sizes[k];
        if (s == 0) continue;
        if (k % 256 == 0) progress_step(h, k);
        if (first + s > n) SparseMx::block_size_error(s, first, n);
        if (B.rows() != s || B.cols() != s) B.Resize(s, s, 0);
        B.fill(0.0);
        for (int r = 1; r <= s; ++r) {
            const ldvector& row = this->row(first + r);
            const int* keys = row.keys();
            const double* vals = row.values();
            for (int p = 1; p <= row.count(); ++p)
                if (keys[p] > first && keys[p] <= first + s) B(r, keys[p] - first) = vals[p];
        }
        // Both routines overwrite B with their result, so B is zeroed and filled again for each
        // block.
        if (root) {
            dmatrix::inverse_root(B, B, 1, scratch);
        } else if (!dmatrix::gaussj_invert(B, scratch)) {
            // The log line and the idle progress box must come before singular_block, which raises
            // the error.
            if (FILE* f = current_context()->log_stream) {
                std::fprintf(f, "SINGULAR DIAGONAL AT BLOCK ROW %d (%d-%d)!\n", k, first + 1, first + s);
                std::fflush(f);
            }
            progress_begin(h);
            singular_block(k);
        }
        // Each row of P stores its whole block width, zeros included, with columns ascending.
        for (int r = 1; r <= s; ++r) {
            ldvector& row = P.row(first + r);
            row.resize(0, s);
            for (int c = 1; c <= s; ++c) row.append(first + c, B(r, c));
        }
        // With sizes 3, 0, 2 the blocks take rows 1-3 and 4-5, and first ends at 5.
        first += s;
    }
    // Rows past the blocks: with first = 5, row 6 reads tail[1]. A tail of 4 gives 0.25, or 0.5
    // with root; a row beyond the tail's end counts as 0 and gets 1.
    for (int i = first + 1; i <= n; ++i) {
        const double t = i - first <= tail.count() ? tail[i - first] : 0.0;
        ldvector& row = P.row(i);
        row.resize(0, 1);
        row.append(i, t == 0 ? 1.0 : root ? 1.0 / std::sqrt(t) : 1.0 / t);
    }
    progress_begin(h);
}

}  // namespace fem
