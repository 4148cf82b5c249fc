// qvparse [--rules] FILE: reads a script with the script reader and prints "ok" with a
// one-line summary, or the script error as the system reports it ("*****
// Line L Col C:" and the message), with exit code 1.  For developers and
// tests: the run log and the echo of the lines read are switched off.
// --rules also prints the numbers of the rules reduced, in order.  The
// summary goes on with the title, the coordinates and, one per line, each
// definition's expression as the reader parsed it, then the variables, the
// equation groups, the time range, the stages and the modes, one line per
// plot record and time record, and the scripts of a batch list.  When the
// script has a BOUNDARIES section, the domain is built as a run's grid stage
// builds it (one or two dimensions) and printed: its regions with their
// areas, the redefinitions of parameters in regions, every edge with its
// shape, joints, sides and condition tag, the joints that carry conditions,
// the tags with the conditions they give each variable, and the periodic
// pairings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "fem/startup.h"
#include "plots/plotlists.h"
#include "reader/rdpde.h"
#include "domain/layered/layerdomain.h"
#include "expr/analysis/formulas.h"
#include "mesh/front2d/mesher2.h"
#include "reader/rdshow.h"
#include "solve/pdedat.h"

namespace {

// The definitions read, as "NAME = tree" lines.
std::vector<std::string> definitions;

// Records the expression of each definition (rule R137: name = conditional) before its action.
void record_definition(parse_pde&, int rule, parsevalue* cells, int) {
    if (rule == 137) definitions.push_back(std::string(cells[0].text.view()) + " = " + rdexpr::show(cells[2].tree));
}

// One line per plot record: number, kind, mode, captions (" | " between
// lines), the function labels in brackets and the geometry record; then the
// time records.
void print_plots(const plot_lists& L) {
    if (L.records.count == 0 && !L.eigen_summary) return;
    std::printf("plots: %d records, %d geometries, %d time records\n", L.records.count, L.bases.count, L.times.count);
    auto show = [](int n, const plotrec& p) {
        std::string caps, labels;
        for (int k = 1; k <= p.captions.count(); ++k) caps += (k > 1 ? " | " : "") + std::string(p.captions[k].c_str());
        for (int k = 1; k <= p.function_labels.count(); ++k)
            labels += (k > 1 ? ", " : "") + std::string(p.function_labels[k].c_str());
        std::printf("  %d %s", n, plot_kind_name(p.kind));
        if (p.mode) std::printf(" mode %d", p.mode);
        std::printf(": %s [%s] geometry %d", caps.c_str(), labels.c_str(), p.base_index);
        if (p.report_labels.count()) std::printf(", %d reports", p.report_labels.count());
        std::printf("\n");
    };
    for (int i = 1; i <= L.records.count; ++i) show(i, L.records[i]);
    if (L.eigen_summary) show(999, *L.eigen_summary);
    for (int i = 1; i <= L.times.count; ++i) {
        const timerec& t = L.times[i];
        std::printf("  time record %d:", i);
        if (t.cycle) std::printf(" every %d cycles", t.cycle);
        for (int k = 1; k <= t.times.count(); ++k) std::printf(" %g", t.times[k]);
        std::printf(" (%d plots, %d exports)\n", t.plots.count(), t.exports.count());
    }
}

// The shown name of variable v.
std::string variable(const pdedat& p, int v) {
    const bstring* n = p.variable_name(v);
    return n && n->length ? std::string(n->c_str()) : "#" + std::to_string(v);
}

// The front's host with the script's growth and node limit.
class script_front_host : public mesh_front_host {
public:
    script_front_host(compmesh& m, const runcontrol& run) : mesh_front_host(m), run_(run) {}
    double grow() const override { return run_.grofac > 0 ? run_.grofac : 0.3; }
    int node_limit() const override { return run_.nodelimit > 0 ? run_.nodelimit : 40000000; }

private:
    const runcontrol& run_;
};

// Meshes the built plane domain and prints the mesh's size and quality.
void print_mesh(pdedat& p) {
    domain& d = p.domain;
    compmesh mesh(nullptr, meshbasis::tri3, true, false);
    mesh.dom = &d;
    mesh.space_dim = 2;
    // NGRID left 0 by the script: the two-dimensional default.
    d.build_features(p.run.ngrid > 0 ? p.run.ngrid : 15);
    script_front_host host(mesh, p.run);
    mesher2::grid2d(mesh, &host);
    double area = 0, least = 180;
    int cells = 0, nodes = 0;
    for (int c = 1; c <= mesh.NCELLS; ++c) {
        if (!mesh.cell_live(c)) continue;
        const dpoint3& a = mesh.POS[mesh.NODIX(c, 1)];
        const dpoint3& b = mesh.POS[mesh.NODIX(c, 2)];
        const dpoint3& e = mesh.POS[mesh.NODIX(c, 3)];
        area += 0.5 * ((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x));
        const dpoint3* v[3] = {&a, &b, &e};
        for (int k = 0; k < 3; ++k) {
            dpoint3 u = *v[(k + 1) % 3] - *v[k], w = *v[(k + 2) % 3] - *v[k];
            double cs = dot(u, w) / (norm(u) * norm(w));
            least = std::min(least, std::acos(std::max(-1.0, std::min(1.0, cs))) * 180 / M_PI);
        }
        ++cells;
    }
    for (int n = 1; n <= mesh.NODES; ++n) nodes += mesh.node_live(n) ? 1 : 0;
    std::printf("mesh: %d nodes, %d triangles, area %.10g, least angle %.1f degrees\n", nodes, cells, area, least);
}

// Builds the script's domain and prints it.
void print_domain(pdedat& p) {
    domainspec& d = p.domain;
    if (p.dimension == 3) {
        // The layered domain built into its faces and bricks, with its report.
        ::domain B;
        d.build_layered(B);
        std::printf("domain: %d plan regions, %d surfaces\n", d.regions.count, d.sheet_count());
        B.print(stdout, nullptr);
        return;
    }
    if (p.dimension == 1)
        d.build_1d_domain();
    else
        d.build_2d_domain();
    std::printf("domain: %d regions, %d edges, %d joints\n", d.regions.count, d.edges.count, d.joints.count);
    for (int r = 1; r <= d.regions.count; ++r) {
        const regionrec& R = d.regions[r];
        std::printf("  region %d %s", r, region_kind_name(R.kind));
        if (R.name.length) std::printf(" '%s'", R.name.c_str());
        if (R.tag) std::printf(" tag %d", R.tag);
        std::printf(": %d loops", R.loops.count());
        if (p.dimension == 2) std::printf(", area %.10g", d.region_area(r));
        std::printf("\n");
    }
    const paramtable& table = p.forms->params;
    for (int k = 1; k <= table.count; ++k)
        for (int r = 1; r <= table[k].regions.count; ++r)
            if (table[k].regions[r]) std::printf("  %s in region %d = %s\n", table[k].name(), r, rdexpr::show(table[k].regions[r]).c_str());
    for (int e = 1; e <= d.edges.count; ++e) {
        const edgerec& E = d.edges[e];
        const jointrec& a = d.joints[E.joint1];
        const jointrec& b = d.joints[E.joint2];
        std::printf("  edge %d %s (%g,%g)-(%g,%g) sides %d|%d", e, edge_shape_name(E.shape), a.x, a.y, b.x, b.y, E.side1,
                    E.side2);
        if (E.bctag) std::printf(" tag %d", E.bctag);
        if (!E.live()) std::printf(" dead");
        if (E.flags & edge_feature) std::printf(" feature");
        if (E.flags & edge_jump) std::printf(" jump");
        if (E.periodic) std::printf(" periodic %d image %d", E.periodic, E.pimage);
        std::printf("\n");
    }
    for (int j = 1; j <= d.joints.count; ++j) {
        const jointrec& J = d.joints[j];
        if (J.bctag == 0 && (J.kind & 7) != joint_fixed) continue;
        std::printf("  joint %d (%g,%g)", j, J.x, J.y);
        if (J.bctag) std::printf(" tag %d", J.bctag);
        if ((J.kind & 7) == joint_fixed) std::printf(" node point");
        std::printf("\n");
    }
    const bcs& store = p.forms->bcs;
    for (int t = 1; t <= store.tags.count(); ++t) {
        std::printf("  tag %d:", t);
        const nvector& l = store.tags[t];
        for (int v = 1; v <= l.count(); ++v) {
            if (l[v] == 0) continue;
            const bcrec& b = store[l[v]];
            std::printf(" %s(%s) = %s;", bc_kind_name(b.kind, true), variable(p, v).c_str(), rdexpr::show(b.formula).c_str());
        }
        std::printf("\n");
    }
    for (int k = 1; k <= d.periodics.count; ++k) {
        const pairing& P = d.periodics[k];
        std::printf("  %s %d map %s:", P.sign < 0 ? "antiperiodic" : "periodic", k, rdexpr::show(P.PMAP).c_str());
        for (int i = 1; i <= P.ToEdge.count(); ++i)
            std::printf(" %d->%d", P.ToEdge[i], i <= P.FromEdge.count() ? P.FromEdge[i] : 0);
        std::printf("\n");
    }
    if (p.dimension == 2) print_mesh(p);
}

}  // namespace

