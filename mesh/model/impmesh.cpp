// Mesh import from a transfer file: the domain check and the copy of the
// stored mesh into the run's mesh under the stored numbers.
#include "mesh/model/impmesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/model/compmesh.h"

namespace {

// A domain mismatch: the reason, then the two lines that say what must hold,
// as a script error at the transfer statement.
[[noreturn]] void mismatch(const mesh_import& t, const char* reason) {
    std::string text = std::string(reason) +
                       "\nTransferred mesh does not match local domain!\n(Boundary descriptions must match exactly.)";
    Thrower::parse_error(t.position, text.c_str());
}

// Column k (1-based, after the row number) of a stored row; 0 when the row is short.
int column(const std::vector<int>& row, int k) { return k >= 1 && std::size_t(k) <= row.size() ? row[std::size_t(k - 1)] : 0; }

void check_joints(const mesh_import& t, const domain& d) {
    if (int(t.joint_rows.size()) != d.joints.count) mismatch(t, "Different Number of Joints");
    for (int j = 1; j <= d.joints.count; ++j) {
        const std::vector<int>& row = t.joint_rows[std::size_t(j - 1)];
        // A joint carries no index list here: the live flags alone are compared.
        if ((column(row, 4) != 0) != (d.joints[j].live != 0)) mismatch(t, "Joint Lists Differ");
    }
}

void check_edges(const mesh_import& t, const domain& d) {
    if (int(t.edge_rows.size()) != d.edges.count) mismatch(t, "Different Number of Edges");
    for (int e = 1; e <= d.edges.count; ++e) {
        const std::vector<int>& row = t.edge_rows[std::size_t(e - 1)];
        const edgerec& r = d.edges[e];
        if (d.dimension == 3 && (column(row, 5) != r.sheet || column(row, 6) != r.layer))
            mismatch(t, "Edge Lists Differ");
        if (column(row, 2) != r.joint1 || column(row, 3) != r.joint2 || (column(row, 7) != 0) != r.live())
            mismatch(t, "Edge Lists Differ");
    }
}

void check_regions(const mesh_import& t, const domain& d) {
    if (int(t.region_rows.size()) != d.regions.count) mismatch(t, "Different Number of Regions");
    for (int k = 1; k <= d.regions.count; ++k) {
        const std::vector<int>& row = t.region_rows[std::size_t(k - 1)];
        const regionrec& r = d.regions[k];
        if (column(row, 2) != r.baseregion || column(row, 3) != r.layer) mismatch(t, "Region Lists Differ");
        if (r.kind == includereg && column(row, 5) != 1 - int(r.flags[0] != 0)) mismatch(t, "Region Lists Differ");
    }
}

}  // namespace

