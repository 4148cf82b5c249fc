// The problem description of a run: construction and the reader's access.
#include "reader/problemrec.h"

#include <cstdio>

#include "base/runtime/rtcontext.h"

#include "expr/analysis/formulas.h"
#include "expr/trees/trees.h"
#include "reader/rdpde.h"

// The domain and its host keep pointers into this record, so it must stay at the address where it
// was built.
problem_record::problem_record() {
    variable_names.create(0);
    own_forms = std::make_unique<formulas>();
    forms = own_forms.get();
    domain.problem = this;
    domain_services.owner = this;
    domain.host = &domain_services;
}

void record_domain_host::history_points(std::vector<std::pair<tree*, textloc>>& out) {
    out.clear();
    if (!owner) return;
    plot_lists& L = owner->plots;
    for (int i = 1; i <= L.histories.count(); ++i) {
        int k = L.histories[i];
        // The histories list holds 1-based record numbers; one outside the records is skipped.
        if (k < 1 || k > L.records.count) continue;
        plotrec& h = L.records[k];
        // Without a first plotted expression the points take the position of the command itself.
        textloc where = h.functions.count >= 1 && h.functions[1] ? h.functions[1]->position : h.command_pos;
        for (int a = 1; a <= h.at_points.count; ++a)
            if (h.at_points[a]) out.emplace_back(h.at_points[a], where);
    }
}

problem_record::~problem_record() {
    name_values.release(true);
    trees::destruct_tree(&lambda_initial);
}

void problem_record::pause_quit(const char* message) {
    // Without a log stream the message is dropped; a null message is logged as empty text.
    if (FILE* log = current_context()->log_stream) std::fprintf(log, "WARNING: %s\n", message ? message : "");
}

// The call is virtual, so a derived class that overrides only pause_quit receives these warnings
// too.
void problem_record::warn(const char* message) { pause_quit(message); }

problem_record* reading::record(parse_pde& r) { return dynamic_cast<problem_record*>(&r.data()); }
