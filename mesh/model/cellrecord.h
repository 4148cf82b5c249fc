// The records through which the mesh hands a cell to code that evaluates in
// it: the cell record (what loading a cell writes: number, region, basis,
// neighbours, node numbers and positions) and the cell point (a point in the
// loaded cell with its natural coordinates).  The mesh owns three of each as
// work space and loads cells into records its callers pass.
//
// The cell point's operations are virtual: the base solves for natural
// coordinates in the straight cell spanned by the vertices, which is exact
// for straight cells whatever their basis; the discretisation registers a
// factory whose points follow curved geometry (`set_cell_point_factory`).
#pragma once

#include <cstdint>

#include "base/containers/lvector.h"
#include "mesh/model/cellshape.h"
#include "numeric/geometry/dpoint.h"

// One loaded cell.
class cell_record {
public:
    int cell = 0;                   // number of the loaded cell
    int region = 0;                 // its region
    meshbasis::selector basis = 0;  // basis of the load
    int nodes = 0;                  // node count of that basis
    int dim = 0;                    // its cell dimension
    std::uint8_t curved = 0;        // order of the basis above 1
    int nabors[5] = {};             // neighbour per side at [1..dim+1]
    lvector nodix;                  // global node per slot
    dpoint3vector coords;           // node position per slot

    // An empty record.
    cell_record() = default;
    cell_record(const cell_record&) = delete;
    cell_record& operator=(const cell_record&) = delete;
    // Sizes the slot arrays for n nodes (no shrinking).
    void size_for(int n);
    // Signed measure of the straight cell from its vertices: length (x2 - x1
    // in one coordinate), area (signed in x and y when space_dim is 2, else
    // unsigned) or signed volume.
    double measure(int space_dim) const;
};

// A point placed in a loaded cell.
class cell_point {
public:
    cell_record* elem = nullptr;  // the attached record; not owned
    double point[3] = {};         // physical point
    double natural[4] = {};       // L1..L4 by vertex
    int node_index = 0;           // local node when placed on a node

    // An unattached point.
    cell_point() = default;
    // A point attached to a record.
    explicit cell_point(cell_record* e) : elem(e) {}
    cell_point(const cell_point&) = delete;
    cell_point& operator=(const cell_point&) = delete;
    virtual ~cell_point();

    // Attaches a record and clears the point.
    virtual void set_element(cell_record* e);
    // Sets natural coordinates and the physical point without mapping.
    virtual void set_point(const double* b, const double* p);
    // Stores p and solves for its natural coordinates in the loaded cell;
    // valid also outside it (a degenerate cell gives -1 for every coordinate).
    virtual void locate(const double* p, double tol);
    // Length, area or volume of the loaded cell (see cell_record::measure).
    virtual double cell_area(int space_dim);
};

// A maker of the cell points a mesh owns.
using cell_point_factory = cell_point* (*)(cell_record* e);
// Registers the maker for meshes made from now on (null restores the
// straight points); returns the previous one.
cell_point_factory set_cell_point_factory(cell_point_factory f);
// A new cell point attached to e, by the registered maker.
cell_point* make_cell_point(cell_record* e);

// Natural coordinates of p in the straight cell of dimension d spanned by
// the vertices v[0..d]: L1..L(d+1) into out; false (and -1 for each) when the
// cell is degenerate.
bool straight_natural(int d, const dpoint3* v, const double* p, double* out);
