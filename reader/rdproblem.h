// The problem-data record as the script reader sees it.
//
// The run's problem-data record belongs to solution control, above the
// reader; it derives from reader_problem, which holds what the reader's
// actions read and write (title, time and error-limit settings, the
// coordinate names, flags set by names in expressions) and the services the
// reader asks of higher subsystems: choosing and building the coordinate
// system, and the problem's fit requests.  A reader_problem on its own (in
// tests, or for a reader bound to no problem) knows no coordinate keyword
// and builds the default Cartesian names without derivative operators; it
// keeps its fit requests in a plain list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/containers/nvector.h"
#include "base/text/bstring.h"
#include "base/text/bstringvector.h"
#include "base/text/textloc.h"
#include "expr/eval/evalcontext.h"
#include "fem/elements/metrics.h"

class formulas;
class tree;

// What a fit request names: the operator, the tree (and a second one), the
// numeric parameters and the selector names.
struct fit_request {
    int op = 0;                      // fit operator (volint, fitfun, valop ...)
    tree* first = nullptr;           // the integrand or fitted tree (owned)
    tree* second = nullptr;          // a weight or evaluation point (owned)
    int n1 = 0, n2 = 0;              // numeric selectors or parameters
    double real = 0;                 // real parameter
    bstringvector names;             // selector names
    textloc source;                  // where the integrand was written
    std::uint8_t function_args = 0;  // the integrand refers to function arguments
    int var1 = 0, var2 = 0;          // Jacobian entry: the two variable numbers
    fit_request() = default;
    fit_request(const fit_request&) = delete;
    fit_request& operator=(const fit_request&) = delete;
    ~fit_request();
};

// The reader's view of the problem-data record.
class reader_problem : public evalproblem {
public:
    reader_problem();
    ~reader_problem() override;

    bstring title;                   // the TITLE text
    std::uint8_t time_dependent = 0; // the problem is time dependent
    std::uint8_t error_requested = 0;  // the name ERROR was used
    std::uint8_t coords_built = 0;   // the coordinate system has been built
    int modes = 0;                   // eigenmodes requested (MODES)
    int stages = 0;                  // the STAGES setting, 0 = not given
    int shortest_stage_list = 0;     // shortest STAGED list read, 0 = none
    double start_time = 0;           // the run's start time
    double end_time = 0;             // the run's end time
    bstringvector coord_names;       // slots 1-3 spatial, 4 time (7 slots)
    std::uint8_t domain_dimension = 0;  // the domain's dimension byte
    std::unique_ptr<formulas> own_forms;  // the analysed problem when no other is given
    std::vector<std::unique_ptr<fit_request>> fits;  // fit requests, number = index + 1
    nvector jacobian_fits;           // numbers of the Jacobian fits
    nvector time_integral_fits;      // numbers of the time-integral fits
    localize eval_point;             // the point at which the reader evaluates constants
    element eval_cell;               // its element record (region = the region being read)

    // Chooses the coordinate system by keyword (upper case) and count (0:
    // the system's own); sets the default names; returns the dimension, 0
    // for an unknown keyword.
    virtual int select_coordinates(const char* keyword, int count);
    // Builds the coordinate system (Cartesian 2D when none was chosen) and
    // registers its coordinates and derivative operators.
    virtual void build_coordinates(coordinate_sink& sink);
    // Registers the time coordinate (slot 4) once.
    virtual void time_coordinate(coordinate_sink& sink);
    // The coordinate (1 or 2) that is a radius in a two-dimensional
    // cylindrical system; 0 in any other system.
    virtual int radial_coordinate() const { return 0; }
    // The name under which variable v is shown (borrowed; null: none known).
    virtual const bstring* variable_name(int v) const { (void)v; return nullptr; }
    // The integration weight of volume and surface integrands (borrowed; null: 1).
    virtual const tree* integral_weight() const { return nullptr; }

    // The fit with the same operator, parameters, selectors and an equal
    // tree, else a new one made from the request; returns its number.  The
    // request's trees are taken either way.
    virtual int make_fit(fit_request& request);
    // Fit n (1-based).
    fit_request& fit_record(int n) { return *fits[size_t(n - 1)]; }

protected:
    std::uint8_t time_registered_ = 0;
};