bool impmesh::importmesh(compmesh& m, const mesh_import& t) {
    QV_TRACE("impmesh::importmesh");
    if (!m.dom) Thrower::internal_error("No Domain For The Mesh");
    if (!t.stored) Thrower::internal_error("No Mesh In The Transfer");
    domain& d = *m.dom;
    const compmesh& s = *t.stored;
    const mesh_numbering& map = t.numbering;
    if (m.target_basis != 0 && m.target_basis != s.basis) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "The transferred mesh has %s cells, the script asks for %s\n"
                      "(use the ORDER of the run that wrote the file)",
                      meshbasis::label(s.basis), meshbasis::label(m.target_basis));
        Thrower::parse_error(t.position, text);
    }
    m.set_basis(s.basis);
    m.keep_image = t.imaging;
    m.bounds.min = dpoint3{1e300, 1e300, 1e300};
    m.bounds.max = dpoint3{-1e300, -1e300, -1e300};
    if (m.pde) m.pde->transfer_time(t.time_read != 0, t.time, t.step_read != 0, t.time_step);
    if (FILE* lf = current_context()->log_stream)
        std::fprintf(lf, "IMPORTMESH NDIM=%d NB=%d NAB=%d NODES=%d CELLS=%d imaging=%d time(%d)=%g\n", m.cell_dim,
                     m.nodes_per_cell, m.cell_dim + 1, map.highest_node, map.highest_cell, int(m.keep_image),
                     int(t.time_read), t.time);

    check_joints(t, d);
    check_edges(t, d);
    check_regions(t, d);

    m.BLIST.Create(d.edges.count);
    m.JOINTNODE.resize(d.joints.count);
    m.JOINTNODE.fill(0);
    m.grow_nodes(map.highest_node, map.highest_node);
    m.grow_cells(map.highest_cell, map.highest_cell);
    if (m.keep_image) m.resize_node_extras();

    for (int k = 1; k <= s.NODES; ++k) {
        int n = map.node_number[k];
        m.NODEKIND[n] = s.NODEKIND[k];
        m.KINDEX[n] = s.KINDEX[k];
        int kind = s.NODEKIND[k], at = s.KINDEX[k];
        if (kind == 1) {
            if (at < 1 || at > d.joints.count) mismatch(t, "Different Number of Joints");
            // A joint on a contact boundary has two nodes: the joint's is the first, its twin came later.
            if (m.JOINTNODE[at] == 0 || n < m.JOINTNODE[at]) m.JOINTNODE[at] = n;
            const lvector& edges = d.joints[at].edges;
            for (int i = 1; i <= edges.count(); ++i)
                if (edges[i] >= 1 && edges[i] <= d.edges.count) m.BLIST[edges[i]].enlist(n);
        } else if (kind == 2) {
            if (at < 1 || at > d.edges.count) mismatch(t, "Illegal Edge Tag");
            m.BLIST[at].enlist(n);
        }
        m.NODEFLAGS[n] |= node_alive;
        m.POS[n] = s.POS[k];
        m.bounds.enlarge(s.POS[k]);
        if (m.keep_image) m.IMAGE[n] = k <= s.IMAGE.count() ? s.IMAGE[k] : 0;
        const lvector& cells = s.NODECELLS[k];
        for (int i = 1; i <= cells.count(); ++i) m.new_nodecell(n, map.cell_number[cells[i]]);
    }

    // The joints must stand where the stored mesh has their nodes: a domain
    // drawn from another start point or with a moved point has the same rows
    // but would put its boundary conditions on the wrong sides.
    const double tol = std::max(d.bounds.fuzz, 1e-9 * d.bounds.gridrange);
    for (int j = 1; j <= d.joints.count; ++j) {
        int n = m.JOINTNODE[j];
        if (n < 1 || !d.joints[j].live) continue;
        const jointrec& J = d.joints[j];
        const dpoint3& p = m.POS[n];
        if (std::fabs(p.x - J.x) > tol || std::fabs(p.y - J.y) > tol || std::fabs(p.z - J.z) > tol) {
            char text[240];
            std::snprintf(text, sizeof text, "Joint Lists Differ\n(point %d is at (%g, %g) here, at (%g, %g) in the file)",
                          j, J.x, J.y, p.x, p.y);
            mismatch(t, text);
        }
    }

    for (int k = 1; k <= s.NCELLS; ++k) {
        int c = map.cell_number[k];
        int r = s.CELLREG[k];
        if (r < 1 || r > d.regions.count || d.regions[r].kind != includereg) mismatch(t, "Different Number of Regions");
        m.CELLREG[c] = r;
        // The region's material in this run's domain (the same script gives the file's).
        int material = r <= d.materials.count() ? d.materials[r] : d.regions[r].material;
        m.CELLMAT[c] = material > 0 ? material : s.CELLMAT[k];
        m.XBASIS[c] = s.XBASIS[k];
        // A side's boundary id names a joint, edge or face of the domain.
        const int ids = m.cell_dim == 1 ? d.joints.count : m.cell_dim == 2 ? d.edges.count : d.faces.count;
        std::uint16_t flags = cell_alive;
        for (int j = 1; j <= m.cell_dim + 1; ++j) {
            int id = s.BDID(k, j);
            if (id < 0 || id > ids) mismatch(t, "Illegal Edge Tag");
            m.BDID(c, j) = id;
            if (id > 0) flags |= cell_bc_side;
        }
        m.CELLFLAGS[c] = flags;
        for (int j = 1; j <= m.nodes_per_cell; ++j) m.NODIX(c, j) = map.node_number[s.NODIX(k, j)];
        if (meshbasis::order[m.XBASIS[c]] > 1) m.curved = 1;
    }

    // Node rows that changed places turn cells over: such a mesh would be
    // solved on as if it were sound, or stop as a tangle in the first regrid.
    cell_record rec;
    for (int k = 1; k <= s.NCELLS; ++k) {
        const int c = map.cell_number[k];
        m.load_element(rec, c, m.basis, m.POS);
        if (rec.measure(m.cell_dim) > 0) continue;
        char text[240];
        double x = 0, y = 0;
        for (int j = 1; j <= m.cell_dim + 1; ++j) {
            x += m.POS[m.NODIX(c, j)].x / (m.cell_dim + 1);
            y += m.POS[m.NODIX(c, j)].y / (m.cell_dim + 1);
        }
        std::snprintf(text, sizeof text,
                      "Cell %d of the transferred mesh is inverted (near (%g, %g))\n", k, x, y);
        const std::string message =
            std::string(text) + "(the node or cell rows of Transfer File '" + t.source_name + "' are damaged)";
        Thrower::parse_error(t.position, message.c_str());
    }

    if (m.cell_dim == 3) {
        compmesh2::order_bnodes(m, m.BLIST);
        m.resolve_nabors3(0);
        if (d.nmaterials > 0)
            for (int c = 1; c <= m.NCELLS; ++c)
                if (m.cell_live(c) && m.CELLREG[c] <= d.materials.count()) m.CELLMAT[c] = d.materials[m.CELLREG[c]];
    } else if (m.cell_dim == 2) {
        compmesh2::order_bnodes(m, m.BLIST);
        m.resolve_nabors2();
    } else {
        m.resolve_nabors1();
    }

    if (m.keep_image) {
        // The stored images are node numbers of the run; a map that does not pair
        // its nodes both ways came from a damaged file.
        for (int i = 1; i <= m.NODES; ++i) {
            int j = m.IMAGE[i];
            if (j == 0) continue;
            if (j < 1 || j > m.NODES || m.IMAGE[j] != i) {
                char text[120];
                std::snprintf(text, sizeof text, "Image nodes don't match (node %d, image %d)", i, j);
                Thrower::parse_error(t.position, text);
            }
            // A contact twin stands where its partner stands; a periodic image elsewhere.
            const dpoint3 gap = m.POS[i] - m.POS[j];
            if (std::fabs(gap.x) <= tol && std::fabs(gap.y) <= tol && std::fabs(gap.z) <= tol) {
                m.TWIN[i] = j;
                m.TWIN[j] = i;
                m.NODEFLAGS[i] |= node_twin;
                m.NODEFLAGS[j] |= node_twin;
            }
        }
        for (int i = 1; i <= m.NODES; ++i)
            if (m.IMAGE[i] > 0) m.link_periodic_cells(i, m.IMAGE[i]);
    }
    m.compute_bounds();

    if (m.pde) {
        m.pde->node_plot_reset();
        m.pde->node_plot_add(0, 0);
        m.pde->node_plot_add(m.NODES, m.NCELLS);
        m.pde->status_mesh(m, "Imported Mesh");
    }
    return true;
}
