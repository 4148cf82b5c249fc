// The run's solution data: the nodal values and the assembly of the current mesh.
//
// The drivers solve for `values`, one nodal vector per field variable, which
// the evaluator reads as the run's solution and which the mesh carries
// through its refinements (they are registered in its value list, so new
// nodes get interpolated values and compaction moves them with the nodes).
// The assembly reads the run through fem::assembly_input: this record is
// its evaluator (table, EVAL and fit hooks), the domain gives the boundary
// condition of a side by the tag of the edge (2-D) or joint (1-D) that the
// side's boundary id names, and the mesh gives the periodic images and the
// contact twins.
#include <algorithm>
#include <map>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "expr/analysis/formulas.h"
#include "solve/evalspace.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runanalysis.h"
#include "solve/runhost.h"

ServiceThreadVector* pdedat::worker_pool() const { return thread ? thread->worker_pool() : nullptr; }

long pdedat::run_kbytes() const {
    thread_context* c = thread && thread->context() ? thread->context() : current_context();
    std::int64_t bytes = std::int64_t(c->allocated_bytes.load(std::memory_order_relaxed));
    if (ServiceThreadVector* pool = worker_pool()) bytes += pool->memory_bytes();
    return bytes > 0 ? long(bytes >> 10) : 0;
}

void pdedat::bind_activity() {
    if (analysis) {
        activity = analysis->activity;
        global_flags = analysis->global_flags;
    }
}

namespace {

// The pairing sign of the periodic image entity (kind 1 joint, 2 edge, 3 face) k; 0 when it is no image.
int image_sign(const domain& d, int kind, int k) {
    int source = 0, pairing = 0;
    if (kind == 1 && k >= 1 && k <= d.joints.count) {
        source = d.joints[k].rimage;
        if (source >= 1 && source <= d.joints.count) pairing = d.joints[source].periodic;
        if (pairing < 1) pairing = d.joints[k].periodic;
    } else if (kind == 2 && k >= 1 && k <= d.edges.count) {
        source = d.edges[k].rimage;
        if (source >= 1 && source <= d.edges.count) pairing = d.edges[source].periodic;
    } else if (kind == 3 && k >= 1 && k <= d.faces.count) {
        // A node inside a periodic face of a three-dimensional mesh.
        source = d.faces[k].rimage;
        if (source >= 1 && source <= d.faces.count) pairing = d.faces[source].periodic;
    }
    if (source < 1 || pairing < 1 || pairing > d.periodics.count) return 0;
    int s = d.periodics[pairing].sign;
    return s < 0 ? -1 : 1;
}

// The mesh node at each fixed point of a layered domain that carries point
// conditions and is not a joint node (a point on a surface): the nearest
// live node, when it lies within a millionth of the mesh's extent.
void fixed_point_nodes(const compmesh& m, const ::domain& d, std::map<int, int>& out) {
    std::vector<int> tagged;
    for (int j = 1; j <= d.joints.count; ++j)
        if ((d.joints[j].kind & 7) == joint_fixed3 && d.joints[j].bctag) tagged.push_back(j);
    if (tagged.empty()) return;
    dpoint3 lo{0, 0, 0}, hi{0, 0, 0};
    bool first = true;
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3& p = m.POS[n];
        if (first) lo = hi = p, first = false;
        lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
        hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
    }
    const double tol = 1e-6 * norm(hi - lo);
    for (int j : tagged) {
        const dpoint3 p = d.joints[j].xyz();
        int best = 0;
        double dist = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n)) continue;
            const double r = norm(m.POS[n] - p);
            if (!best || r < dist) best = n, dist = r;
        }
        if (best && dist <= tol && m.NODEKIND[best] != 1) out[best] = j;
    }
}

}  // namespace

int pdedat::side_condition(int boundary, int variable) const {
    // A three-dimensional mesh lies on the built domain: its sides name faces.
    const ::domain& d = dimension == 3 && built_domain ? *built_domain : static_cast<const ::domain&>(domain);
    int tag = 0;
    if (dimension == 1) {
        if (boundary >= 1 && boundary <= d.joints.count) tag = d.joints[boundary].bctag;
    } else if (dimension == 3) {
        if (boundary >= 1 && boundary <= d.faces.count) tag = d.faces[boundary].bctag;
    } else if (boundary >= 1 && boundary <= d.edges.count) {
        tag = d.edges[boundary].bctag;
    }
    return forms->bcs.tag_entry(tag, variable);
}

