// Shape functions as sums of products of linear factors, their exact first
// and second derivatives, and the reference node tables.
#include "fem/elements/shapefun.h"

#include <cmath>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"

namespace fem {

namespace {

// A linear factor ai b_i + aj b_j + c (j < 0: no second coordinate).
struct linear_factor {
    // Both indexes are 0-based, while the builders below take 1-based coordinate numbers. D(1, 2)
    // is stored as i = 0, j = 1, ai = 1, aj = -1, which is b1 - b2.
    int i = 0, j = -1;
    double ai = 1, aj = 0, c = 0;
};

// coef times the product of its factors.
struct product_term {
    double coef = 1;
    int nf = 0;
    // The longest products, those of teterr4, fill all five places. P appends without a bounds
    // check, so a longer product needs more room here and in the fv buffers of poly_gradient and
    // poly_hessian.
    linear_factor f[5];
};

// A shape function: the sum of one or two products.
struct shape_poly {
    int nt = 1;
    product_term t[2];
};

// Factor builders (coordinates 1-based as in the tables).
linear_factor B(int i) { return {i - 1, -1, 1, 0, 0}; }
linear_factor L(int i, double a, double c) { return {i - 1, -1, a, 0, c}; }
linear_factor D(int i, int j) { return {i - 1, j - 1, 1, -1, 0}; }

product_term P(double coef, std::initializer_list<linear_factor> fs) {
    product_term t;
    t.coef = coef;
    for (const auto& f : fs) t.f[t.nf++] = f;
    return t;
}
shape_poly S(product_term a) { return {1, {a, {}}}; }
shape_poly S2(product_term a, product_term b) { return {2, {a, b}}; }

// 1/2 b_i (3b_i - 1)(3b_i - 2).
product_term cubic_vertex(int i) { return P(0.5, {B(i), L(i, 3, -1), L(i, 3, -2)}); }
// 9/2 b_p b_q (3b_p - 1): the cubic edge node on edge p-q nearer p.
product_term cubic_edge(int p, int q) { return P(4.5, {B(p), B(q), L(p, 3, -1)}); }
// b_i (2b_i - 1).
product_term quad_vertex(int i) { return P(1, {B(i), L(i, 2, -1)}); }

using table = std::vector<shape_poly>;

// The shape functions of every selector, built once.
const std::vector<table>& shape_tables() {
    // The static local is built on the first call, under the language's guard for concurrent
    // initialisation, and is only read afterwards. Entry j - 1 of a table is basis function j, so
    // the order of the entries below fixes the node numbering.
    static const std::vector<table> tables = [] {
        std::vector<table> t(basis_count);
        // An empty factor list leaves just the coefficient, so this is the constant 1.
        t[no_basis] = {S(P(1, {}))};
        t[lin2] = {S(P(1, {B(1)})), S(P(1, {B(2)}))};
        // With b1 + b2 = 1 the factor b1 - b2 equals 2b1 - 1, so the end functions match
        // quad_vertex. At the midpoint (0.5, 0.5) they vanish and the third function gives 4 x
        // 0.25 = 1.
        t[lin3] = {S(P(1, {B(1), D(1, 2)})), S(P(1, {B(2), D(2, 1)})), S(P(4, {B(1), B(2)}))};
        // At b = (2/3, 1/3) cubic_edge(1, 2) gives 4.5 x 2/9 x 1 = 1, and at (1/3, 2/3) its last
        // factor is 0. Swapping the arguments therefore moves the node to the other third of the
        // edge.
        t[lin4] = {S(cubic_vertex(1)), S(cubic_vertex(2)), S(cubic_edge(1, 2)), S(cubic_edge(2, 1))};
        t[tri3] = {S(P(1, {B(1)})), S(P(1, {B(2)})), S(P(1, {B(3)}))};
        t[tet4] = {S(P(1, {B(1)})), S(P(1, {B(2)})), S(P(1, {B(3)})), S(P(1, {B(4)}))};
        t[tri6] = {S(quad_vertex(1)), S(quad_vertex(2)), S(quad_vertex(3)),
                   S(P(4, {B(2), B(3)})), S(P(4, {B(1), B(3)})), S(P(4, {B(1), B(2)}))};
        // Cubic triangle edges 4..9: (2,3) (3,1) (1,2) nearer the first, then (3,2) (1,3) (2,1).
        const int tri_edges[6][2] = {{2, 3}, {3, 1}, {1, 2}, {3, 2}, {1, 3}, {2, 1}};
        const product_term bubble = P(27, {B(1), B(2), B(3)});
        for (int i = 1; i <= 3; ++i) t[tri10].push_back(S(cubic_vertex(i)));
        for (const auto& e : tri_edges) t[tri10].push_back(S(cubic_edge(e[0], e[1])));
        t[tri10].push_back(S(bubble));
        // The nine-node triangle has no centre function, so the bubble of tri10 is shared among
        // the others: -1/6 to each of three vertices and 1/4 to each of six edge nodes. Since -3/6
        // + 6/4 = 1, the whole bubble is handed out and the nine functions still sum to 1.
        const product_term minus_sixth = P(-27 * 0.16666666666666666, {B(1), B(2), B(3)});
        const product_term quarter = P(27 * 0.25, {B(1), B(2), B(3)});
        for (int i = 1; i <= 3; ++i) t[tri9].push_back(S2(cubic_vertex(i), minus_sixth));
        for (const auto& e : tri_edges) t[tri9].push_back(S2(cubic_edge(e[0], e[1]), quarter));
        for (int i = 1; i <= 4; ++i) t[tet10].push_back(S(quad_vertex(i)));
        const int tet_edges[6][2] = {{2, 3}, {1, 3}, {1, 2}, {1, 4}, {2, 4}, {3, 4}};
        for (const auto& e : tet_edges) t[tet10].push_back(S(P(4, {B(e[0]), B(e[1])})));
        // Cubic tetrahedron: edge nodes 5..10 nearer 2, 3, 1, 4, 4, 4; 11..16 nearer the other end.
        const int near_first[6][2] = {{2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};
        for (int i = 1; i <= 4; ++i) t[tet20].push_back(S(cubic_vertex(i)));
        for (const auto& e : near_first) t[tet20].push_back(S(cubic_edge(e[0], e[1])));
        // The same pairs reversed put function k + 6 on the edge of function k, at its other
        // third: 5 lies nearer vertex 2 on edge 2-3 and 11 nearer vertex 3.
        for (const auto& e : near_first) t[tet20].push_back(S(cubic_edge(e[1], e[0])));
        // Each face function leaves out the coordinate of the opposite vertex, in the order 1 to
        // 4, and is 1 at the centroid of its face: 27 / 27.
        t[tet20].push_back(S(P(27, {B(2), B(3), B(4)})));
        t[tet20].push_back(S(P(27, {B(1), B(3), B(4)})));
        t[tet20].push_back(S(P(27, {B(1), B(2), B(4)})));
        t[tet20].push_back(S(P(27, {B(1), B(2), B(3)})));
        // The functions from here on contain every coordinate of their cell as a factor, so they
        // vanish on its whole boundary. They do not sum to 1 as the nodal bases do.
        t[linerr] = {S(P(4, {B(1), B(2)}))};
        t[trierr] = {S(P(9, {B(1), B(2), B(3)}))};
        t[teterr] = {S(P(16, {B(1), B(2), B(3), B(4)}))};
        t[linerr2] = {S(P(1.5, {B(1), B(1), B(2)})), S(P(1.5, {B(1), B(2), B(2)}))};
        // The factor scales the peak to 1: with b_i = 1/2 and the other two 1/4, the product is
        // 1/64. In the tetrahedron below, b_i = 2/5 and the others 1/5 give 4/3125, the inverse of
        // 781.25.
        for (int i = 1; i <= 3; ++i) t[trierr3].push_back(S(P(64, {B(1), B(2), B(3), B(i)})));
        for (int i = 1; i <= 4; ++i) t[teterr4].push_back(S(P(781.25, {B(1), B(2), B(3), B(4), B(i)})));
        return t;
    }();
    return tables;
}

inline double factor_value(const linear_factor& f, const double* b) {
    // The test on j keeps b[-1] from being read for factors of one coordinate.
    return f.ai * b[f.i] + (f.j >= 0 ? f.aj * b[f.j] : 0.0) + f.c;
}
inline double factor_slope(const linear_factor& f, int m) {
    // No such test is needed here, because j = -1 matches no m from 0 to 3.
    return (f.i == m ? f.ai : 0.0) + (f.j == m ? f.aj : 0.0);
}

// Value of a shape function.
double poly_value(const shape_poly& s, const double* b) {
    double v = 0;
    for (int t = 0; t < s.nt; ++t) {
        double p = s.t[t].coef;
        for (int k = 0; k < s.t[t].nf; ++k) p *= factor_value(s.t[t].f[k], b);
        v += p;
    }
    return v;
}

// Partial derivatives in all four coordinates.
void poly_gradient(const shape_poly& s, const double* b, double g[4]) {
    for (int m = 0; m < 4; ++m) g[m] = 0;
    for (int t = 0; t < s.nt; ++t) {
        const product_term& pt = s.t[t];
        double fv[5];
        for (int k = 0; k < pt.nf; ++k) fv[k] = factor_value(pt.f[k], b);
        // Product rule: each factor's slope times the product of all the others. The others are
        // multiplied afresh rather than divided out of the full product, because factors are
        // exactly zero at many nodes.
        for (int k = 0; k < pt.nf; ++k) {
            double rest = pt.coef;
            for (int l = 0; l < pt.nf; ++l)
                if (l != k) rest *= fv[l];
            for (int m = 0; m < 4; ++m) g[m] += rest * factor_slope(pt.f[k], m);
        }
    }
}

// Second partial derivatives in all four coordinates.
void poly_hessian(const shape_poly& s, const double* b, double h[4][4]) {
    for (int m = 0; m < 4; ++m)
        for (int n = 0; n < 4; ++n) h[m][n] = 0;
    for (int t = 0; t < s.nt; ++t) {
        const product_term& pt = s.t[t];
        double fv[5];
        for (int k = 0; k < pt.nf; ++k) fv[k] = factor_value(pt.f[k], b);
        // Linear factors have no second derivative of their own, so only pairs of different
        // factors contribute. Both orders of a pair are needed: for b1(2b1 - 1) each order adds 1
        // x 2, giving the correct 4.
        for (int k = 0; k < pt.nf; ++k)
            for (int l = 0; l < pt.nf; ++l) {
                if (l == k) continue;
                double rest = pt.coef;
                for (int r = 0; r < pt.nf; ++r)
                    if (r != k && r != l) rest *= fv[r];
                for (int m = 0; m < 4; ++m) {
                    double a = factor_slope(pt.f[k], m);
                    if (a == 0) continue;
                    for (int n = 0; n < 4; ++n) h[m][n] += rest * a * factor_slope(pt.f[l], n);
                }
            }
    }
}

// The second derivative along xi_r, xi_s (0-based) with b(d+1) eliminated.
inline double xi_second(const double h[4][4], int r, int s, int d) {
    // Chain rule for b(d+1) = 1 - sum of xi: every xi derivative is the partial in its own
    // coordinate minus the partial in the last. For 4 b1 b2 on the line this gives 0 - 4 - 4 + 0 =
    // -8, the second derivative of 4x(1 - x).
    return h[r][s] - h[r][d] - h[d][s] + h[d][d];
}

void check_selector(basis_selector s) {
    if (s >= basis_count) basis::illegal_basis(s);
}

void size_vector(dvector& v, int n) {
    if (v.count() != n) v.resize(n);
}

// Fills the second derivatives of the pairs (r, s) of a selector into the outputs.
int hessians(const double* b, basis_selector s, int dim, dvector* const* out, const int (*pairs)[2], int np) {
    check_selector(s);
    // The loop below indexes the shape table with this count, so basis_nodes and the table sizes
    // must agree for every selector accepted here.
    int n = basis_nodes[s];
    for (int k = 0; k < np; ++k) size_vector(*out[k], n);
    // The constant has zero second derivatives in any dimension, so it is answered before the
    // dimension test, which could refuse it.
    if (s == no_basis) {
        for (int k = 0; k < np; ++k) (*out[k])[1] = 0;
        return n;
    }
    if (basis_dimension[s] != dim || basis_order[s] == 0) basis::illegal_basis(s);
    const table& t = shape_tables()[s];
    double h[4][4];
    for (int j = 1; j <= n; ++j) {
        poly_hessian(t[j - 1], b, h);
        for (int k = 0; k < np; ++k) (*out[k])[j] = xi_second(h, pairs[k][0], pairs[k][1], dim);
    }
    return n;
}

}  // namespace

namespace {

// The values and natural derivatives of the bases at the points met lately,
// per thread: integration visits the same few rule points cell after cell,
// so a point is looked up (the last hit first, then the entries after it,
// the next point of the rule) instead of evaluating the polynomials again.  The
// entries hold the very numbers the polynomials give, so results do not
// change.  The first three natural coordinates decide (the fourth of a
// tetrahedron follows from them).
struct tabulated_point {
    basis_selector s = 0;
    double b[3] = {};
    // Values and derivatives are filled separately, each on first demand, so a caller that needs
    // one does not pay for the other.
    bool has_values = false, has_derivatives = false;
    double values[32] = {};
    double d[3][32] = {};
};

struct point_table {
    static constexpr int size = 96;
    tabulated_point entry[size];
    int count = 0, last = 0, next = 0;

