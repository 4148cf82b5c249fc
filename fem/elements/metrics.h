// Coordinate systems: the keyword table, coordinate names, derivative
// operator labels, the time coordinate, and the curvilinear factor trees.
//
// One `metrics` record belongs to each problem.  The script reader calls
// `get_metric` on the coordinate keyword, `timecoord` where the time
// variable is settled and `coords` where the coordinates are first needed;
// `coords` registers the coordinate names and their derivative operators
// through the reader's `coordinate_sink` and builds the expression trees of the scale, flux, Jacobian and
// integral factors, from which `curvilinear_factors` derives the unit-vector
// derivatives and divergences.  The expression engine copies these trees
// when it expands differential operators; `expansion_factors` gives it the
// view it reads.
#pragma once

#include <cstdint>

#include "base/text/bstring.h"
#include "base/text/bstringvector.h"

class tree;
class problem_base;
struct coord_metrics;

// Where the coordinate system registers its names and derivative operators
// (the script reader implements it over the outermost scope of its names;
// it is declared here so that the discretisation needs nothing of the reader).
class coordinate_sink {
public:
    virtual ~coordinate_sink() = default;
    // Registers a name as coordinate `index` (1..4).
    virtual void add_coordinate(const char* name, int index) = 0;
    // Registers a built-in: operator code, sub-codes, argument mask, vector flag, kind.
    virtual void add_builtin(const char* name, int op, int sub1, int sub2, int argmask, int vecarg, int kind) = 0;
};

namespace fem {

class metrics {
public:
    problem_base* owner = nullptr;    // the problem that embeds the record
    std::uint8_t coords_built = 0;    // coordinates registered and trees built
    std::uint8_t time_registered = 0; // the time coordinate registered
    int dimension = 0;                // space dimension 1..3; 0 after an unknown keyword
    int kind = 0;                     // 1 Cartesian, 2 cylindrical, 3 spherical
    int code = 0;                     // coordinate-system code 1..13
    int axis = 0;                     // cylinders: 1 axis along coordinate 1, 2 along coordinate 2
    double revolution = 0;            // factor of two-dimensional cylinder integrals
    tree* scale_factor[4] = {};       // h1..h3 at 1..3
    tree* flux_factor[4] = {};        // J/h1..J/h3 at 1..3
    tree* jacobian_factor = nullptr;  // J = h1 h2 h3
    tree* integral_factor = nullptr;  // factor of integrands
    tree* unit_derivative[4][4] = {}; // [i][j]: derivative of unit vector i along coordinate j
    tree* unit_divergence[4] = {};    // divergence of unit vector i
    std::uint8_t varies[4] = {};      // [j]: some unit vector changes along coordinate j

    metrics() = default;
    metrics(const metrics&) = delete;
    metrics& operator=(const metrics&) = delete;
    ~metrics() { destruct(); }

    // Destroys every tree the record owns.
    void destruct();
    // Reads a coordinate keyword with the dimension the caller requires (0: none);
    // sets the system and default names; returns the dimension (0: not recognised).
    int get_metric(const char* keyword, int d, bstringvector& names);
    // Cartesian names X, Y, Z, T and code 1..3.
    void cartesian_names(bstringvector& names);
    // Cylindrical names and code 4..7 for the axis.
    void cylinder_names(int axis, bstringvector& names);
    // Spherical names R, THETA, PHI, T and code 8..10.
    void sphere_names(bstringvector& names);
    // out = prefix + names[i1] + names[i2] + names[i3] (each only after the one
    // before), then + second[i4] when i4 is not 0.
    static void dlabel(bstring& out, const char* prefix, int i1, int i2, int i3, int i4, const bstringvector& names,
                       const bstringvector& second);
    // Registers the time coordinate (and its derivative operator when renamed) once.
    void timecoord(coordinate_sink& ids, const bstringvector& names);
    // Registers the coordinates and operators and builds every factor tree, once.
    void coords(coordinate_sink& ids, bstringvector& names);
    // The unit-vector derivatives, divergences and varies flags from the scale factors.
    void curvilinear_factors();
    // The view the expression engine's vector expansions read (trees borrowed).
    void expansion_factors(coord_metrics& view) const;

private:
    bstring time_operator_;  // the time-derivative label coords registered
};

}  // namespace fem