void pdedat::fill_assembly_input(fem::assembly_input& in) {
    if (!mesh) Thrower::internal_error("The run has no mesh to assemble on");
    if (!forms) Thrower::internal_error("The run has no analysed problem to assemble");
    bind_activity();
    compmesh& m = *mesh;
    in.mesh = &m;
    in.problem = forms;
    in.run = this;
    in.params = &forms->params;
    in.fault_level = fault_level;
    in.nvars = field_count;
    const int dim = dimension;
    // A three-dimensional mesh lies on the built domain.
    const ::domain& d = dim == 3 && built_domain ? *built_domain : domain;
    const ::bcs& store = forms->bcs;
    in.boundary_bc = [this](int boundary, int variable) { return side_condition(boundary, variable); };
    // A node on a joint takes the joint's point conditions.  A fixed point
    // of a layered domain that lies on a surface is a node of that
    // surface's mesh, not a joint node: it is found by its position.
    std::map<int, int> fixed_nodes;  // node -> joint
    if (dim == 3) fixed_point_nodes(m, d, fixed_nodes);
    in.point_bc = [&m, &d, &store, fixed_nodes](int node, int variable) {
        if (node < 1 || node > m.NODES) return 0;
        int j = 0;
        if (m.NODEKIND[node] == 1) {
            j = m.KINDEX[node];
        } else if (!fixed_nodes.empty()) {
            auto at = fixed_nodes.find(node);
            if (at != fixed_nodes.end()) j = at->second;
        }
        return j >= 1 && j <= d.joints.count ? store.tag_entry(d.joints[j].bctag, variable) : 0;
    };
    // VAL couplings: the cell of each VAL's point, whose columns its derivatives fill.
    in.val_cell = [this](int k) { return fit(k, evalspaces::bound(*this).contexts[0]).current_cell; };
    in.images.clear();
    in.twins.clear();
    if (m.keep_image && m.IMAGE.count() >= 1) {
        for (int n = 1; n <= m.NODES && n <= m.IMAGE.count(); ++n) {
            if (!m.node_live(n)) continue;
            int partner = m.IMAGE[n];
            if (partner < 1 || partner == n) continue;
            if (n <= m.TWIN.count() && m.TWIN[n] == partner) continue;  // a contact twin, not an image
            int sign = image_sign(d, m.NODEKIND[n], m.KINDEX[n]);
            if (sign != 0) in.images.push_back({n, partner, sign});
        }
    }
    if (m.TWIN.count() >= 1) {
        bool any = false;
        for (int n = 1; n <= m.TWIN.count() && !any; ++n) any = m.TWIN[n] != 0;
        if (any) {
            in.twins.assign(std::size_t(m.NODES + 1), 0);
            for (int n = 1; n <= m.NODES && n <= m.TWIN.count(); ++n) in.twins[std::size_t(n)] = m.TWIN[n];
        }
    }
    // A symmetric steady run whose solves use a band (DIRECT, BANDLU) numbers its unknowns for a
    // narrow band (REORDER), as BANDMIN asks always.  The iterative solves keep the node order:
    // their incomplete factor converges no faster and runs on fewer workers in band order
    // (the L-shape's solves took twice as long).
    bool symmetric_run = run.symmetric != 0 && (!analysis || analysis->symmetric != 0);
    bool band = run.direct != 0 || run.bandlu == 2;
    in.renumber = run.bandmin != 0 || (run.reorder != 0 && symmetric_run && !time_dependent && band);
    in.renumber_weighted = run.dense != 0;
    in.coupling_log = run.debug[dbg::coupling] != 0;
    in.matrix_log = run.print_matrix != 0;
    if (thread) {
        PDEThread* t = thread;
        in.progress = [this, t](const char* label, int done, int total) {
            if (done == 0) t->host()->progress_start(t, label ? label : "", total);
            else t->host()->progress_step(t, done);
            tick();
        };
    }
    in.nscalars = global_count;
    in.nconstraints = forms->constraints.count;
    in.simplex.assign(std::size_t(field_count + 1), 0);
    for (int v = 1; v <= field_count && std::size_t(v) <= marks.size(); ++v)
        in.simplex[std::size_t(v)] = marks[std::size_t(v - 1)].simplex;

    // ---- moving meshes: the movers of the coordinates, the switches and the
    // two-pass form (a mover whose equation smooths the mesh is assembled on
    // the positions of the last accepted level) ----
    in.moving = moving_mesh != 0;
    for (int k = 1; k <= 3; ++k) in.movers[k] = in.moving && k <= m.cell_dim ? moving_variable[k] : 0;
    in.movejac = run.movejac != 0;
    in.tmovej = run.tmovej != 0;
    in.pass.assign(std::size_t(field_count + 1), 0);
    for (int v = 1; v <= field_count && std::size_t(v) <= marks.size(); ++v)
        in.pass[std::size_t(v)] = in.moving && marks[std::size_t(v - 1)].mesh_smoothing ? 1 : 0;
    in.npasses = in.moving && mesh_smoothing ? 1 : 0;
    in.alternate = in.moving && m.ALTPOS.count() == m.NODES ? &m.ALTPOS : nullptr;
}

void pdedat::size_values() {
    compmesh& m = *mesh;
    int n = std::max(m.NODES, 0), cap = std::max(m.node_cap, n);
    const int slots = value_slots();
    if (values.count() != slots) {
        // The mesh must not keep pointers to the vectors about to be replaced.
        for (int k = 1; k <= m.ULIST.count(); ++k)
            for (int v = 1; v <= values.count(); ++v)
                if (m.ULIST[k] == &values[v]) m.ULIST[k] = nullptr;
        values.Create(slots);
    }
    for (int v = field_count + 1; v <= slots; ++v)
        if (values[v].count() != 1) values[v].resize(1);
    for (int v = 1; v <= field_count; ++v) {
        dvector& x = values[v];
        if (x.capacity() < cap || x.count() != n) x.resize(n, cap);
    }
    // The mesh carries the values through refinement and compaction.
    for (int v = 1; v <= field_count; ++v) {
        bool registered = false;
        for (int k = 1; k <= m.ULIST.count() && !registered; ++k) registered = m.ULIST[k] == &values[v];
        if (!registered) m.ULIST.append(&values[v]);
    }
    solution = &values;
}

void pdedat::map_equations() {
    fem::assembly_input in;
    fill_assembly_input(in);
    assembler = std::make_unique<fem::assembly>(in);
    assembler->map(worker_pool());
    size_values();
    mapped = 1;
}

void pdedat::unpack_values(const dvector& u) {
    const fem::equation_map& q = assembler->equations();
    for (int r = 1; r <= q.nunknowns && r <= u.count(); ++r) row_value(r) = u[r];
}

int pdedat::value_slots() const { return field_count + global_count + (forms ? forms->constraints.count : 0); }
