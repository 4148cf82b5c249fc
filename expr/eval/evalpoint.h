// Quadrature rules, element work records and evaluation points.
//
// The evaluator reads an expression at a point of a mesh cell: the point's
// physical position, its Jacobian, the basis values and gradients there,
// and on a cell side its normal and tangent.  The records here hold exactly
// that.  The shape of a cell (the map from natural to physical coordinates
// and the basis functions) belongs to the discretisation, which lies above
// the expression engine: it implements `cellbasis` and hangs an instance on
// every `element` it prepares.  The point operations below only call it.
//
// Natural coordinates are barycentric: four per point (unused ones 0), so
// that a side rule's point with a 0 inserted at position s lies on side s.
// The Jacobian follows the discretisation's convention: in a cell of
// dimension d the independent coordinates are b1 .. bd and b(d+1) is 1 minus
// them, so column k < d holds the position of vertex k+1 less that of vertex
// d+1 in a straight cell, and column d is minus the sum of the others.
// These element and point records are the discretisation's records too: the
// cell shape writes the geometry (position, Jacobian, its signed inverse,
// determinants and measure) straight into the point, and the discretisation
// adds its operations on top of the same data.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/containers/dvector.h"
#include "base/containers/lvector.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/geometry/dpoint.h"

class element;
class localize;

// A quadrature rule: natural (barycentric) points and their weights, rows
// 1..count (row 0 zero, coordinates beyond dim+1 zero).  Weights sum to 1:
// the reference measure is folded into the point's measure factor.  The
// discretisation builds the rules (fem::quadrature) into this record.
class quadrature {
public:
    int count = 0;                  // points
    int dim = 0;                    // 0 point, 1 line, 2 triangle, 3 tetrahedron
    double (*points)[4] = nullptr;  // rows 1..count of natural points; row 0 zero
    double* weights = nullptr;      // weights[1..count]

    quadrature() = default;
    quadrature(const quadrature&) = delete;
    quadrature& operator=(const quadrature&) = delete;
    ~quadrature() { release(); }

    // Replaces the rule by n points of dimension d (bary: 4 per point, weights w, both from 0).
    void set(int n, const double* bary, const double* w, int d = 0);
    // Holds n zeroed points of dimension d (the arrays reused when n is unchanged).
    void allocate(int n, int d);
    // Removes every point and frees the arrays.
    void release();
};

// The shape of one kind of cell: geometry map and basis functions, in the
// cell's own natural coordinates.  Implemented by the discretisation.
class cellbasis {
public:
    virtual ~cellbasis() = default;
    // Basis functions of the cell.
    virtual int node_count() const = 0;
    // Space dimension of the cell (1 to 3).
    virtual int dimension() const = 0;
    // Sets the point's physical x, y, z, its Jacobian, natural gradients,
    // determinants and measure factor from its natural coordinates and the
    // element's geometry; refuses a cell that cannot be integrated.
    virtual void map(element& e, localize& p) const = 0;
    // Basis values at the point into N[0 .. node_count - 1].
    virtual void values(const localize& p, double* N) const = 0;
    // Physical gradients of the basis at the point (dy, dz may be null in lower dimensions).
    virtual void gradients(const localize& p, double* dx, double* dy, double* dz) const = 0;
    // Physical second derivatives in directions d1, d2 (1 x, 2 y, 3 z) into out.
    virtual void second_derivatives(const localize& p, double* out, int d1, int d2) const = 0;
};

// Largest node count of any cell (quadratic bricks).
inline constexpr int max_cell_nodes = 27;

// The Jacobian of a straight cell, kept by its element record for the
// points placed in it while its nodes stay where they are.
struct affine_jacobian {
    std::uint8_t valid = 0;   // computed for the loaded cell
    double jac[3][4] = {};    // J(r, k)
    double grad[4][3] = {};   // G(k, c)
    double det = 0;           // as localize::det
    double signed_det = 0;    // orientation-carrying determinant
    double measure = 0;       // measure factor (never negative)
};