    tabulated_point& find(const double* b, basis_selector s) {
        for (int k = 0; k < count; ++k) {
            // The start offset and k are both below count, so one subtraction is enough to wrap.
            int i = last + k;  // the last point again (one value per call), then the next
            if (i >= count) i -= count;
            tabulated_point& e = entry[i];
            // The match is exact, without a tolerance, because a nearby point would return
            // slightly different numbers. Three coordinates are read whatever the dimension, so b
            // must hold at least three doubles even on a line.
            if (e.s == s && e.b[0] == b[0] && e.b[1] == b[1] && e.b[2] == b[2]) {
                last = i;
                return e;
            }
        }
        // Entries fill in order, then the oldest filled is replaced: the 96th miss uses entry 95
        // and sets next to 0, so the 97th overwrites entry 0.
        int i = count < size ? count++ : next;
        next = (i + 1) % size;
        tabulated_point& e = entry[i];
        // A recycled entry still holds the numbers of its former point; clearing both flags forces
        // them to be computed again.
        e.s = s, e.has_values = e.has_derivatives = false;
        for (int k = 0; k < 3; ++k) e.b[k] = b[k];
        last = i;
        return e;
    }
};

// One table per thread needs no lock. References and pointers into it hold only until a later miss
// reuses the entry, so the callers below copy the numbers out at once.
thread_local point_table recent_points;

// The tabulated values of the basis at the point.
const double* point_values(const double* b, basis_selector s, const table& t) {
    int n = int(t.size());
    tabulated_point& e = recent_points.find(b, s);
    if (!e.has_values) {
        for (int j = 1; j <= n; ++j) e.values[j - 1] = poly_value(t[j - 1], b);
        e.has_values = true;
    }
    return e.values;
}

}  // namespace

double basis::shape_value(const double* b, int j, basis_selector s) {
    check_selector(s);
    const table& t = shape_tables()[s];
    // A table with one function ignores j and returns that function, ahead of the range check.
    if (t.size() == 1) return poly_value(t[0], b);
    if (j < 1 || j > int(t.size())) return 0;
    // The cached rows hold 32 numbers, so a larger basis must bypass them; the largest table
    // above, tet20, has 20.
    if (t.size() > 32) return poly_value(t[j - 1], b);
    return point_values(b, s, t)[j - 1];
}

int basis::shape_values(const double* b, double* out, basis_selector s) {
    check_selector(s);
    const table& t = shape_tables()[s];
    const int n = int(t.size());
    if (n == 1 || n > 32) {
        for (int j = 1; j <= n; ++j) out[j - 1] = poly_value(t[j - 1], b);
        return n;
    }
    const double* v = point_values(b, s, t);  // one look-up for the whole point
    for (int j = 0; j < n; ++j) out[j] = v[j];
    return n;
}

int basisfun::shape_values(const double* b, dvector& values, basis_selector s) {
    check_selector(s);
    const table& t = shape_tables()[s];
    int n = int(t.size());
    size_vector(values, n);
    if (n > 32) {
        for (int j = 1; j <= n; ++j) values[j] = poly_value(t[j - 1], b);
        return n;
    }
    const double* v = point_values(b, s, t);
    for (int j = 1; j <= n; ++j) values[j] = v[j - 1];
    return n;
}

int basis::shape_derivatives(const double* b, dmatrix& d, basis_selector s) {
    check_selector(s);
    const table& t = shape_tables()[s];
    int n = int(t.size());
    int dim = basis_dimension[s];
    if (d.rows() != dim || d.cols() != n) d.Resize(dim, n);
    double g[4];
    if (n > 32 || dim > 3) {
        for (int j = 1; j <= n; ++j) {
            poly_gradient(t[j - 1], b, g);
            for (int r = 1; r <= dim; ++r) d(r, j) = g[r - 1] - g[dim];
        }
        return n;
    }
    tabulated_point& e = recent_points.find(b, s);
    // After shape_values at the same point, as in quadrature::tabulate, find meets the same entry
    // first and only the derivatives remain to be computed.
    if (!e.has_derivatives) {
        for (int j = 1; j <= n; ++j) {
            poly_gradient(t[j - 1], b, g);
            // Eliminating the last coordinate subtracts its partial: for lin2 the gradients (1, 0)
            // and (0, 1) become slopes of +1 and -1.
            for (int r = 1; r <= dim; ++r) e.d[r - 1][j - 1] = g[r - 1] - g[dim];
        }
        e.has_derivatives = true;
    }
    for (int j = 1; j <= n; ++j)
        for (int r = 1; r <= dim; ++r) d(r, j) = e.d[r - 1][j - 1];
    return n;
}

int basisfun::shape_hessian_1d(const double* b, dvector& h11, basis_selector s) {
    dvector* out[1] = {&h11};
    static const int pairs[1][2] = {{0, 0}};
    return hessians(b, s, 1, out, pairs, 1);
}

int basisfun::shape_hessian_2d(const double* b, dvector& h11, dvector& h12, dvector& h22, basis_selector s) {
    // The outputs and the index pairs are matched by position, so both lists must keep the same
    // order.
    dvector* out[3] = {&h11, &h12, &h22};
    static const int pairs[3][2] = {{0, 0}, {0, 1}, {1, 1}};
    return hessians(b, s, 2, out, pairs, 3);
}

int basisfun::shape_hessian_3d(const double* b, dvector& h11, dvector& h12, dvector& h13, dvector& h22,
                               dvector& h23, dvector& h33, basis_selector s) {
    dvector* out[6] = {&h11, &h12, &h13, &h22, &h23, &h33};
    static const int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    return hessians(b, s, 3, out, pairs, 6);
}

void basis::interpolate_natural(double* out, const double* a, const double* b, double t) {
    // Two points whose coordinates sum to 1 give a result that does too. All four entries are read
    // and written, and out may be a or b because each entry depends only on its own index.
    for (int i = 0; i < 4; ++i) out[i] = t * b[i] + (1 - t) * a[i];
}

void basis::print_point(const double* b, FILE* f, int n, const char* before, const char* after) {
    auto num = [f](const char* lead, double v) {
        bstring t;
        t.assign_double(v);
        std::fputs(lead, f);
        if (t.text) std::fputs(t.text, f);
    };
    if (before) std::fputs(before, f);
    num("(", b[0]);
    num(",", b[1]);
    // A cell of dimension n has n + 1 natural coordinates; two are printed even for n below 1.
    if (n > 1) num(",", b[2]);
    if (n > 2) num(",", b[3]);
    std::fputs(")", f);
    if (after) std::fputs(after, f);
}

double basis::natural_distance2(const double* a, const double* b, basis_selector s) {
    double sum = 0;
    // The bound includes the last, dependent coordinate, so the two ends of a line, (1, 0) and (0,
    // 1), are at squared distance 2.
    for (int i = 0; i <= basis_dimension[s] && i < 4; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

double basis::natural_distance(const double* a, const double* b, basis_selector s) {
    return std::sqrt(natural_distance2(a, b, s));
}

void basisfun::resize(basisfun& r, int count, int limit) {
    QV_TRACE("basisfun::resize");
    int n = count > limit ? count : limit;
    // The limit is stored in 16 bits, and a larger value would wrap in the cast below.
    if (n > 65535) TRAP("basisfun limit beyond 65535 bytes");
    if (r.limit < n) {
        // One byte more than the limit makes indexes 0 to limit valid, and the trailing
        // parentheses zero the bytes the old block did not cover. Allocating before the old block
        // is freed leaves the record intact if new throws.
        auto* p = new std::uint8_t[std::size_t(n) + 1]();
        count_allocated(n + 1);
        if (r.limit != 0) {
            for (int i = 0; i <= r.limit; ++i) p[i] = r.bytes[i];
            delete[] r.bytes;
            // The tally mirrors the allocation, extra byte included: growing from limit 10 to 20
            // adds 21 and takes back 11.
            count_allocated(-(int(r.limit) + 1));
        }
        r.bytes = p;
        r.limit = std::uint16_t(n);
    }
    // A smaller count keeps the storage and its limit, so shrinking never reallocates.
    r.count = std::uint16_t(count);
}

void basisfun::release(basisfun& r) {
    if (r.limit != 0) {
        delete[] r.bytes;
        count_allocated(-(int(r.limit) + 1));
    }
    // A zero limit marks a record without storage, so a second release does nothing and resize can
    // start afresh.
    r.bytes = nullptr;
    r.count = r.limit = 0;
}

}  // namespace fem