int main(int argc, char** argv) {
    QV_TRACE("qvparse::main");
    // A developer tool: the programs' start-up, without a user folder.
    startup::initialise(__TIME__, __DATE__, startup::user_folder::none);
    bool rules = argc == 3 && std::string(argv[1]) == "--rules";
    if (argc != 2 && !rules) {
        std::fprintf(stderr, "usage: qvparse [--rules] FILE\n");
        return 2;
    }
    const char* script = argv[argc - 1];
    thread_context* c = current_context();
    c->log_stream = nullptr;
    c->message_stream = nullptr;
    try {
        pdedat problem;
        parse_pde reader(&problem);
        reader.record_rules = rules;
        reader.observer = record_definition;
        reader.read(script);
        for (size_t i = 0; i < reader.reduced_rules.size(); ++i)
            std::printf("%d%s", reader.reduced_rules[i], (i + 1) % 20 == 0 || i + 1 == reader.reduced_rules.size() ? "\n" : " ");
        int lines = 0;
        for (int k = 1; k <= reader.files.file_count(); ++k) lines += reader.files.file(k)->last_line();
        std::printf("ok: %ld reductions (%ld by actions not built yet), %d lines in %d files\n", reader.reductions,
                    reader.unbuilt_count, lines, reader.files.file_count());
        if (problem.title.length) std::printf("title: %s\n", problem.title.c_str());
        if (problem.coords_built) {
            std::printf("coordinates:");
            for (int k = 1; k <= problem.dimension && k < problem.coord_names.count(); ++k)
                std::printf(" %s", problem.coord_names[k].c_str());
            std::printf(" (dimension %d)\n", problem.dimension);
        }
        for (const auto& d : definitions) std::printf("  %s\n", d.c_str());
        if (problem.variable_count > 0) {
            std::printf("variables:");
            for (int v = 1; v <= problem.variable_count; ++v) std::printf(" %s", problem.variable_names[v].c_str());
            std::printf(" (%d field, %d global)\n", problem.field_count, problem.global_count);
            std::printf("equations: %d in %d groups", problem.equation_count, problem.groups.count());
            if (problem.finally_group.count() > 0) std::printf(", %d finally", problem.finally_group.count());
            std::printf("\n");
        }
        if (problem.time_dependent) std::printf("time: %g to %g\n", problem.start_time, problem.end_time);
        if (problem.stages > 0) std::printf("stages: %d\n", problem.stages);
        if (problem.modes > 0) std::printf("modes: %d\n", problem.modes);
        print_plots(problem.plots);
        if (problem.batch.is_batch) {
            std::printf("batch: %d scripts, delay %d\n", problem.batch.names.count(), problem.batch.delay);
            for (int k = 1; k <= problem.batch.names.count(); ++k) std::printf("  %s\n", problem.batch.names[k].c_str());
        }
        if (problem.domain.regions.count > 0) print_domain(problem);
        return 0;
    } catch (const rt_exception& e) {
        if (e.code == rt_script && e.location) {
            std::printf("***** Line %d Col %d:\n%s\n", e.location->line, e.location->column, e.message.c_str());
        } else {
            std::printf("Error: %s\n", e.message.c_str());
        }
        return 1;
    }
}
