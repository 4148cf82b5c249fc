// The boundary layout and the one-dimensional mesh.
//
// Before the interior of a domain is meshed its boundary is discretised: one
// node at every joint, and along every edge a row of edge nodes whose spacing
// follows the edge's spacing samples (distance along the edge, wanted
// spacing, position).  The count function T(s) of an edge, the integral of
// 1 / (c h) along it (c the slope factor of a surface, 1 in the plane),
// counts the cells of the wanted spacing between the start and s; an edge
// gets N = round(T) intervals of equal count, so a node sits where T reaches
// i T / N.  In one dimension the rows of nodes are the mesh: oned_cells
// joins them into line cells.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/eval/treeval.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/impmesh.h"

namespace {

// The run's evaluation context, null when there is none.
evalcontext* context_of(compmesh& m) { return m.pde ? m.pde->eval_context() : nullptr; }

// The height of region r's surface at (x, y): minus its expression at
// (x, y, 0); 0 in a plane domain, without a surface or without evaluation.
double surface_height(compmesh& m, int r, double x, double y) {
    if (m.dom->dimension != 3) return 0;
    tree* F = r >= 1 ? m.dom->sheets.at(r) : nullptr;
    evalcontext* ctx = context_of(m);
    if (!F || !ctx) return 0;
    return -treeval::eval_at3(*ctx, F, x, y, 0);
}

// Truncation toward zero of T + 0.5, away from zero.
long long round_half(double t) {
    return t < 0 ? -static_cast<long long>(std::fabs(t) + 0.5) : static_cast<long long>(t + 0.5);
}

// The most cells the layout puts along one edge.
constexpr double max_edge_cells = 1e7;

// The region an edge is laid out for: the first of its region list.
int layout_region(const edgerec& er) { return er.regions.count() >= 1 ? er.regions[1] : 0; }

}  // namespace

void compmesh1::joint_nodes(compmesh& m) {
    QV_TRACE("compmesh1::joint_nodes");
    domain& d = *m.dom;
    // The layout writes the spacing of every boundary node, and the partners
    // of periodic nodes: the arrays must exist.
    bool grow = false;
    if (!m.keep_scale) m.keep_scale = 1, grow = true;
    if (!m.keep_image && d.periodics.count > 0) m.keep_image = 1, grow = true;
    if (grow) m.resize_node_extras();
    m.JOINTNODE.resize(d.joints.count);
    m.JOINTNODE.fill(0);
    m.FIXEDPOINTS.set_count(0);
    for (int j = 1; j <= d.joints.count; ++j) {
        const jointrec& jr = d.joints[j];
        if (!jr.live) continue;
        int n = m.new_node(jr.xyz(), 0);
        m.JOINTNODE[j] = n;
        m.NODEKIND[n] = 1;
        m.KINDEX[n] = j;
        m.SCALE[n] = jr.size;
        m.FIXEDPOINTS.insert_sorted(n);
    }
    // A layered build may leave the pairing to the volume matching; plain
    // domains pair their joints here.
    if (d.periodics.count > 0 && !m.defer_joint_pairing) {
        for (int j = 1; j <= d.joints.count; ++j) {
            int p = d.joints[j].pimage;
            if (p < 1 || p > d.joints.count) continue;
            int a = m.JOINTNODE[j], b = m.JOINTNODE[p];
            if (a < 1 || b < 1) continue;
            m.IMAGE[a] = b;
            m.IMAGE[b] = a;
        }
    }
}

double compmesh1::edge_counts(compmesh& m, int e, dvector& t) {
    const edgerec& er = m.dom->edges[e];
    int n = er.fdistance.count();
    int r = layout_region(er);
    t.resize(std::max(n, 1));
    t[1] = 0;
    for (int k = 2; k <= n; ++k) {
        const dpoint3& a = er.fpoints[k - 1];
        const dpoint3& b = er.fpoints[k];
        dpoint mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
        dpoint dir{b.x - a.x, b.y - a.y};
        double c = m.dom->threed_feature(mid, dir, r);
        double h = (er.fspacing[k - 1] + er.fspacing[k]) / 2;
        double ds = er.fdistance[k] - er.fdistance[k - 1];
        // A spacing of zero or not a number leaves no finite count: the layout refuses it.
        t[k] = t[k - 1] + (ds == 0 ? 0 : ds / (c * h));
    }
    return n < 2 ? 0 : t[n];
}

