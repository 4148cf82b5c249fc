// The point solves (see pointsolve.h): each is the dense small solve of the
// same size with its unknowns in the point's coordinates.
#include "numeric/geometry/pointsolve.h"

int solve2_point(const dmatrix& A, dpoint& out, const double b[2]) {
    return dmatrix::solve2(A, out.x, out.y, b[0], b[1]);
}

int solve3_point(const dmatrix& A, dpoint3& out, const double b[3]) {
    return dmatrix::solve3(A, out.x, out.y, out.z, b[0], b[1], b[2]);
}

int solve2_rows(dpoint& out, const double r1[2], const double r2[2], const double b[2]) {
    return dmatrix::cramer2(out.x, out.y, r1[0], r1[1], r2[0], r2[1], b[0], b[1]);
}
