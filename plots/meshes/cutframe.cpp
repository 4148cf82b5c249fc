// The cut-plane frame (plots/meshes/cutframe.h).
#include "plots/meshes/cutframe.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "numeric/geometry/dbox.h"

namespace plotbase3 {

// Builds the frame that project, unproject and project_box read, so this or set_cutplane must run
// before them. Evaluated at the origin, the plane's tree leaves its constant term d. With fewer
// than three normal trees the coefficients stay 0 and set_cutplane ends in the script error.
void infer_cutplane(plotbase& pb, evalcontext& ctx) {
    double a = 0, b = 0, c = 0;
    if (pb.cutplanenormal.count >= 3) {
        a = treeval::eval_at3(ctx, pb.cutplanenormal[1], 0, 0, 0);
        b = treeval::eval_at3(ctx, pb.cutplanenormal[2], 0, 0, 0);
        c = treeval::eval_at3(ctx, pb.cutplanenormal[3], 0, 0, 0);
    }
    double d = treeval::eval_at3(ctx, pb.cutplanetree, 0, 0, 0);
    set_cutplane(pb, a, b, c, d);
}

void no_normal(const plotbase& pb) {
    const char* msg = "The cut plane has no normal: its x, y and z coefficients are all zero";
    if (pb.cutplanetree && pb.cutplanetree->position.file) Thrower::node_error(pb.cutplanetree, msg);
    Thrower::parse_error(pb.formpos, msg);
}

void set_cutplane(plotbase& pb, double a, double b, double c, double d) {
    double len = std::sqrt(a * a + b * b + c * c);
    // The negated test also catches a NaN length, which would pass a plain len <= 0.
    if (!(len > 0) || !std::isfinite(len) || !std::isfinite(d)) no_normal(pb);
    a /= len, b /= len, c /= len, d /= len;
    pb.pcoef[1] = a, pb.pcoef[2] = b, pb.pcoef[3] = c, pb.pcoef[4] = d;
    pb.cutplane.N = {a, b, c};
    pb.cutplane.D0 = -d;
    pb.cutplane.A = 0;
    pb.cutplane.valid = 1;
    double u[3];
    if (std::fabs(a) >= std::fabs(b) && std::fabs(c) <= std::fabs(a)) {
        pb.normaltag = 1;
        u[0] = -a * b, u[1] = 1 - b * b, u[2] = -b * c;  // the y axis projected onto the plane
    } else {
        if (std::fabs(b) <= std::fabs(c)) {
            pb.normaltag = 3;
        } else {
            pb.normaltag = 2;
            // The frame's normal is reversed so that v points up. For 2y - 4 = 0 the normalised
            // plane is (0, 1, 0, -2) and pcoef becomes (0, -1, 0, 2), giving u = (1, 0, 0) and v =
            // (0, 0, 1), where the unreversed normal would give v = (0, 0, -1). cutplane.N keeps
            // the original sign.
            for (int k = 1; k <= 4; ++k) pb.pcoef[k] = -pb.pcoef[k];
            a = pb.pcoef[1], b = pb.pcoef[2], c = pb.pcoef[3];
        }
        u[0] = 1 - a * a, u[1] = -a * b, u[2] = -a * c;  // the x axis projected onto the plane
    }
    // s cannot vanish: the projected axis is never the one with the largest coefficient, so its
    // squared coefficient is at most 1/2 and s is at least about 0.707.
    double s = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& x : u) x /= s;
    double v[3] = {b * u[2] - c * u[1], c * u[0] - a * u[2], a * u[1] - b * u[0]};
    for (int k = 0; k < 3; ++k) {
        pb.pmatrix[1 + k] = u[k];
        pb.pmatrix[4 + k] = v[k];
        pb.pnormal[1 + k] = pb.pcoef[1 + k];
    }
    // The first two columns of the inverse of the matrix of rows u, v, n, by cofactors.
    const double n[3] = {a, b, c};
    const double M[3][3] = {{u[0], u[1], u[2]}, {v[0], v[1], v[2]}, {n[0], n[1], n[2]}};
    double det = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                 M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
    auto cof = [&](int i, int j) {  // cofactor of M[i][j]
        // Taking the rows and columns cyclically builds the cofactor's sign in.
        int r0 = (i + 1) % 3, r1 = (i + 2) % 3, c0 = (j + 1) % 3, c1 = (j + 2) % 3;
        return M[r0][c0] * M[r1][c1] - M[r0][c1] * M[r1][c0];
    };
    // inverse[row x][col k] = cof(k, x) / det
    for (int x = 0; x < 3; ++x) {
        pb.bmatrix[1 + 2 * x] = cof(0, x) / det;
        pb.bmatrix[2 + 2 * x] = cof(1, x) / det;
    }
}

void project(const plotbase& pb, dpoint& out, const dpoint3& p) {
    const double* m = pb.pmatrix;
    out.x = m[1] * p.x + m[2] * p.y + m[3] * p.z;
    out.y = m[4] * p.x + m[5] * p.y + m[6] * p.z;
}

void unproject(const plotbase& pb, dpoint3& out, const dpoint& q) {
    const double* B = pb.bmatrix;
    dpoint3 r{B[1] * q.x + B[2] * q.y, B[3] * q.x + B[4] * q.y, B[5] * q.x + B[6] * q.y};
    const double* k = pb.pcoef;
    // r lies in the parallel plane through the origin, so e comes out as the plane's offset. On y
    // = 2, q = (3, 5) gives r = (3, 0, 5) and e = 2, hence the point (3, 2, 5).
    double e = k[1] * r.x + k[2] * r.y + k[3] * r.z + k[4];
    out = {r.x - e * k[1], r.y - e * k[2], r.z - e * k[3]};
}

void project_corner(plotbase& pb, double x, double y, double z) {
    dpoint q;
    project(pb, q, {x, y, z});
    pb.zoombox[0] = std::min(pb.zoombox[0], q.x);
    pb.zoombox[1] = std::min(pb.zoombox[1], q.y);
    pb.zoombox[3] = std::max(pb.zoombox[3], q.x);
    pb.zoombox[4] = std::max(pb.zoombox[4], q.y);
}

void project_box(plotbase& pb, const dbox3& b) {
    // The inverted start lets the first corner set all four limits. The eight corners suffice
    // because a linear map takes its extremes over a box at corners.
    pb.zoombox[0] = pb.zoombox[1] = 1e37;
    pb.zoombox[3] = pb.zoombox[4] = -1e37;
    const double xs[2] = {b.min.x, b.max.x}, ys[2] = {b.min.y, b.max.y}, zs[2] = {b.min.z, b.max.z};
    for (double x : xs)
        for (double y : ys)
            for (double z : zs) project_corner(pb, x, y, z);
}

}  // namespace plotbase3
