// The analysed problem: parameter table, equation lists, initial values,
// boundary conditions and constraints of one run, and the analysis that
// turns them into the trees assembly evaluates.
//
// The problem-data record owns one formulas record.  The script reader fills
// the parameters, the equation and constraint lists, the initial values and
// the boundary-condition table; `analyze_eq` then works stage by stage
// (parameters, equations, boundary conditions, global variables,
// constraints, initial values), compartment by compartment, and stores its
// results beside them: Galerkin residuals and Jacobians per compartment in
// the equation and constraint records, boundary terms in the BC records.
// The stages live in paramlock.cpp, fieldeqns.cpp, timeterms.cpp,
// bcterms.cpp and globaleqns.cpp; the driver and the common steps in
// formulas.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "expr/records/bcs.h"
#include "expr/records/constrn.h"
#include "expr/records/eqns.h"
#include "expr/records/params.h"
#include "expr/records/recordlist.h"
#include "expr/tables/tables.h"
#include "expr/trees/treevector.h"

class analysis_problem;
class modifier;
class param;

class formulas;

// A stage's own modifier, bound to the analysis at compartment 0, standing in
// for the formulas record's modifier while the stage runs (and on every way out).
class stage_modifier {
public:
    explicit stage_modifier(formulas& f);
    ~stage_modifier();
    stage_modifier(const stage_modifier&) = delete;
    stage_modifier& operator=(const stage_modifier&) = delete;
    // The stage's modifier.
    modifier& get() { return *own_; }

private:
    formulas& f_;
    modifier* own_;
    modifier* saved_;
};

// The analysed problem of one run.
class formulas {
public:
    // The parameter table reads its data tables from this record.
    formulas() { params.tables = &tables; }
    formulas(const formulas&) = delete;
    formulas& operator=(const formulas&) = delete;
    // Releases the modifier, then every list (the initial values and their analyses destroyed).
    ~formulas();

    Tablevec tables;              // the data tables that TABLE and TABLEDEF read
    paramtable params;            // the definitions
    eqnvector initial_equations;  // the initial-equations list
    eqnvector equations;          // entry n: equation of field variable n
    treevector initial_values;    // by variable number
    std::uint32_t word = 0;
    treevector2 analysed_initial; // [variable][compartment]
    ::bcs bcs;                    // the boundary conditions and their tags
    constrn constraints;          // the CONSTRAINTS section
    constrn global_equations;     // entry s: equation of global variable s
    treevector spacings;          // the mesh-spacing formulas of the domain, numbered from 1
    analysis_problem* problem = nullptr;  // set by construct and analyze_eq
    modifier* mod = nullptr;      // the analysis modifier, owned
    int level = 0;                // listing level of the running analysis

    // Stores the problem and makes the analysis modifier (compartment 0).
    void construct(analysis_problem* p);

    // ---- driver (formulas.cpp) ----
    // Analyses the whole problem stage by stage; returns 1.
    int analyze_eq(analysis_problem* p);
    // Whether variables i and j belong to one equation group.
    bool common_eqset(int i, int j) const;
    // Flags variable i nonlinear when the tree refers to a variable of i's
    // group; in an eigenvalue problem that is a script error at `where`
    // (the equation's position) or, without one, at the variable leaf.
    void set_nonlin(int i, tree* t, const tree* where = nullptr);
    // Flags variable i nonlinear when the tree reads a fit (an integral, a
    // global extreme, a VAL, a FIT ...) of a variable of i's group: the fit's
    // dependence has no Jacobian, so the set must iterate to its answer.
    // Eigenvalue problems are left as they are.
    void set_fit_nonlin(int i, tree* t, int compartment);
    // The same for a volume Galerkin form, whose Jacobian carries the columns of
    // a VAL of the group's variables (its derivative at the point's cell): such
    // a VAL makes the equation nonlinear but not fit-coupled.
    void set_fit_nonlin_volume(int i, tree* t, int compartment);
    // set_fit_nonlin's work; val_columns: t is a volume Galerkin form.
    void fit_nonlin(int i, tree* t, int compartment, bool val_columns);
    // The listing level: 0 for a coded script, else the "FORMULAS" setting
    // (with fits the larger of it and "FITTING").
    int listing_level(bool fits = false) const;
    // Classifies, counts (into *size when given), links the common
    // subexpressions when the CSE switch is on; returns the tree.  Linking
    // is always the last step a tree takes.
    tree* finish_term(tree* t, int* size = nullptr);
    // Listings of analysed terms on the thread's log stream.
    void dbeqn(int i, int c, int j, tree* t, const char* label) const;
    void dbbc(int b, int c, int j, tree* t, const char* label) const;
    void dbscal(int s, int c, int j, tree* t, const char* label) const;
    void dbfit(int f, int c, tree* t, const char* label) const;
    void dbpl(int p, int c, tree* t, const char* label) const;
    void dbcon(int k, int c, int j, tree* t, const char* label) const;
    void db_init(int v, int c, tree* t, const char* label) const;

    // ---- parameters (paramlock.cpp) ----
    // Expands every parameter in evaluation order, per compartment where local.
    void lock_params();
    // The expansion pipeline on a copy of t for the modifier's compartment.
    tree* expand_param(const tree* t);
    // Locks one ARRAY or MATRIX parameter record.
    void lock_array_param(param& p);
    void lock_matrix_param(param& p);
    // Simplifies and classifies t; when constant, evaluates it into value and returns true.
    bool if_constant(tree*& t, double& value);

    // ---- field equations (fieldeqns.cpp) ----
    // Source, time, Galerkin volume and surface terms and Jacobians of every field equation.
    void build_equations();
    // The Galerkin and Jacobian step of equation i's spatial part in compartment c.
    void field_equation(eqn& e, tree* spatial, int i, int c, treevector& pass_on);
    // The complexity table of the equations.
    void summarize_equations() const;

    // ---- time terms, moving mesh, upwinding (timeterms.cpp) ----
    // The time Galerkin integral of T and its time Jacobians.
    void build_timedep(eqn& e, tree* T, int i, int c, treevector& pass_on);
    // The moving-mesh correction of the time part and its Jacobians.
    void lagrangianize(eqn& e, const tree* T, int i, int c);
    // Every time derivative of the tree replaced by its convection by the mesh velocity.
    tree* find_time_derivatives(tree* t);
    // The convection of the derivative node's operand by the mesh velocity (d consumed).
    tree* convert_dt(tree* d);
    // The upwind velocity, diffusion, residual and Jacobians from the order parts (consumed).
    void build_upwind(eqn& e, tree* Z, tree* F, tree* D, int i, int c);

    // ---- boundary conditions (bcterms.cpp) ----
    // Residuals and Jacobians of every boundary condition per adjacent compartment.
    void build_bcs();
    // The complexity table of the boundary conditions.
    void summarize_bcs() const;

    // ---- global variables, constraints, initial values (globaleqns.cpp) ----
    void build_scalars();
    // The time part of global equation s and its time Jacobians.
    void scalar_timedep(constraint& r, tree* T, int s);
    void build_constraints();
    void build_init();

    // ---- fits and plot formulas (fitplots.cpp) ----
    // The arguments of every fit record per compartment, with their fit dependencies closed.
    void build_fits();
    // The common-subexpression pass over the analysed fit arguments.
    void cse_fits();
    // The complexity table of the fits.
    void summarize_fits() const;
    // The arguments and REPORT expressions of every plot record, and the SUMMARY.
    void build_plots();
    // The complexity table of the plots.
    void summarize_plots() const;
};
