// The fits of a NURBS surface to values on a rectangular grid: Y(a, b) is
// the value at (u(a), v(b)).  Degree 3 gives the interpolating bicubic
// surface with zero second derivatives across the borders, found by an
// iterative sparse solve of one equation per control node; degree 1 makes
// the data the control net.  The surface and its evaluation are geometry
// (numeric/geometry/nurbsurf.h); the fit is a use of the sparse solvers, so
// it lives above them.  The spline tables of the expression engine fit
// their surfaces here.
#pragma once

#include "base/containers/dvector.h"
#include "numeric/geometry/nurbsurf.h"
#include "numeric/sparse/sparsemx.h"

// Degree 3: surfit3; degree 1: the data become the net; any other raises
// TRAP "Unimplemented Nurb Degree".
void surfit(dnurbsurf& surf, const dvector& u, const dvector& v, const dvector2& Y, int degree, int mode);
// The interpolating bicubic surface, solved iteratively; the system's rows
// are freed when the fit ends, however it ends.
void surfit3(dnurbsurf& surf, const dvector& u, const dvector& v, const dvector2& Y, int mode);
// The knots of both bases of surf and the fit's system in matrix.
void surfit_matrix(dnurbsurf& surf, SparseMx& matrix, const dvector& u, const dvector& v, int degree, int mode);
