// The QZ algorithm: Hessenberg-triangular reduction, the QZ iteration, the
// eigenvalue extraction of the 1x1 and 2x2 blocks, and the eigenvector back
// substitution, step for step as Moler and Stewart published them.  The
// tolerance epsb of the iteration is kept in B(n, 1) for the later steps.
#include "numeric/dense/qz.h"

#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

// A zero b counts as positive. The reflections give r the sign of their leading element this way,
// so that u1 + r adds two values of like sign and loses no digits to cancellation.
inline double sign(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

// The Householder reflection of two (or three) elements in the
// u/v form of the published routines: after it, t = x + u2 y (+ u3 z) and
// x += t v1, y += t v2 (z += t v3).
struct house2 {
    double v1, v2, u2;
    // Builds the reflection that takes (a1, a2) to (-r s, 0). The two must not both be zero, since
    // s divides them. For (3, 4): s = 7, r = 5/7, v1 = -1.6, v2 = -0.8 and u2 = 0.5; apply then
    // gives t = 5 and turns the pair into (-5, 0).
    house2(double a1, double a2) {
        const double s = std::fabs(a1) + std::fabs(a2);
        const double u1 = a1 / s;
        double w2 = a2 / s;
        const double r = sign(std::sqrt(u1 * u1 + w2 * w2), u1);
        v1 = -(u1 + r) / r;
        v2 = -w2 / r;
        u2 = v2 / v1;
    }
    // The second argument is the one that gets zeroed, so callers choose the order: rows go in as
    // (upper, lower), columns as (right, left) to clear an entry left of the diagonal. t is taken
    // before either element changes.
    void apply(double& x, double& y) const {
        const double t = x + u2 * y;
        x += t * v1;
        y += t * v2;
    }
};

// The three-element form used by the double-shift sweep. The caller passes s, the sum of the three
// magnitudes, because it has already computed it to rule out zero; the scale cancels in the ratios
// kept here.
struct house3 {
    double v1, v2, v3, u2, u3;
    house3(double a1, double a2, double a3, double s) {
        const double u1 = a1 / s;
        const double w2 = a2 / s, w3 = a3 / s;
        const double r = sign(std::sqrt(u1 * u1 + w2 * w2 + w3 * w3), u1);
        v1 = -(u1 + r) / r;
        v2 = -w2 / r;
        v3 = -w3 / r;
        u2 = v2 / v1;
        u3 = v3 / v1;
    }
    void apply(double& x, double& y, double& z) const {
        const double t = x + u2 * y + u3 * z;
        x += t * v1;
        y += t * v2;
        z += t * v3;
    }
};

// Works in two stages: reflections from the left make b upper triangular, then pairs of rotations
// make a upper Hessenberg while restoring b. Both matrices get every transformation, but z
// collects only those applied to columns, which are the ones the eigenvectors need.
void qzhes(int n, dmatrix& a, dmatrix& b, bool matz, dmatrix& z) {
    if (matz) z.set_diag(0.0, 1.0);
    if (n <= 1) return;
    const int nm1 = n - 1;
    for (int l = 1; l <= nm1; ++l) {
        const int l1 = l + 1;
        double s = 0.0;
        for (int i = l1; i <= n; ++i) s += std::fabs(b(i, l));
        // Nothing below the diagonal means the column is already triangular. The diagonal joins
        // the sum only after this test.
        if (s == 0.0) continue;
        s += std::fabs(b(l, l));
        double r = 0.0;
        for (int i = l; i <= n; ++i) {
            b(i, l) /= s;
            r += b(i, l) * b(i, l);
        }
        r = sign(std::sqrt(r), b(l, l));
        // Column l now holds the reflection vector itself. Its squared length is 2 rho, so t = -(v
        // . x) / rho below is the usual factor -2 (v . x) / (v . v).
        b(l, l) += r;
        const double rho = r * b(l, l);
        for (int j = l1; j <= n; ++j) {
            double t = 0.0;
            for (int i = l; i <= n; ++i) t += b(i, l) * b(i, j);
            t = -t / rho;
            for (int i = l; i <= n; ++i) b(i, j) += t * b(i, l);
        }
        // The same reflection goes to every column of a, which is still full. It must come before
        // column l of b is cleared, because the vector is stored there.
        for (int j = 1; j <= n; ++j) {
            double t = 0.0;
            for (int i = l; i <= n; ++i) t += b(i, l) * a(i, j);
            t = -t / rho;
            for (int i = l; i <= n; ++i) a(i, j) += t * b(i, l);
        }
        // Undoes the scaling by s: a column (3, 4) has s = 7 and r = 5/7, which leaves -5 on the
        // diagonal.
        b(l, l) = -s * r;
        for (int i = l1; i <= n; ++i) b(i, l) = 0.0;
    }
    if (n == 2) return;
    for (int k = 1; k <= n - 2; ++k) {
        const int nk1 = nm1 - k;
        // Clears column k of a from the bottom up to row k + 2. For n = 4 and k = 1, l is 3 and
        // then 2, which removes a(4, 1) and then a(3, 1).
        for (int lb = 1; lb <= nk1; ++lb) {
            const int l = n - lb;
            const int l1 = l + 1;
            double s = std::fabs(a(l, k)) + std::fabs(a(l1, k));
            if (s == 0.0) continue;
            // Mixing rows l and l1 zeroes a(l1, k) but puts a nonzero into b(l1, l), which the
            // column step below has to remove.
            house2 h(a(l, k), a(l1, k));
            for (int j = k; j <= n; ++j) h.apply(a(l, j), a(l1, j));
            a(l1, k) = 0.0;
            for (int j = l; j <= n; ++j) h.apply(b(l, j), b(l1, j));
            s = std::fabs(b(l1, l1)) + std::fabs(b(l1, l));
            if (s == 0.0) continue;
            // The diagonal element comes first so that b(l1, l) is the one cleared. Only columns l
            // and l1 change, both to the right of k, so the zeros already made in a survive.
            house2 g(b(l1, l1), b(l1, l));
            for (int i = 1; i <= l1; ++i) g.apply(b(i, l1), b(i, l));
            b(l1, l) = 0.0;
            for (int i = 1; i <= n; ++i) g.apply(a(i, l1), a(i, l));
            if (matz)
                for (int i = 1; i <= n; ++i) g.apply(z(i, l1), z(i, l));
        }
    }
}

// Drives a to quasi-triangular form, with 1x1 and 2x2 diagonal blocks, while b stays upper
// triangular. ierr is 0 on success, otherwise the row en at which the iterations ran out.
void qzit(int n, dmatrix& a, dmatrix& b, double eps1, bool matz, dmatrix& z, int& ierr) {
    ierr = 0;
    double anorm = 0.0, bnorm = 0.0;
    for (int i = 1; i <= n; ++i) {
        // The norms are the largest row sums, taken over the Hessenberg part of a and the triangle
        // of b because the rest is zero.
        double ani = i != 1 ? std::fabs(a(i, i - 1)) : 0.0;
        double bni = 0.0;
        for (int j = i; j <= n; ++j) {
            ani += std::fabs(a(i, j));
            bni += std::fabs(b(i, j));
        }
        if (ani > anorm) anorm = ani;
        if (bni > bnorm) bnorm = bni;
    }
    // A zero matrix gets norm 1 so that its tolerance does not become zero.
    if (anorm == 0.0) anorm = 1.0;
    if (bnorm == 0.0) bnorm = 1.0;
    // A tolerance of zero or less selects the double machine epsilon.
    const double ep = eps1 > 0.0 ? eps1 : 2.220446049250313e-16;
    const double epsa = ep * anorm;
    const double epsb = ep * bnorm;

    // Columns up to enorn and rows from lor1 are updated. With vectors wanted they stay n and 1,
    // so the whole triangle remains valid; otherwise they shrink to the active block. itn is one
    // budget for the whole matrix, such as 120 sweeps for n = 4.
    int lor1 = 1, enorn = n, en = n, itn = 30 * n;
    int its = 0, na = 0, enm2 = 0, ish = 2, l = 0, lm1 = 0, ld = 0, l1 = 0;
    double a11 = 0, a21 = 0, a1 = 0, a2 = 0, a3 = 0, sh = 0, b11 = 0;
    double b22 = 0, b33 = 0, b44 = 0, a33 = 0, a34 = 0, a43 = 0, a44 = 0, b34 = 0;

    // The published routine's control flow, with its labels as states.
    enum { L60, L70, L90, L95, L100, L120, L140, L150, L155, L160, DONE, FAIL } st = L60;
    // L60 starts a block ending at row en, L70 and L90 split it where a subdiagonal is negligible,
    // L100 deals with a negligible diagonal of b, L120 chooses shifts, L140 to L155 form the
    // starting vector, and L160 sweeps and returns to L70.
    while (st != DONE && st != FAIL) {
        switch (st) {
        case L60:
            // A remaining block of order 1 or 2 needs no iteration; qzval solves it directly.
            if (en <= 2) {
                st = DONE;
                break;
            }
            if (!matz) enorn = en;
            its = 0;
            na = en - 1;
            enm2 = na - 1;
            st = L70;
            break;
        case L70: {
            // Searches upwards from row en for a negligible subdiagonal. Row 1 has none, so
            // reaching it means the block starts at the top, and L90, which would write to column
            // 0, is bypassed.
            ish = 2;
            bool found = false;
            for (int ll = 1; ll <= en; ++ll) {
                lm1 = en - ll;
                l = lm1 + 1;
                if (l == 1) {
                    st = L95;
                    found = true;
                    break;
                }
                if (std::fabs(a(l, lm1)) <= epsa) break;
            }
            if (!found) st = L90;
            break;
        }
        case L90:
            a(l, lm1) = 0.0;
            // Rows l..en hold at least three rows, so iteration goes on. With en = 6, l = 5 or 6
            // isolates a block of order 2 or 1 and en drops to 4 or 5.
            if (l < na) {
                st = L95;
                break;
            }
            en = lm1;  // a 1x1 or 2x2 block is isolated
            st = L60;
            break;
        case L95:
            ld = l;
            st = L100;
            break;
        case L100: {
            l1 = l + 1;
            b11 = b(l, l);
            // A negligible diagonal of b stands for an infinite eigenvalue. It is set to zero and
            // a row rotation removes a(l1, l), so row l splits off at the top and L90 continues
            // one row lower.
            if (std::fabs(b11) > epsb) {
                st = L120;
                break;
            }
            b(l, l) = 0.0;
            house2 h(a(l, l), a(l1, l));
            for (int j = l; j <= enorn; ++j) {
                h.apply(a(l, j), a(l1, j));
                h.apply(b(l, j), b(l1, j));
            }
            if (l != 1) a(l, lm1) = -a(l, lm1);
            lm1 = l;
            l = l1;
            st = L90;
            break;
        }
        case L120: {
            a11 = a(l, l) / b11;
            a21 = a(l1, l) / b11;
            // ish is already 1 when the search for a lower starting row comes back through L100;
            // the shift is then known and only a11 and a21 had to be recomputed.
            if (ish == 1) {
                st = L140;
                break;
            }
            if (itn == 0) {
                st = FAIL;
                break;
            }
            if (its == 10) {
                st = L155;
                break;
            }
            b22 = b(l1, l1);
            // The diagonals of b used as divisors are held at epsb or above in magnitude, so the
            // shifts stay finite.
            if (std::fabs(b22) < epsb) b22 = epsb;
            b33 = b(na, na);
            if (std::fabs(b33) < epsb) b33 = epsb;
            b44 = b(en, en);
            if (std::fabs(b44) < epsb) b44 = epsb;
            a33 = a(na, na) / b33;
            a34 = a(na, en) / b44;
            a43 = a(en, na) / b33;
            a44 = a(en, en) / b44;
            b34 = b(na, en) / b44;
            // The trailing 2x2 pencil has the roots -t + sqrt(r) and -t - sqrt(r). A negative r
            // means a complex pair, which is handled in real arithmetic by a double shift.
            const double t = 0.5 * (a43 * b34 - a33 - a44);
            double r = t * t + a34 * a43 - a33 * a44;
            if (r < 0.0) {
                st = L150;
                break;
            }
            // A single shift.
            ish = 1;
            r = std::sqrt(r);
            sh = -t + r;
            const double s = -t - r;
            // Takes the root nearer to a44. With b the identity and a trailing block (4 1; 2 3), t
            // = -3.5 and r = 2.25 give 5 and 2; 2 lies nearer to 3 and becomes the shift.
            if (std::fabs(s - a44) < std::fabs(sh - a44)) sh = s;
            st = L140;
            // Looks for a lower row at which the sweep may start because the neighbouring
            // subdiagonals are small enough together. A hit goes back to L100, since b(l, l) has
            // to be tested for the new row.
            for (int ll = ld; ll <= enm2; ++ll) {
                l = enm2 + ld - ll;
                if (l == ld) break;
                lm1 = l - 1;
                l1 = l + 1;
                double tt = a(l, l);
                if (std::fabs(b(l, l)) > epsb) tt -= sh * b(l, l);
                if (std::fabs(a(l, lm1)) <= std::fabs(tt / a(l1, l)) * epsa) {
                    st = L100;
                    break;
                }
            }
            break;
        }
        case L140:
            a1 = a11 - sh;
            a2 = a21;
            if (l != ld) a(l, lm1) = -a(l, lm1);
            st = L160;
            break;
        case L150: {
            // A double shift.
            const double a12 = a(l, l1) / b22;
            const double a22 = a(l1, l1) / b22;
            const double b12 = b(l, l1) / b22;
            // a1, a2 and a3 are the first column of the double-shift polynomial in a times the
            // inverse of b, divided through by a21. Only its direction matters to the reflection,
            // so the common factor does no harm.
            a1 = ((a33 - a11) * (a44 - a11) - a34 * a43 + a43 * b34 * a11) / a21 + a12 - a11 * b12;
            a2 = (a22 - a11) - a21 * b12 - (a33 - a11) - (a44 - a11) + a43 * b34;
            a3 = a(l1 + 1, l1) / b22;
            st = L160;
            break;
        }
        // Used once per block, when its reaches 10 without a split; the fixed vector breaks a
        // cycle that the ordinary shifts might stay in.
        case L155:
            // The exceptional shift.
            a1 = 0.0;
            a2 = 1.0;
            a3 = 1.1605;
            st = L160;
            break;
        // One sweep: the first reflection makes a bulge below the Hessenberg form, and each later
        // k moves it one row down until it leaves at row en. The state is set to L70 in advance,
        // so leaving the loop early also leads to the convergence test.
        case L160: {
            ++its;
            --itn;
            if (!matz) lor1 = ld;
            st = L70;
            for (int k = l; k <= na; ++k) {
                // Three rows take part only in a double-shift step before the last; a single shift
                // and the final step use two.
                const bool notlas = k != na && ish == 2;
                const int k1 = k + 1, k2 = k + 2;
                // The first step has no column to its left to clear, so km1 stays at l.
                const int km1 = k - 1 > l ? k - 1 : l;
                // Last row the column transformations can reach: with en = 6 and ish = 2 it is 5
                // for k = 2, and stays 6 for k = 4.
                const int ll = en < k1 + ish ? en : k1 + ish;
                if (!notlas) {
                    if (k != l) {
                        a1 = a(k, km1);
                        a2 = a(k1, km1);
                    }
                    if (std::fabs(a1) + std::fabs(a2) == 0.0) break;  // back to the convergence test
                    house2 h(a1, a2);
                    for (int j = km1; j <= enorn; ++j) {
                        h.apply(a(k, j), a(k1, j));
                        h.apply(b(k, j), b(k1, j));
                    }
                    if (k != l) a(k1, km1) = 0.0;
                } else {
                    if (k != l) {
                        a1 = a(k, km1);
                        a2 = a(k1, km1);
                        a3 = a(k2, km1);
                    }
                    double s = std::fabs(a1) + std::fabs(a2) + std::fabs(a3);
                    if (s == 0.0) continue;
                    house3 h(a1, a2, a3, s);
                    for (int j = km1; j <= enorn; ++j) {
                        h.apply(a(k, j), a(k1, j), a(k2, j));
                        h.apply(b(k, j), b(k1, j), b(k2, j));
                    }
                    if (k != l) {
                        a(k1, km1) = 0.0;
                        a(k2, km1) = 0.0;
                    }
                    // The row reflection filled b below its diagonal in rows k1 and k2. This
                    // column reflection clears row k2, and the two-element one further down clears
                    // b(k1, k).
                    s = std::fabs(b(k2, k2)) + std::fabs(b(k2, k1)) + std::fabs(b(k2, k));
                    if (s != 0.0) {
                        house3 g(b(k2, k2), b(k2, k1), b(k2, k), s);
                        for (int i = lor1; i <= ll; ++i) {
                            g.apply(a(i, k2), a(i, k1), a(i, k));
                            g.apply(b(i, k2), b(i, k1), b(i, k));
                        }
                        b(k2, k) = 0.0;
                        b(k2, k1) = 0.0;
                        if (matz)
                            for (int i = 1; i <= n; ++i) g.apply(z(i, k2), z(i, k1), z(i, k));
                    }
                }
                const double s = std::fabs(b(k1, k1)) + std::fabs(b(k1, k));
                if (s == 0.0) continue;
                house2 g(b(k1, k1), b(k1, k));
                for (int i = lor1; i <= ll; ++i) {
                    g.apply(a(i, k1), a(i, k));
                    g.apply(b(i, k1), b(i, k));
                }
                b(k1, k) = 0.0;
                if (matz)
                    for (int i = 1; i <= n; ++i) g.apply(z(i, k1), z(i, k));
            }
            break;
        }
        default: st = DONE; break;
        }
    }
    if (st == FAIL) ierr = en;
    // The lower triangle of b is zero by now, so this corner can carry the tolerance to qzval and
    // qzvec. For n = 1 it is the diagonal itself and must be left alone.
    if (n > 1) b(n, 1) = epsb;
}

// The complex rotation (c real, s = sr + i si) that zeroes the second of
// (a1 + i a1i, a2 + i a2i); c = 0 when the first is zero.
void complex_rotation(double a1, double a1i, double a2, double a2i, double& c, double& sr, double& si) {
    c = std::sqrt(a1 * a1 + a1i * a1i);
    if (c == 0.0) {
        sr = 1.0;
        si = 0.0;
        return;
    }
    // sr + i si is the conjugate of the first number times the second, over the modulus of the
    // first. For 3 and 4 this gives c = 3 and sr = 4, normalised to 0.6 and 0.8.
    sr = (a1 * a2 + a1i * a2i) / c;
    si = (a1 * a2i - a1i * a2) / c;
    const double r = std::sqrt(c * c + sr * sr + si * si);
    c /= r;
    sr /= r;
    si /= r;
}

// Reads the roots off the diagonal blocks from the bottom up, as (alfr + i alfi) / beta. The
// division is left undone, so an infinite root simply has beta = 0. isw = 2 marks that the next
// row belongs to a 2x2 block already handled.
void qzval(int n, dmatrix& a, dmatrix& b, dvector& alfr, dvector& alfi, dvector& beta, bool matz, dmatrix& z) {
    const double epsb = b(n, 1);
    int isw = 1;
    for (int nn = 1; nn <= n; ++nn) {
        const int en = n + 1 - nn;
        const int na = en - 1;
        if (isw == 2) {
            isw = 3 - isw;
            continue;
        }
        // An exact comparison is enough because qzit stores a true zero at each split. Testing en
        // == 1 first avoids reading column 0.
        if (en == 1 || a(en, na) == 0.0) {
            // A 1x1 block: one real root.
            alfr[en] = a(en, en);
            // The sign moves to alfr to keep beta nonnegative: 6 over -2 becomes -6 over 2.
            if (b(en, en) < 0.0) alfr[en] = -alfr[en];
            beta[en] = std::fabs(b(en, en));
            alfi[en] = 0.0;
            continue;
        }
        // A 2x2 block.
        double an = 0, bn = 0, a1 = 0, a2 = 0, e = 0, ei = 0, c = 0, d = 0;
        double a11 = 0, a12 = 0, a21 = 0, a22 = 0, b11 = 0, b12 = 0, b22 = 0;
        bool to455 = false, complex_roots = false;
        if (std::fabs(b(na, na)) <= epsb) {
            to455 = true;
        } else if (std::fabs(b(en, en)) <= epsb) {
            // With b(en, en) negligible, the column rotation only has to clear a(en, na). bn = 0
            // then tells the code below to leave out the row rotation.
            a1 = a(en, en);
            a2 = a(en, na);
            bn = 0.0;
        } else {
            an = std::fabs(a(na, na)) + std::fabs(a(na, en)) + std::fabs(a(en, na)) + std::fabs(a(en, en));
            bn = std::fabs(b(na, na)) + std::fabs(b(na, en)) + std::fabs(b(en, en));
            a11 = a(na, na) / an;
            a12 = a(na, en) / an;
            a21 = a(en, na) / an;
            a22 = a(en, en) / an;
            b11 = b(na, na) / bn;
            b12 = b(na, en) / bn;
            b22 = b(en, en) / bn;
            // Starts from the diagonal ratio of smaller magnitude and corrects it. For a = (4 1; 2
            // 3) and b the identity, an = 10 and bn = 2 give e = 0.6, c = 0.1 and d = 0.09, so the
            // root is 1.0, or 5 after multiplying by an / bn.
            e = a11 / b11;
            ei = a22 / b22;
            const double s = a21 / (b11 * b22);
            double t = (a22 - e * b22) / b22;
            if (std::fabs(e) > std::fabs(ei)) {
                e = ei;
                t = (a11 - e * b11) / b11;
            }
            c = 0.5 * (t - s * b12);
            d = c * c + s * (a12 - e * b12);
            if (d < 0.0) {
                complex_roots = true;
            } else {
                // Two real roots: zero both a(en,na) and b(en,na).
                e += c + sign(std::sqrt(d), c);
                a11 -= e * b11;
                a12 -= e * b12;
                a22 -= e * b22;
                // Both rows of a - e b give the same direction in exact arithmetic; the larger one
                // gives it with less rounding error.
                if (std::fabs(a11) + std::fabs(a12) < std::fabs(a21) + std::fabs(a22)) {
                    a1 = a22;
                    a2 = a21;
                } else {
                    a1 = a12;
                    a2 = a11;
                }
            }
        }
        if (!complex_roots) {
            if (!to455) {
                // The real z.
                house2 h(a1, a2);
                for (int i = 1; i <= en; ++i) {
                    h.apply(a(i, en), a(i, na));
                    h.apply(b(i, en), b(i, na));
                }
                if (matz)
                    for (int i = 1; i <= n; ++i) h.apply(z(i, en), z(i, na));
            }
            bool skip_q = false;
            if (!to455) {
                if (bn == 0.0) {
                    skip_q = true;
                } else if (an < std::fabs(e) * bn) {
                    to455 = true;
                } else {
                    a1 = b(na, na);
                    a2 = b(en, na);
                }
            }
            if (to455 && !skip_q) {
                a1 = a(na, na);
                a2 = a(en, na);
            }
            if (!skip_q && std::fabs(a1) + std::fabs(a2) != 0.0) {
                // The real q.
                house2 h(a1, a2);
                for (int j = na; j <= n; ++j) {
                    h.apply(a(na, j), a(en, j));
                    h.apply(b(na, j), b(en, j));
                }
            }
            // Stores exact zeros in place of the rounding left by the rotations.
            a(en, na) = 0.0;
            b(en, na) = 0.0;
            alfr[na] = a(na, na);
            alfr[en] = a(en, en);
            if (b(na, na) < 0.0) alfr[na] = -alfr[na];
            if (b(en, en) < 0.0) alfr[en] = -alfr[en];
            beta[na] = std::fabs(b(na, na));
            beta[en] = std::fabs(b(en, en));
            alfi[en] = 0.0;
            alfi[na] = 0.0;
        } else {
            // Two complex roots.
            e += c;
            // The complex rotations below serve only to compute the roots. a and b keep their real
            // 2x2 block, and its nonzero a(en, na) is used again by qzvec.
            ei = std::sqrt(-d);
            const double a11r = a11 - e * b11, a11i = ei * b11;
            const double a12r = a12 - e * b12, a12i = ei * b12;
            const double a22r = a22 - e * b22, a22i = ei * b22;
            double a1i, a2i;
            if (std::fabs(a11r) + std::fabs(a11i) + std::fabs(a12r) + std::fabs(a12i) <
                std::fabs(a21) + std::fabs(a22r) + std::fabs(a22i)) {
                a1 = a22r;
                a1i = a22i;
                a2 = -a21;
                a2i = 0.0;
            } else {
                a1 = a12r;
                a1i = a12i;
                a2 = -a11r;
                a2i = -a11i;
            }
            double cz, szr, szi;
            complex_rotation(a1, a1i, a2, a2i, cz, szr, szi);
            if (an < (std::fabs(e) + ei) * bn) {
                a1 = cz * b11 + szr * b12;
                a1i = szi * b12;
                a2 = szr * b22;
                a2i = szi * b22;
            } else {
                a1 = cz * a11 + szr * a12;
                a1i = szi * a12;
                a2 = cz * a21 + szr * a22;
                a2i = szi * a22;
            }
            double cq, sqr, sqi;
            complex_rotation(a1, a1i, a2, a2i, cq, sqr, sqi);
            const double ssr = sqr * szr + sqi * szi;
            const double ssi = sqr * szi - sqi * szr;
            // The passes compute the first and second diagonal elements of the rotated pencil, t /
            // d in complex form.
            for (int pass = 1; pass <= 2; ++pass) {
                double tr, ti, dr, di;
                if (pass == 1) {
                    tr = cq * cz * a11 + cq * szr * a12 + sqr * cz * a21 + ssr * a22;
                    ti = cq * szi * a12 - sqi * cz * a21 + ssi * a22;
                    dr = cq * cz * b11 + cq * szr * b12 + ssr * b22;
                    di = cq * szi * b12 + ssi * b22;
                } else {
                    tr = ssr * a11 - sqr * cz * a12 - cq * szr * a21 + cq * cz * a22;
                    ti = -ssi * a11 - sqi * cz * a12 + cq * szi * a21;
                    dr = ssr * b11 - sqr * cz * b12 + cq * cz * b22;
                    di = -ssi * b11 - sqi * cz * b12;
                }
                const double t = ti * dr - tr * di;
                // The root with a positive imaginary part goes to na and its conjugate to en;
                // qzvec relies on this order.
                const int j = t < 0.0 ? en : na;
                const double r = std::sqrt(dr * dr + di * di);
                beta[j] = bn * r;
                alfr[j] = an * (tr * dr + ti * di) / r;
                alfi[j] = an * t / r;
            }
        }
        isw = 3 - isw;
    }
    b(n, 1) = epsb;
}

// (t1, t2) = (tr, ti) / (dr, di).
inline void cdiv(double tr, double ti, double dr, double di, double& t1, double& t2) {
    // Dividing by the larger part of the divisor keeps the ratio at most 1 and avoids needless
    // overflow. (1 + 2i) / (3 + 4i) uses rr = 0.75 and d = 6.25, giving 0.44 + 0.08i.
    if (std::fabs(di) > std::fabs(dr)) {
        const double rr = dr / di;
        const double d = dr * rr + di;
        t1 = (tr * rr + ti) / d;
        t2 = (ti * rr - tr) / d;
    } else {
        const double rr = di / dr;
        const double d = dr + di * rr;
        t1 = (tr + ti * rr) / d;
        t2 = (ti - tr * rr) / d;
    }
}

// Solves for each eigenvector of the triangular pencil and stores it over column en of b. The
// columns go from last to first because each solve still reads the original b to its left. A
// complex pair uses two columns, the real part in na and the imaginary part in en.
void qzvec(int n, dmatrix& a, dmatrix& b, const dvector& alfr, const dvector& alfi, const dvector& beta,
           dmatrix& z) {
    const double epsb = b(n, 1);
    int isw = 1;
    for (int nn = 1; nn <= n; ++nn) {
        const int en = n + 1 - nn;
        const int na = en - 1;
        if (isw == 2) {
            isw = 3 - isw;
            continue;
        }
        if (alfi[en] == 0.0) {
            // A real vector.
            int m = en;
            // An eigenvector is free up to a factor, so its last component is fixed at 1 and the
            // rows above are solved upwards.
            b(en, en) = 1.0;
            if (na == 0) continue;
            const double alfm = alfr[m];
            const double betm = beta[m];
            double zz = 0, s = 0;
            for (int ii = 1; ii <= na; ++ii) {
                const int i = en - ii;
                const double w = betm * a(i, i) - alfm * b(i, i);
                double r = 0.0;
                // Sums the contribution of the components already found. In b(i, j) the matrix is
                // read and in b(j, en) the vector; row i of column en is not yet overwritten, so
                // both uses are valid.
                for (int j = m; j <= en; ++j) r += (betm * a(i, j) - alfm * b(i, j)) * b(j, en);
                // Row i is the lower row of a 2x2 block and cannot be solved alone. Its
                // coefficient and sum are kept until the row above supplies the second equation; m
                // stays put, so the unknown component is not summed.
                if (i != 1 && isw != 2 && betm * a(i, i - 1) != 0.0) {
                    zz = w;
                    s = r;
                    isw = 3 - isw;
                    continue;
                }
                m = i;
                if (isw != 2) {
                    // A zero coefficient occurs for a repeated root; epsb in its place keeps the
                    // component finite.
                    const double t = w == 0.0 ? epsb : w;
                    b(i, en) = -r / t;
                    continue;
                }
                // A real 2x2 block.
                const double x = betm * a(i, i + 1) - alfm * b(i, i + 1);
                const double y = betm * a(i + 1, i);
                const double q = w * zz - x * y;
                const double t = (x * s - zz * r) / q;
                b(i, en) = t;
                // The second component comes from the equation with the larger divisor.
                if (std::fabs(x) > std::fabs(zz))
                    b(i + 1, en) = (-r - w * t) / x;
                else
                    b(i + 1, en) = (-s - y * t) / zz;
                isw = 3 - isw;
            }
            continue;
        }
        // A complex vector; its last component is chosen imaginary so that
        // the eigenvector matrix is triangular.
        int m = na;
        const double almr = alfr[m];
        const double almi = alfi[m];
        const double betm = beta[m];
        const double y0 = betm * a(en, na);
        // These two lines need the matrix value of b(en, en), so they must precede the assignment
        // of 1 to it.
        b(na, na) = -almi * b(en, en) / y0;
        b(na, en) = (almr * b(en, en) - betm * a(en, en)) / y0;
        b(en, na) = 0.0;
        b(en, en) = 1.0;
        const int enm2 = na - 1;
        double zz = 0, z1 = 0, r = 0, s = 0;
        for (int ii = 1; ii <= enm2; ++ii) {
            const int i = na - ii;
            const double w = betm * a(i, i) - almr * b(i, i);
            const double w1 = -almi * b(i, i);
            double ra = 0.0, sa = 0.0;
            for (int j = m; j <= en; ++j) {
                const double x = betm * a(i, j) - almr * b(i, j);
                const double x1 = -almi * b(i, j);
                // Real and imaginary parts of the complex products, with the vector's parts in
                // columns na and en.
                ra += x * b(j, na) - x1 * b(j, en);
                sa += x * b(j, en) + x1 * b(j, na);
            }
            if (i != 1 && isw != 2 && betm * a(i, i - 1) != 0.0) {
                zz = w;
                z1 = w1;
                r = ra;
                s = sa;
                isw = 2;
                continue;
            }
            m = i;
            double t1, t2;
            if (isw != 2) {
                cdiv(-ra, -sa, w, w1, t1, t2);  // a complex 1x1 block
            } else {
                // A complex 2x2 block.
                const double x = betm * a(i, i + 1) - almr * b(i, i + 1);
                const double x1 = -almi * b(i, i + 1);
                const double y = betm * a(i + 1, i);
                const double tr = y * ra - w * r + w1 * s;
                const double ti = y * sa - w * s - w1 * r;
                double dr = w * zz - w1 * z1 - x * y;
                const double di = w * z1 + w1 * zz - x1 * y;
                // An exactly singular 2x2 block gets epsb as its determinant so that the division
                // can go ahead.
                if (dr == 0.0 && di == 0.0) dr = epsb;
                cdiv(tr, ti, dr, di, t1, t2);
                b(i + 1, na) = t1;
                b(i + 1, en) = t2;
                isw = 1;
                // Component i comes from whichever of the two equations has the larger coefficient
                // for it.
                if (std::fabs(y) > std::fabs(w) + std::fabs(w1)) {
                    t1 = (-r - zz * b(i + 1, na) + z1 * b(i + 1, en)) / y;
                    t2 = (-s - zz * b(i + 1, en) - z1 * b(i + 1, na)) / y;
                } else {
                    const double tr2 = -ra - x * b(i + 1, na) + x1 * b(i + 1, en);
                    const double ti2 = -sa - x * b(i + 1, en) - x1 * b(i + 1, na);
                    cdiv(tr2, ti2, w, w1, t1, t2);
                }
            }
            b(i, na) = t1;
            b(i, en) = t2;
        }
        isw = 3 - isw;
    }
    // Back to the coordinates of the given pencil.
    for (int jj = 1; jj <= n; ++jj) {
        // Multiplies z by the triangular vectors in place. Column j needs only columns 1..j of z,
        // so going from the last column down never reads one already replaced.
        const int j = n + 1 - jj;
        for (int i = 1; i <= n; ++i) {
            double zz = 0.0;
            for (int k = 1; k <= j; ++k) zz += z(i, k) * b(k, j);
            z(i, j) = zz;
        }
    }
    // Largest component modulus 1.
    for (int j = 1; j <= n; ++j) {
        double d = 0.0;
        if (isw == 2) {
            for (int i = 1; i <= n; ++i) {
                double r = std::fabs(z(i, j - 1)) + std::fabs(z(i, j));
                // Modulus of a complex component, scaled to avoid overflow: for 3 and 4, r = 7
                // becomes 5. Both columns of the pair are divided by the same d, which keeps their
                // ratio.
                if (r != 0.0) r *= std::sqrt((z(i, j - 1) / r) * (z(i, j - 1) / r) + (z(i, j) / r) * (z(i, j) / r));
                if (r > d) d = r;
            }
            for (int i = 1; i <= n; ++i) {
                z(i, j - 1) /= d;
                z(i, j) /= d;
            }
            isw = 3 - isw;
            continue;
        }
        // First column of a complex pair: it is normalised together with the second on the next
        // turn.
        if (alfi[j] != 0.0) {
            isw = 3 - isw;
            continue;
        }
        for (int i = 1; i <= n; ++i)
            if (std::fabs(z(i, j)) > d) d = std::fabs(z(i, j));
        for (int i = 1; i <= n; ++i) z(i, j) /= d;
    }
}

}  // namespace

