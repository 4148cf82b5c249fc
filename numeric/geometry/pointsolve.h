// Small linear solves whose answer is a point: the top-left 2 x 2 or 3 x 3
// block of a dense matrix, or two rows given apart, solved by Cramer's rule
// into a plane or space point.  They are the dense matrix's small solves
// (dmatrix::solve2, solve3, cramer2) with a point as the result, kept here
// so that the dense matrices need not know the points.
#pragma once

#include "numeric/dense/dmatrix.h"
#include "numeric/geometry/dpoint.h"

// dmatrix::solve2 into a point: 1 and out set, 0 for a zero determinant.
int solve2_point(const dmatrix& A, dpoint& out, const double b[2]);
// dmatrix::solve3 into a point: 1 and out set, 0 for a zero determinant.
int solve3_point(const dmatrix& A, dpoint3& out, const double b[3]);
// Solves the 2 x 2 system of rows r1, r2 and right side b into out: 1 / 0.
int solve2_rows(dpoint& out, const double r1[2], const double r2[2], const double b[2]);
