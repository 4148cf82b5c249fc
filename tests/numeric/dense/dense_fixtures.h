// Test helper: dense matrices with known properties.
#pragma once

#include "numeric/dense/dmatrix.h"

// The Hilbert matrix of order n.
inline dmatrix hilbert(int n) {
    dmatrix h(n, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) h(i, j) = 1.0 / (i + j - 1);
    return h;
}

// A fixed pseudo-random n x n matrix with entries in [-0.5, 0.5).
inline dmatrix pseudo_random(int n, unsigned seed) {
    dmatrix a(n, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            seed = seed * 1103515245u + 12345u;
            a(i, j) = double((seed >> 16) % 1000) / 1000.0 - 0.5;
        }
    return a;
}

// A fixed, well-conditioned, unsymmetric matrix (diagonally dominant).
inline dmatrix dominant(int n) {
    dmatrix a = pseudo_random(n, 12345);
    for (int i = 1; i <= n; ++i) a(i, i) += n;
    return a;
}

// A fixed symmetric positive definite matrix G G^T + I.
inline dmatrix spd(int n, unsigned seed) {
    dmatrix g = pseudo_random(n, seed), a;
    dmatrix::mul_nt(a, g, g);
    for (int i = 1; i <= n; ++i) a(i, i) += 1;
    return a;
}

// The tridiagonal matrix with 2 on the diagonal and -1 beside it, whose
// eigenvalues are 2 - 2 cos(k pi / (n + 1)).
inline dmatrix laplace(int n) {
    dmatrix a(n, n);
    for (int i = 1; i <= n; ++i) {
        a(i, i) = 2;
        if (i > 1) a(i, i - 1) = -1;
        if (i < n) a(i, i + 1) = -1;
    }
    return a;
}
