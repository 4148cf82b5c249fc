// What the tree transformations read of the problem beyond problem_base:
// the coordinate system's factor trees and the analysis settings.
//
// The coordinate-system record and the run settings belong to the
// discretisation and solution-control subsystems, which lie above the
// expression engine.  They derive an `analysis_services` object for their
// problem and register a lookup with `analysis_view::set_lookup`; without one
// every problem is a Cartesian problem whose variables are field variables
// (numbers above the field count are global), basis selector 5, and no fits.
#pragma once

#include <cstdint>

class tree;
class problem_base;

// The factors that vector expansions insert; trees are copied, never consumed.
struct coord_metrics {
    int family = 1;                     // 1 Cartesian, 2 cylindrical, 3 spherical (not 1: curvilinear)
    tree* h[3] = {};                    // scale factors h1..h3
    tree* g[3] = {};                    // divergence weights J / hi
    tree* J = nullptr;                  // volume factor h1 h2 h3
    tree* e[3][3] = {};                 // e[k][i]: derivative of unit vector k+1 along coordinate i+1
    std::uint8_t moves[3] = {};         // some unit vector changes along coordinate i+1
    // Whether the family is curvilinear.
    bool curvilinear() const { return family != 1; }
};

// The analysis view of a problem that higher subsystems supply.
class analysis_services {
public:
    virtual ~analysis_services() = default;
    // The coordinate system; null: Cartesian.
    virtual const coord_metrics* metrics() const { return nullptr; }
    // The basis selector put into basis leaves.
    virtual int basis_selector() const { return 5; }
    // Set while the equations of global variables and constraints are analysed.
    virtual bool global_differentiation() const { return false; }
    // Whether variable v is a global variable (p: the problem, may be null).
    virtual bool is_global(const problem_base* p, int v) const;
    // Whether the compartment belongs to the compartment set of fit record k.
    virtual bool fit_covers(int k, int compartment) const { (void)k, (void)compartment; return false; }
    // The fit record's tree for the compartment (borrowed); null when none.
    virtual tree* fit_tree(int k, int compartment) const { (void)k, (void)compartment; return nullptr; }
    // Stores the derivative of fit record k's tree by variable j for the compartment (takes it).
    virtual void store_fit_jacobian(int k, int compartment, int j, tree* t);
    // Whether fit record k's integrand refers to a function argument.
    virtual bool fit_argument_dependent(int k) const { (void)k; return false; }
};

class modifier;

namespace analysis_view {
// Builds the unit-vector derivatives e and the moves flags of a curvilinear
// system from its scale factors h (any trees already in e are destroyed):
// for k != i, e(k, i) has component i = d_k(h_i) / h_k and zeros elsewhere;
// e(k, k) has component j = -d_j(h_k) / h_j for j != k; each simplified, so
// one whose components all vanish is the null vector.
void unit_vector_derivatives(modifier& m, coord_metrics& c);
// Destroys every tree of the record.
void release(coord_metrics& c);
// Finds the services of a problem; null gives the defaults.
using lookup_fn = analysis_services* (*)(const problem_base* p);
// Registers the lookup (null restores the defaults).
void set_lookup(lookup_fn fn);
// The services of the problem (never null).
analysis_services& services(const problem_base* p);
}  // namespace analysis_view