// The element work record: one mesh cell, as the evaluator and the
// discretisation both see it.  The discretisation's element (fem::element)
// is this record with the operations of its bases and work arrays of its
// own; it alone sets `shape`, so an element with a shape is one of those.
class element {
public:
    const cellbasis* shape = nullptr;  // shape of the cell; null: no evaluation in natural coordinates
    std::uint8_t basis = 0;            // basis selector of the fields
    std::uint8_t xbasis = 0;           // basis selector of the geometry map
    std::uint8_t nodes = 0;            // basis functions (nodes) of the field basis
    std::uint8_t xnodes = 0;           // nodes of the geometry basis
    std::uint8_t dim = 0;              // dimension 0 to 3
    std::int32_t region = 0;           // compartment number; 0 none
    std::int32_t cell = 0;             // cell number; 0: the point is not in a cell
    double volume = 0;                 // measure summed over the volume points by load_cell
    lvector nodix;                     // global node numbers (1-based) by local node 1..nodes
    dpoint3vector coords;              // node positions by local node (at least max(nodes, xnodes))
    std::int32_t side_boundary[4] = {};  // boundary number of each side; 0 none
    dvector geo_values;                // geometry basis values at the last natural point
    dmatrix geo_derivatives;           // dim x xnodes natural derivatives there
    affine_jacobian affine;            // Jacobian of a straight loaded cell
};

// One evaluation point in a cell: where it is, the geometry of the map
// there and the basis values, each behind a validity flag.  The
// discretisation's local point (fem::localize) is this record with the
// operations that place and locate it.
class localize {
public:
    element* owner = nullptr;          // attached element; not owned
    double natural[4] = {};            // barycentric natural coordinates
    double x = 0, y = 0, z = 0;        // physical position
    std::uint8_t side = 0;             // 0 inside the cell, 1..dim+1 a side (opposite that vertex)
    std::uint8_t edge = 0;             // tetrahedron edge 1..6; 0 none
    std::uint8_t boundary = 0;         // a point on a boundary side (set by callers)
    std::uint8_t normal_valid = 0;     // normal holds a unit normal
    std::uint8_t tangent_valid = 0;    // tangent holds the unit tangent
    std::uint8_t normal_given = 0;     // the normal was given by the caller
    std::uint8_t values_valid = 0;     // values describe natural
    std::uint8_t gradients_valid = 0;  // grad describes natural
    std::uint8_t alt_count = 0;        // node count of a second basis; 0 none
    double normal[3] = {};             // unit normal
    double tangent[3] = {};            // unit tangent
    double voljac = 1;                 // volume Jacobian value
    double det = 0;                    // Jacobian determinant (signed; |J| on lines)
    double signed_det = 0;             // determinant carrying the orientation, also on lines
    double measure = 0;                // cell measure per unit reference measure (>= 0)
    double volwt = 0;                  // integration weight: rule weight times measure
    double side_measure = 0;           // weighted side measure
    double side_normal[3] = {};        // weighted side normal
    double jac[3][4] = {};             // J(r, k) = d x_r / d b_k at jac[r-1][k-1], b(dim+1) = 1 - the others
    double natural_grad[4][3] = {};    // G(k, c) = d b_k / d x_c at natural_grad[k-1][c-1], the signed inverse of J
    double side_vectors[4][3] = {};    // outward side normals by side
    dvector values;                    // basis values (1-based)
    dvector grad[3];                   // physical basis gradients x, y, z
    dvector upwind;                    // upwinded test values
    dvector alt_values;                // second-basis values
    dvector alt_grad[3];               // second-basis gradients
    localize* neighbour = nullptr;     // point on the far side of a jump boundary

    // Attaches the point to the element and clears its cached values.
    void set_element(element* e);
    // Sets the natural coordinates, maps them and recomputes the Jacobian;
    // a cell of zero measure (or a folded one) is refused.
    void set_natural(const double* nat);
    // Basis values at the point.
    void eval_values();
    // Physical basis gradients at the point.
    void eval_gradients();
    // Value of a nodal field, or of its derivative along the non-zero selectors.
    double eval_derivative(int d1, int d2, int d3, const dvector& nodal);
    // Value of a nodal field at the point.
    double interpolate(const dvector& nodal);
    // Second derivatives of the basis in directions d1, d2 into out.
    void eval_second_derivatives(dvector& out, int d1, int d2);
    // Values and gradients of another basis at the point (alt_count set).
    void eval_alt_basis(const cellbasis* b);
    // Sets the unit tangent of the point's side; false when degenerate.
    bool unit_tangent();
};

// Finds the shape for a basis selector (registered by the discretisation).
using basis_lookup_fn = const cellbasis* (*)(int code, int dimension);
// Registers the lookup.
void set_basis_lookup(basis_lookup_fn fn);
// The shape for a selector; null when none is registered.
const cellbasis* find_basis(int code, int dimension);