void compmesh1::edge_layout(compmesh& m, int e) {
    QV_TRACE("compmesh1::edge_layout");
    domain& d = *m.dom;
    const edgerec& er = d.edges[e];
    int r = layout_region(er);
    if (r == 0) {
        std::fprintf(current_context()->log_stream, "EDGE %d LREGION=%d (%d,%d)\n", e, 0, er.side1, er.side2);
        Thrower::internal_error("No Region Attached to Edge");
    }
    const int n = er.fdistance.count();
    dvector t;
    const double T = edge_counts(m, e, t);
    // A spacing far below the edge's length (or not a number) would ask for
    // more nodes than any mesh can hold: the script is told where.
    if (!(T < max_edge_cells) || T < 0) {
        char text[160];
        std::snprintf(text, sizeof text, "\n%g cells along an edge of length %g; at most %g can be made", T,
                      er.length, max_edge_cells);
        Thrower::parse_error(er.carry,
                             T < 0 ? "The mesh spacing is not positive along this boundary"
                                   : "The mesh spacing is too small for this boundary",
                             text);
    }
    const long long N = round_half(T);
    if (m.BLIST.count() < d.edges.count) m.BLIST.Resize(d.edges.count);
    lvector& out = m.BLIST[e];
    out.set_count(0);

    int a = m.JOINTNODE[er.joint1];
    m.FIXEDPOINTS.remove_value(a);
    if (n >= 1) m.SCALE[a] = er.fspacing[1];
    m.NODEKIND[a] = 1;
    m.KINDEX[a] = er.joint1;
    out.append(a);

    int k = 1;
    for (long long i = 1; i <= N - 1 && n >= 2; ++i) {
        double target = double(i) * T / double(N);
        while (k < n - 1 && target >= t[k + 1]) ++k;
        double span = t[k + 1] - t[k];
        double f = span > 0 ? (target - t[k]) / span : 0;
        double s = er.fdistance[k] + f * (er.fdistance[k + 1] - er.fdistance[k]);
        dpoint p = edges::move_dist(er, d.joints, s);
        double z = surface_height(m, r, p.x, p.y);
        int v = m.new_node({p.x, p.y, z}, 0);
        out.append(v);
        m.NODEKIND[v] = 2;
        m.KINDEX[v] = e;
        m.SCALE[v] = er.fspacing[k] + f * (er.fspacing[k + 1] - er.fspacing[k]);
        if (i % 256 == 0) m.test_interrupt();
    }

    int b = m.JOINTNODE[er.joint2];
    m.FIXEDPOINTS.remove_value(b);
    if (n >= 1) m.SCALE[b] = er.fspacing[n];
    out.append(b);
}

void compmesh1::grid_edges(compmesh& m, int sheet) {
    QV_TRACE("compmesh1::grid_edges");
    domain& d = *m.dom;
    m.BLIST.Resize(d.edges.count);
    for (int e = 1; e <= d.edges.count; ++e) m.BLIST[e].set_count(0);
    for (int e = 1; e <= d.edges.count; ++e) {
        const edgerec& er = d.edges[e];
        if (!er.live()) continue;
        if (er.alignedge > 0) {
            if (sheet < 2) Thrower::internal_error("Illegal Sheet Unification");
            const compmesh* below = m.pde ? m.pde->surface_mesh(sheet - 1) : nullptr;
            if (!below) Thrower::internal_error("No Mesh Of The Surface Below");
            m.copy_blist(e, *below, er.alignedge);
        } else if (er.pimage < 1) {
            if (d.tabulated)
                edge_table(m, e);
            else
                edge_layout(m, e);
            if (sheet > 0 && m.pde && m.pde->breaks()) find_breaks(m, e);
        }
    }
    copy_periodics(m);
}

void compmesh1::oned_cells(compmesh& m) {
    QV_TRACE("compmesh1::oned_cells");
    domain& d = *m.dom;
    meshbasis::selector b = m.pde ? m.pde->basis_code() : meshbasis::selector(meshbasis::lin2);
    if (b != meshbasis::lin2 && b != meshbasis::lin3 && b != meshbasis::lin4) b = meshbasis::lin2;
    m.set_basis(b);
    for (int e = 1; e <= d.edges.count && e <= m.BLIST.count(); ++e) {
        const edgerec& er = d.edges[e];
        int region = er.side1 ? er.side1 : layout_region(er);
        const lvector& L = m.BLIST[e];
        // Cells run toward increasing x whichever way the edge was written,
        // so that every line cell has a positive length.
        const bool reversed = L.count() >= 2 && m.POS[L[1]].x > m.POS[L[L.count()]].x;
        for (int k = 2; k <= L.count(); ++k) {
            int a = L[k - 1], z = L[k];
            if (reversed) a = L[L.count() - k + 2], z = L[L.count() - k + 1];
            int c = m.new_cell(region);
            m.CELLMAT[c] = region >= 1 && region <= d.materials.count() ? d.materials[region]
                           : region >= 1 && region <= d.regions.count ? d.regions[region].material
                                                                      : 0;
            if (m.NODEKIND[a] == 1) m.BDID(c, 2) = m.KINDEX[a];
            if (m.NODEKIND[z] == 1) m.BDID(c, 1) = m.KINDEX[z];
            m.new_nodecell(a, c);
            m.new_nodecell(z, c);
            m.NODIX(c, 1) = a;
            m.NODIX(c, 2) = z;
            const dpoint3 pa = m.POS[a], pz = m.POS[z];
            auto inner = [&](double w, int slot) {
                dpoint3 p = (1 - w) * pa + w * pz;
                int v = m.new_node(p, 0);
                m.NODEKIND[v] = 2;
                m.KINDEX[v] = e;
                if (m.keep_scale) m.SCALE[v] = (1 - w) * m.SCALE[a] + w * m.SCALE[z];
                m.new_nodecell(v, c);
                m.NODIX(c, slot) = v;
            };
            if (b == meshbasis::lin3) inner(0.5, 3);
            if (b == meshbasis::lin4) {
                inner(1.0 / 3, 3);
                inner(2.0 / 3, 4);
            }
        }
    }
    m.resolve_nabors1();
    m.split_jumps();
}

int mesher1::grid1d(compmesh& m) {
    QV_TRACE("mesher1::grid1d");
    if (!m.dom) Thrower::internal_error("No Domain For The Mesh");
    if (const mesh_import* source = m.pde ? m.pde->mesh_source() : nullptr) {
        // The run starts from the mesh of a transfer file.
        m.target_basis = m.pde->basis_code();
        impmesh::importmesh(m, *source);
        return 6;
    }
    if (m.pde) {
        m.pde->node_plot_reset();
        m.pde->node_plot_add(1.0, 1.0);
        m.pde->build_features(*m.dom, m.pde->ngrid());
    }
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    if (m.pde) m.pde->node_plot_add(m.NODES, m.NCELLS);
    return 6;
}