// Solves A x = lambda B x by running the four steps in their required order. A and B are
// overwritten, and Z receives the eigenvectors when matz is nonzero.
void rgg(dmatrix& A, dmatrix& B, dvector& alfr, dvector& alfi, dvector& beta, std::uint16_t matz, dmatrix& Z,
         int& ierr) {
    const int n = A.rows();
    if (B.rows() != n) TRAP("B: Size Mismatch");
    for (dvector* v : {&alfr, &alfi, &beta})
        if (v->count() != n || v->capacity() < n) v->resize(n, n);
    if (Z.rows() != n || Z.cols() != n) Z.Resize(n, n, 0);
    ierr = 0;
    if (n < 1) return;
    qzhes(n, A, B, matz != 0, Z);
    qzit(n, A, B, 0.0, matz != 0, Z, ierr);
    qzval(n, A, B, alfr, alfi, beta, matz != 0, Z);
    // Without convergence the form is not quasi-triangular throughout, so no vectors are computed;
    // the root arrays are filled all the same, and ierr tells the caller.
    if (matz && ierr == 0) qzvec(n, A, B, alfr, alfi, beta, Z);
}

// Orders the modes by ascending modulus of (alfr, alfi) with an exchange sort. The keys move along
// with the values: 5, 1, 3 becomes 1, 5, 3 and then 1, 3, 5.
void sort_modes(modeset& M) {
    const int n = M.alfr.count();
    dvector m(n);
    for (int j = 1; j <= n; ++j) m[j] = std::sqrt(M.alfr[j] * M.alfr[j] + M.alfi[j] * M.alfi[j]);
    for (int i = 1; i < n; ++i)
        for (int k = i + 1; k <= n; ++k)
            if (std::fabs(m[i]) > std::fabs(m[k])) {
                std::swap(m[i], m[k]);
                std::swap(M.alfr[i], M.alfr[k]);
                std::swap(M.alfi[i], M.alfi[k]);
            }
}
