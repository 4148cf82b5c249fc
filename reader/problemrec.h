// The problem description that the declaration sections of a script build.
//
// problem_record adds to the reader's view of the problem-data record
// (reader/rdproblem.h) what the VARIABLES, DEFINITIONS, EQUATIONS, TIME and
// SELECT sections write: the variables and their names, the equation
// groups, the moving-mesh table, the flags of the problem's kind, the
// RESOLVE and FRONT fit lists, the position of END, and the run settings
// (reader/runcontrol.h).  Solution control's problem-data record derives
// from it.  The section actions find it as the reader's bound problem; a
// reader bound to no problem_record only checks the grammar of these
// sections.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/containers/nvector.h"
#include "base/text/bstringvector.h"
#include "base/text/textloc.h"
#include "domain/layered/layerdomain.h"
#include "expr/records/variable.h"
#include "expr/trees/treevector.h"
#include "plots/exports/transferread.h"
#include "plots/plotlists.h"
#include "reader/rdproblem.h"
#include "reader/runcontrol.h"

class domainspec;

// A BATCH list: the scripts a batch script names, run one after the other.
struct batch_list {
    bstringvector names;            // the scripts to run, in order, as found on disk
    std::int32_t delay = 1;         // seconds to wait between two runs (DELAY)
    std::uint8_t is_batch = 0;      // the script just read is a batch list
    std::uint8_t slave = 0;         // set by the run: the script being read is itself a member of a batch list
    std::uint8_t nodelay = 0;       // set by the run to skip the waits; cleared when a list starts
};

class parse_pde;

class problem_record;

// What the domain asks of the run that the record describes: the AT points
// of its histories.
class record_domain_host : public domain_host {
public:
    problem_record* owner = nullptr;  // the record
    // The AT point trees of every HISTORY record, at its first plotted expression.
    void history_points(std::vector<std::pair<tree*, textloc>>& out) override;
};

// The problem description of one run.
class problem_record : public reader_problem {
public:
    problem_record();
    ~problem_record() override;

    runcontrol run;                  // the SELECT settings, reset before every parse
    // Set by the run from its command line (kept across parses, not reset by the preset):
    std::uint8_t syntax_only = 0;    // data tables and transfer files named in the script are not read
    std::int32_t fault_level = 0;    // assembly and time stepping call the fault injector at this level; 0 never
    variablevector variables;        // variable n is slot n
    bstringvector variable_names;    // the name under which each variable is shown
    int variable_count = 0;          // also the number of the latest variable
    int equation_count = 0;
    nvector2 groups;                 // equation groups (variable numbers), taken in order
    nvector finally_group;           // the FINALLY group
    nvector initial_group;           // the INITIAL EQUATIONS group
    std::int16_t moving_variable[5] = {};  // by coordinate index: the variable that moves it
    nvector declared_params;         // parameters declared without a value
    nvector resolve_fits;            // RESOLVE requests (fit numbers)
    nvector front_fits;              // FRONT requests (fit numbers)
    std::uint8_t eigen = 0;          // an eigenvalue problem (MODES > 0)
    std::uint8_t lagrangian = 0;     // LAGRANGIAN EQUATIONS
    std::uint8_t moving_mesh = 0;    // some variable moves the mesh
    std::uint8_t mesh_moving[2] = {};  // the computation mesh's two moving flags
    std::uint8_t simplex_variables = 0;  // some variable is SIMPLEX
    std::uint8_t staged_domain = 0;  // the domain depends on the stage
    int last_layer = 0;              // the number of the last layer EXTRUSION added
    std::int32_t mesh_smoothing = 0; // a moving variable's equation smooths the mesh
    textloc end_position;            // where END stands
    std::uint8_t scalar_notice = 0;  // the SCALAR VARIABLES notice was given in this parse
    std::uint8_t finish_notice = 0;  // the FINISH notice was given in this parse
    treevector name_values;          // value trees of the names made here (variables' leaves)
    // Per variable (index n - 1): what the variable record does not hold.
    struct variable_marks {
        std::uint8_t simplex = 0;          // SIMPLEX
        std::uint8_t time_derivative = 0;  // its equation has a time derivative
        std::int32_t moving_coordinate = 0;  // the coordinate it moves, 0 none
        std::int32_t mesh_smoothing = 0;   // its equation smooths the mesh
        std::int32_t component = 0;        // 1-3: component of a vector variable
    };
    std::vector<variable_marks> marks;
    tree* lambda_initial = nullptr;  // the eigenvalue's initial value; owned
    // Where the equations being read go: the group (k >= 1: groups[k], 0 the
    // FINALLY group, -1 the initial-equation group) and the list (main or initial).
    int eqn_group = 1;
    std::uint8_t initial_list = 0;
    // Regions of the domain, for the END check; -1 while no domain is attached.
    int region_count = -1;
    // The domain the BOUNDARIES section draws (the layered domain record,
    // which in one and two dimensions is the domain itself).
    domainspec domain;
    record_domain_host domain_services;  // the domain's host (the record's services)

    // The name under which variable v is shown; null outside 1..count.
    const bstring* variable_name(int v) const override {
        return v >= 1 && v <= variable_names.count() ? &variable_names[v] : nullptr;
    }
    // Sets the run settings to their defaults before a parse.
    void preset() { run.preset(); }

    // ---- the plot sections and batch lists ----
    plot_lists plots;                // plot, geometry and time records and the section lists
    batch_list batch;                // the BATCH list of a batch script
    // Reports a problem the user may pass over (a warning) and returns when
    // the run goes on; the default writes it to the log and goes on.
    virtual void pause_quit(const char* message);
    // Reports a warning about the script and goes on (a hidden run tells it
    // on standard error); the default writes it to the log.
    virtual void warn(const char* message);

    // ---- transfer files ----
    std::vector<std::unique_ptr<transfer_file>> transfers;  // the imported files, in statement order
    transfer_file* mesh_transfer = nullptr;  // the file whose mesh the run starts from (one of transfers)
    // Reports an evaluation outside a transfer file's mesh, before the
    // script error that follows; the default is pause_quit.
    virtual void transfer_report(const char* message) { pause_quit(message); }
};

namespace reading {
// The reader's problem record, or null when it is bound to none.
problem_record* record(parse_pde& r);
}  // namespace reading
