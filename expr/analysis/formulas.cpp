// The equation analysis driver, the steps its stages share and the listings.
#include "expr/analysis/formulas.h"

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysis.h"
#include "expr/eval/treeval.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treemods.h"
#include "expr/symbolic/treeterms.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecse.h"
#include "expr/trees/treeprint.h"

namespace {

// Drives the equation analysis from the parameter check to the closing tables and supplies the
// steps its stages share. analyze_eq ties the problem and the formulas record together through
// construct, then runs the stages in a fixed order: parameters are expanded first, and fits are
// built before the equations that may read them. Stages share the problem record and the current
// modifier in mod, which a stage_modifier replaces while a stage runs. Script errors leave through
// Thrower, and listings go to the context's log stream when there is one.
FILE* log_file() { return current_context()->log_stream; }

// Formats with fewer than three conversions ignore the surplus arguments. Text beyond 127
// characters is cut off.
std::string strf(const char* fmt, int a, int b = 0, int c = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

void listing(const std::string& heading, tree* t, const char* label) {
    FILE* f = log_file();
    if (!f) return;
    std::fputs(heading.c_str(), f);
    trees::print_tree(t, f, label);
}

}  // namespace

// ---- records ----

formulas::~formulas() {
    // No stage_modifier may be alive here: mod would then point to the stage's own modifier, which
    // both destructors would delete.
    delete mod;
    mod = nullptr;
    analysed_initial.Release(true);
    initial_values.release(true);
    spacings.release(true);
}

// Can be called again: the modifier is made once and then only set up anew. A null problem is
// accepted and gives stage 0 without any back links. Otherwise the problem keeps pointers into
// this record, so the record must outlive their use.
void formulas::construct(analysis_problem* p) {
    problem = p;
    if (!mod) mod = new modifier;
    mod->setup(p, 0, p ? p->stage : 0);
    mod->forms = this;
    mod->parameters = &params;
    if (p) {
        p->forms = this;
        p->context.params = &params;
        p->context.analysis = this;
    }
}

analysis_problem::analysis_problem() { treeval::bind_context(context, this, nullptr); }

analysis_problem::~analysis_problem() {
    trees::destruct_tree(&volume_factor);
    trees::destruct_tree(&surface_factor);
}

tree* analysis_problem::convert_motion(modifier& m, tree* t) const {
    // Indexed from 1 like mesh_motion, one name per coordinate; slot 0 is only a filler.
    const bstring* movers[4] = {nullptr, name_of(mesh_motion[1]), name_of(mesh_motion[2]), name_of(mesh_motion[3])};
    return treemods::motion_convert(m, t, mesh_motion, 3, movers);
}

bstring analysis_problem::region_label(int c) { return bstring(strf("%d", c).c_str()); }

// ---- common steps ----

stage_modifier::stage_modifier(formulas& f) : f_(f), own_(new modifier), saved_(f.mod) {
    // The new modifier takes over the stage of the one it replaces, or 0 if there was none. Code
    // that reads f.mod, such as finish_term, then works with the same modifier the stage gets from
    // get(), including its current compartment.
    own_->setup(f.problem, 0, saved_ ? saved_->stage : 0);
    own_->forms = &f;
    own_->parameters = &f.params;
    f.mod = own_;
}

stage_modifier::~stage_modifier() {
    // The old modifier is put back before the stage's own is deleted, so mod does not point to
    // freed memory. Nested stages must end in reverse order, which local objects do by themselves.
    f_.mod = saved_;
    delete own_;
}

// With a formulas level of 1 and a fitting level of 2, the plain call gives 1 and the call for
// fits gives 2. A coded script gives 0 whatever the settings.
int formulas::listing_level(bool fits) const {
    if (!problem || problem->coded) return 0;
    int l = problem->formulas_level;
    if (fits && problem->fitting_level > l) l = problem->fitting_level;
    return l;
}

// Both numbers must be in the same list. A variable that is in no group therefore gives false even
// when compared with itself.
bool formulas::common_eqset(int i, int j) const {
    QV_TRACE("formulas::common_eqset");
    auto both = [&](const nvector& g) { return g.find(std::uint16_t(i)) && g.find(std::uint16_t(j)); };
    if (both(problem->initial_group)) return true;
    for (const nvector& g : problem->then_groups)
        if (both(g)) return true;
    return both(problem->further_group);
}

namespace {

// The equation group that decides for variable i: the initial-equations
// group, the THEN groups in order, the further group; null when none holds it.
const nvector* group_of(const analysis_problem& p, int i) {
    if (p.initial_group.find(std::uint16_t(i))) return &p.initial_group;
    for (const nvector& g : p.then_groups)
        if (g.find(std::uint16_t(i))) return &g;
    if (p.further_group.find(std::uint16_t(i))) return &p.further_group;
    return nullptr;
}

}  // namespace

void formulas::set_fit_nonlin(int i, tree* t, int compartment) { fit_nonlin(i, t, compartment, false); }

void formulas::set_fit_nonlin_volume(int i, tree* t, int compartment) { fit_nonlin(i, t, compartment, true); }

// Collects the fits the tree reads and looks in each fit's own tree for a variable of i's group.
// It needs the current modifier and the results of build_fits. A variable already marked
// fit_coupled is skipped, as it carries both flags and nothing further can be learned.
void formulas::fit_nonlin(int i, tree* t, int compartment, bool val_columns) {
    QV_TRACE("formulas::set_fit_nonlin");
    if (!t || !problem || problem->eigen || !mod) return;
    variable* v = problem->variables.at(i);
    if (!v || v->fit_coupled) return;
    const nvector* group = group_of(*problem, i);
    if (!group) return;
    nvector fits;
    treemods::find_fits(*mod, fits, t);
    for (int k = 1; k <= fits.count(); ++k) {
        tree* f = problem->find_fit_tree(fits[k], compartment, 0);
        if (!f) f = problem->find_fit_tree(fits[k], 0, 0);
        if (f && trees::find_variable_ref(f, *group)) {
            v->nonlinear = 1;
            // A VAL of the values alone has its columns in the volume Jacobian.
            const std::size_t at = std::size_t(fits[k] - 1);
            // Such a VAL sets only nonlinear, and the loop goes on because a later fit may still
            // couple the equation. A volume form reading a VAL and an integral of the same
            // variable gets nonlinear from the first and fit_coupled from the second. The depends
            // test relies on build_fits having closed that list.
            if (val_columns && at < problem->fits.size() && problem->fits[at].kind == ops::valop &&
                problem->fits[at].depends.count() == 0)
                continue;
            v->fit_coupled = 1;
            return;
        }
    }
}

// Looks only for direct references in the tree; those hidden inside fits are the work of
// fit_nonlin. The problem must be set, since it is used here without a null test.
void formulas::set_nonlin(int i, tree* t, const tree* where) {
    QV_TRACE("formulas::set_nonlin");
    const nvector* group = group_of(*problem, i);
    if (!group) return;
    tree* leaf = trees::find_variable_ref(t, *group);
    if (!leaf) return;
    if (variable* v = problem->variables.at(i)) v->nonlinear = 1;
    if (problem->eigen) {
        const char* msg =
            "Quorvan cannot solve nonlinear Eigenvalue problems.\n(the Jacobian matrix cannot depend on eigenfunctions)";
        textloc at = where ? trees::position(where) : textloc{};
        // An empty position, whether where is null or its node carries none, falls through to the
        // error at the offending leaf.
        if (at.file || at.line) Thrower::parse_error(at, msg);
        Thrower::node_error(leaf, msg);
    }
}

// Hands back the same tree, so ownership does not change. A null tree is passed through with size
// 0. Nothing should rewrite the tree afterwards, since linking ties equal subtrees together and a
// change to one would reach the others.
tree* formulas::finish_term(tree* t, int* size) {
    QV_TRACE("formulas::finish_term");
    if (!t) {
        if (size) *size = 0;
        return t;
    }
    treeclas::classify_value(*mod, t, 0);
    // Counted before linking, so the size does not depend on the CSE switch.
    if (size) *size = trees::count_nodes(t);
    if (problem && problem->cse) {
        // The tree is linked against itself, then its common parts are entered in the problem's
        // table, which analyze_eq empties at the start of a run.
        trees::link_common(t, t);
        trees::cse_define(t, problem->cse_table);
    }
    return t;
}

// ---- listings ----

void formulas::dbeqn(int i, int c, int j, tree* t, const char* label) const {
    // An index j below 1 means there is no second index: equation 2 in region 1 is headed "REGION
    // 1 label[2]", and with j=3 "REGION 1 label[2][3]".
    std::string title = j < 1 ? strf("\nREGION %d ", c) + label + strf("[%d]", i)
                              : strf("\nREGION %d ", c) + label + strf("[%d][%d]", i, j);
    FILE* f = log_file();
    if (f) trees::print_tree(t, f, title.c_str());
}

void formulas::dbbc(int b, int c, int j, tree* t, const char* label) const {
    std::string h = strf("\nBC %d  REGION %d ", b, c);
    if (j > 0) h += strf(" VARIABLE %d ", j);
    listing(h, t, label);
}

// A compartment or variable number of 0 leaves that part out of the heading.
void formulas::dbscal(int s, int c, int j, tree* t, const char* label) const {
    std::string h = strf("\nGLOBAL %d", s);
    if (c > 0) h += strf("  REGION %d", c);
    if (j > 0) h += strf("  VARIABLE %d", j);
    listing(h + "\n", t, label);
}

void formulas::dbfit(int f, int c, tree* t, const char* label) const { listing(strf("\nFIT #%d  REGION %d\n", f, c), t, label); }

void formulas::dbpl(int p, int c, tree* t, const char* label) const {
    listing(strf("\nPLOT FUN %d  REGION %d\n", p, c), t, label);
}

void formulas::dbcon(int k, int c, int j, tree* t, const char* label) const {
    std::string h = strf("\nCONSTRAINT %d  REGION %d", k, c);
    if (j > 0) h += strf("  VARIABLE %d", j);
    listing(h + "\n", t, label);
}

void formulas::db_init(int v, int c, tree* t, const char* label) const {
    listing(strf("\nINITIAL %d  REGION %d\n", v, c), t, label);
}

// ---- driver ----

int formulas::analyze_eq(analysis_problem* p) {
    QV_TRACE("formulas::analyze_eq");
    construct(p);
    // build_fits and build_plots set level again for their own listings, so its value does not
    // hold for the whole run.
    level = listing_level();
    FILE* f = log_file();
    if (level >= 1 && f) {
        std::fputs("ENCRYPTED=0\n", f);
        std::fputs("\n----------- EQUATION ANALYSIS ---------------\n"
                   "Equations in the following listings are presented as computation trees turned sideways.\n"
                   "Columns represent levels of the tree, and are delimited by '|'\n"
                   "In this representation, the expression a+b*c appears as:\n"
                   "|   + |   * |   C\n"
                   "            |   B\n"
                   "      |   A\n"
                   "Derivatives are represented by appending a dot and the differentiated coordinate.\n"
                   "The operator <V> represents volume integration weighted by basis function.\n"
                   "A dotted volume integral represents volume integration weighted by the indicated\n"
                   "derivative of the basis function.\n"
                   "The operator <S>.c represents surface integration weighted by the indicated\n"
                   "direction cosine.\n"
                   "Vector components are listed top to bottom as Z,Y,X, so that turning\n"
                   "the tree sideways produces X,Y,Z left to right.\n\n\n",
                   f);
    }
    p->cse_table.resize(0);
    // Must come before lock_params, because a definition that refers to itself has no finite
    // expansion. A nonzero result packs two numbers: the low 16 bits are the parameter, the rest
    // selects its tree. For example, 0x20005 means parameter 5 and selector 2.
    int r = params::param_dependencies(params);
    if (r != 0) {
        int n = r & 0xFFFF;
        param* rec = params.at(n);
        tree* at = params::param_tree(params, n, r >> 16);
        std::string msg = std::string("Recursive Definition of ") + (rec ? rec->name() : "");
        if (at) Thrower::node_error(at, msg.c_str());
        Thrower::parse_error_noloc(msg.c_str());
    }
    lock_params();
    if (level >= 1 && f) params::print_params(params, f);
    if (f) params::summarize_expanded_params(params, f);
    if (level >= 2 && f) params::print_expanded_params(params, f);
    // Comes before the equations because fit_nonlin reads the kinds, trees and closed depends of
    // the fits.
    build_fits();
    build_equations();
    summarize_equations();
    build_bcs();
    summarize_bcs();
    build_scalars();
    build_constraints();
    build_init();
    // The closure also brings in fits reached indirectly. If an equation reads fit 4 and fit 4
    // depends on fit 2, a time integral in fit 2 is refused below although the equation does not
    // name it.
    p->fit_closure(p->equation_fits);
    for (int k = 1; k <= p->equation_fits.count(); ++k) {
        int n = p->equation_fits[k];
        if (n < 1 || std::size_t(n) > p->fits.size() || p->fits[std::size_t(n - 1)].kind != ops::timeint) continue;
        const char* msg = "Implicit dependences of variables\nin TIME_INTEGRALs are illegal.\nUse a SCALAR VARIABLE";
        tree* at = p->fits[std::size_t(n - 1)].argument;
        if (at) Thrower::node_error(at, msg);
        Thrower::parse_error_noloc(msg);
    }
    build_plots();
    // Runs after the last stage that builds trees, so the fit arguments stay unlinked until then.
    // It comes before summarize_fits, which prints the complexity it stores.
    if (p->cse) cse_fits();
    summarize_fits();
    summarize_plots();
    if (f) {
        // Has to wait for all stages, because build_plots still adds to params.used while it
        // traces arguments and reports.
        std::fputs("\n==UNUSED== PARAMETER DEFINITIONS:\n", f);
        int counter = 0;
        for (int n = 1; n <= params.count; ++n)
            if (!params.used.find(std::uint16_t(n))) params::print_pname(params, n, counter, f);
        if (counter != 0) std::fputc('\n', f);
        std::fputc('\n', f);
    }
    return 1;
}
