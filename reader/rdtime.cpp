// The TIME section (start, end, first step, halt threshold or condition,
// largest step, critical times), values for the current stage, and the
// end of the script with its checks.
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/symbolic/treemods.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rddecl.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

// The start clause: "FROM" value, or a bare value after "TIME".
void time_start(parse_pde& r, parsevalue& value) {
    QV_TRACE("rdomain::time_start");
    problem_record* p = reading::record(r);
    if (!p) return;
    textloc at = value.pos;
    double v = rdexpr::constize(r, value);
    if (r.time_range_set) Thrower::parse_error(at, "TIME RANGE DUPLICATION");
    p->start_time = v;
    p->time_dependent = 1;
}

}  // namespace

void rdomain::tstart1(parse_pde& r, parsevalue& value) { time_start(r, value); }

void rdomain::tstart2(parse_pde& r, parsevalue&, parsevalue& value) { time_start(r, value); }

void rdomain::tend2(parse_pde& r, parsevalue&, parsevalue& value) {
    QV_TRACE("rdomain::tend2");
    problem_record* p = reading::record(r);
    if (!p) return;
    textloc at = value.pos;
    double v = rdexpr::constize(r, value);
    if (p->stages > 0 || p->shortest_stage_list > 0)
        Thrower::parse_error(at, "Staged Problems Cannot Be Time Dependent.");
    p->end_time = v;
    r.time_range_set = 1;
    rdexpr::set_timedep(r, at);
}

void rdomain::tby2(parse_pde& r, parsevalue&, parsevalue& value) {
    if (problem_record* p = reading::record(r)) p->run.deltat = rdexpr::constize(r, value);
}

void rdomain::haltdt(parse_pde& r, parsevalue&, parsevalue&, parsevalue& value) {
    if (problem_record* p = reading::record(r)) p->run.halt_threshold = rdexpr::constize(r, value);
}

void rdomain::haltcondition(parse_pde& r, parsevalue&, parsevalue&, parsevalue& comparison) {
    problem_record* p = reading::record(r);
    if (!p) return;
    trees::destruct_tree(&p->run.halt_condition);
    p->run.halt_condition = comparison.tree;
    comparison.tree = nullptr;
}

void rdomain::limitdt(parse_pde& r, parsevalue&, parsevalue&, parsevalue& value) {
    if (problem_record* p = reading::record(r)) p->run.largest_step = rdexpr::constize(r, value);
}

void rdomain::criticaltimes(parse_pde& r, parsevalue&, parsevalue& value) {
    if (problem_record* p = reading::record(r)) p->run.critical_times.append(rdexpr::constize(r, value));
}

double rdomain::stageize(parse_pde& r, tree* t, const textloc& pos) {
    QV_TRACE("rdomain::stageize");
    if (t && (treemods::find_op(r.modifier, t, ops::stageparam) || treemods::find_op(r.modifier, t, ops::stageval)))
        if (problem_record* p = reading::record(r)) p->staged_domain = 1;
    return rdexpr::constize(r, t, pos);
}

double rdomain::stageize(parse_pde& r, tree* t) { return stageize(r, t, t ? t->position : textloc{}); }

double rdomain::stageize(parse_pde& r, parsevalue& cell) {
    tree* t = cell.tree;
    cell.tree = nullptr;
    return stageize(r, t, cell.pos);
}

void rdomain::uncoded_end(parse_pde& r, parsevalue& end) {
    if (problem_record* p = reading::record(r)) p->end_position = end.pos;
    end.ival = 0;
}

// The enciphered-script forms: the key after END is accepted and ignored
// (scripts are never enciphered here), and END is recorded as plain END.
void rdomain::coded_end(parse_pde& r, parsevalue& end, parsevalue&) { uncoded_end(r, end); }

void rdomain::coded_end1(parse_pde& r, parsevalue& end, parsevalue&) { uncoded_end(r, end); }

void rdomain::endup(parse_pde& r, parsevalue& end) {
    QV_TRACE("rdomain::endup");
    problem_record* p = reading::record(r);
    if (!p) return;
    textloc at = p->end_position.file || p->end_position.line ? p->end_position : end.pos;
    rdexpr::tcheck(r, at);
    // Until a domain is attached to the record the BOUNDARIES check has nothing to count.
    if (p->region_count == 0) Thrower::parse_error(at, "No BOUNDARIES Specified");
    // A periodic pairing ties each variable to its image as it is (negated
    // when antiperiodic); a map of the values is not applied, so it is refused.
    const textloc& map = r.boundary.mappos;
    if (map.file || map.line)
        Thrower::parse_error(map, "MAP is not supported: a PERIODIC boundary repeats each variable\n"
                                  "(ANTIPERIODIC repeats it negated)");
    if (r.loops.count() > 0) Thrower::parse_error(r.loops.innermost().body, "Unclosed REPEAT loop");
}

void rdomain::end_key(parse_pde& r, parsevalue&, parsevalue& end) { endup(r, end); }

void rdomain::end_key1(parse_pde& r, parsevalue&, parsevalue& end, parsevalue&) { endup(r, end); }

void rdomain::eof_end(parse_pde& r, parsevalue&, parsevalue& eof) {
    if (r.end_required && reading::record(r)) Thrower::parse_error(eof.pos, "Unexpected End of File");
}
