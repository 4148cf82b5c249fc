// The layered volume build: the surfaces meshed and their nodes moved into
// the volume mesh, the layers filled one by one (gridlayer.cpp), and the
// volume mesh finished: boundary ids agreed across faces that met, nodes
// without cells removed, coincident nodes reported, materials, the run's
// basis, periodic pairs and the cells' geometry bases.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/layered/layeredmesh.h"
#include "mesh/layered/layeredwork.h"
#include "mesh/front2d/nodefront2.h"
#include "mesh/layered/mesher3.h"
#include "mesh/model/finish3.h"

namespace layeredmesh {

namespace {

// Whether a mesh has a cell.
bool any_live_cell(const compmesh& S) {
    for (int c = 1; c <= S.NCELLS; ++c)
        if (S.cell_live(c)) return true;
    return false;
}

int material_of(const domain& d, int r) {
    if (r >= 1 && r <= d.materials.count()) return d.materials[r];
    if (r >= 1 && r <= d.regions.count) return d.regions[r].material;
    return 0;
}

// Whether the pair (a, b) of domain faces met in either order.
bool faces_met(const compmesh& M, int a, int b) {
    for (int k = 1; k <= M.FACEPAIRS.count(); ++k) {
        const int x = M.FACEPAIRS.key(k), y = M.FACEPAIRS.value(k);
        if ((x == a && y == b) || (x == b && y == a)) return true;
    }
    return false;
}

int face_tag(const domain& d, int f) { return f >= 1 && f <= d.faces.count ? d.faces[f].bctag : 0; }

// Puts the nodes of surface mesh S inside the plan and on the edges onto
// surface s (by the height of the region they lie in); joint nodes keep
// the heights they were laid out at.
void lift_surface(const domainspec& spec, compmesh& S, int s) {
    const domain* SD = spec.surface_domain_of(s);
    if (!SD) return;
    for (int i = 1; i <= S.NODES; ++i) {
        if (!S.node_live(i) || S.NODEKIND[i] == 1) continue;
        const int q = S.NODEKIND[i] == 0 && S.KINDEX[i] >= 1 ? S.KINDEX[i]
                                                              : work::region_at(*SD, dpoint{S.POS[i].x, S.POS[i].y});
        S.POS[i].z = spec.surface_height(s, q, S.POS[i].x, S.POS[i].y);
    }
    S.forget_node_grid();
}

// The fixed points of the layered domain that lie on surface s (within
// tol of its height) become nodes of its surface mesh S, so that both
// layers beside the surface share them; the surface node of each such
// joint, 0 where the point is on no surface or outside the plan.
void surface_fixpoints(const domainspec& spec, const domain& B, compmesh& S, int s, double tol,
                       std::vector<int>& sheet_node) {
    const domain* SD = spec.surface_domain_of(s);
    if (!SD) return;
    for (int j = 1; j <= B.joints.count; ++j) {
        const jointrec& J = B.joints[j];
        if (!J.live || (J.kind & 7) != joint_fixed3 || sheet_node[std::size_t(j)] != 0) continue;
        const int q = work::region_at(*SD, dpoint{J.x, J.y});
        if (q < 1) continue;
        const double z = spec.surface_height(s, q, J.x, J.y);
        if (std::fabs(J.z - z) > tol) continue;
        const dpoint3 p{J.x, J.y, z};
        // A node of the surface mesh already there holds the point.
        int there = 0;
        for (int i = 1; i <= S.NODES && !there; ++i)
            if (S.node_live(i) && norm(S.POS[i] - p) <= tol) there = i;
        if (!there) {
            there = S.new_node(p, q);
            S.NODEKIND[there] = 0;
            S.KINDEX[there] = q;
            if (!corerefine::place_node2(S, there)) {
                S.kill_node(there);
                continue;
            }
            // On a boundary side the node joins that edge's list too, so
            // the sidewall beside the edge meets it.
            for (int e = 1; e <= S.BLIST.count(); ++e) {
                lvector& list = S.BLIST[e];
                int at = 0;
                for (int k = 1; k < list.count() && !at; ++k) {
                    const dpoint3 a = S.POS[list[k]], d = S.POS[list[k + 1]] - a;
                    const double l2 = dot(d, d);
                    const double t = l2 > 0 ? dot(p - a, d) / l2 : -1;
                    if (t > 0 && t < 1 && norm(a + t * d - p) <= tol) at = k + 1;
                }
                if (!at) continue;
                list.insert(at, there);
                S.NODEKIND[there] = 2;
                S.KINDEX[there] = e;
                break;
            }
            // Its spacing: the shortest edge to the nodes it joined.
            lvector around;
            S.node_nabors(around, there);
            double h = 0;
            for (int k = 1; k <= around.count(); ++k) {
                const double l = norm(S.POS[around[k]] - p);
                if (l > 0 && (h == 0 || l < h)) h = l;
            }
            if (S.SCALE.count() >= there) S.SCALE[there] = h;
        }
        sheet_node[std::size_t(j)] = there;
    }
}

// A fixed point written with three coordinates must lie in some layer:
// over a region of the plan that both of the layer's surfaces cover, and
// between their heights there (within tol).  One that lies in none would
// be left out of the mesh; it stops the run at its place instead, as a
// plan fixed point outside every region does.
void check_volume_fixpoints(const domainspec& spec, const domain& B, int surfaces, double tol) {
    for (int j = 1; j <= B.joints.count; ++j) {
        const jointrec& J = B.joints[j];
        if (!J.live || (J.kind & 7) != joint_fixed3) continue;
        bool inside = false;
        for (int L = 1; L <= surfaces - 1 && !inside; ++L) {
            const domain* SL = spec.surface_domain_of(L);
            const domain* SU = spec.surface_domain_of(L + 1);
            if (!SL || !SU) continue;
            const int q = work::region_at(*SL, dpoint{J.x, J.y});
            const int qu = work::region_at(*SU, dpoint{J.x, J.y});
            if (q < 1 || qu < 1) continue;
            const double zl = spec.surface_height(L, q, J.x, J.y), zu = spec.surface_height(L + 1, qu, J.x, J.y);
            inside = J.z >= std::min(zl, zu) - tol && J.z <= std::max(zl, zu) + tol;
        }
        if (!inside) Thrower::parse_error(J.aux, "Fixed Point is Outside Domain!", "\nClick 'Domain'");
    }
}

// Whether surface s is the top of a z-periodic extrusion whose mesh is a
// copy of the bottom's (both surfaces meshed) rather than meshed itself.
bool z_copied(const domainspec& spec, const std::vector<int>& has, int s) {
    const int n = spec.surface_count();
    return spec.zperiodic != 0 && s == n && n > 1 && has[1] && has[std::size_t(n)];
}

}  // namespace

void agree_bdids(compmesh& M) {
    QV_TRACE("layeredmesh::agree_bdids");
    if (!M.dom || M.FACEPAIRS.count() == 0) return;
    const domain& d = *M.dom;
    for (int c = 1; c <= M.NCELLS; ++c) {
        if (!M.cell_live(c)) continue;
        for (int k = 1; k <= 4; ++k) {
            const int a = M.BDID(c, k), nb = M.NABOR(c, k);
            if (a <= 0 || nb <= 0 || !M.cell_live(nb)) continue;
            const int j = M.nabor_index(nb, c);
            if (j == 0) continue;
            const int b = M.BDID(nb, j);
            if (a == b || !faces_met(M, a, b)) continue;
            const bool ta = face_tag(d, a) != 0, tb = face_tag(d, b) != 0;
            if (ta && !tb) M.BDID(nb, j) = a;
            else if (!ta) M.BDID(c, k) = b;
        }
    }
}

int empty_cells(compmesh& M, front_host& host) {
    QV_TRACE("layeredmesh::empty_cells");
    int stops = 0;
    lvector around;
    for (int n = 1; n <= M.NODES; ++n) {
        if (!M.node_live(n)) continue;
        M.node_nabors(around, n);
        if (around.count() == 0) continue;
        double mean = 0;
        for (int k = 1; k <= around.count(); ++k) mean += norm(M.POS[around[k]] - M.POS[n]);
        mean /= around.count();
        for (int k = 1; k <= around.count(); ++k)
            if (norm(M.POS[around[k]] - M.POS[n]) < 1e-6 * mean) {
                ++stops;
                host.pause_quit("EMPTY CELL");
            }
    }
    return stops;
}

bool newmesh3(domainspec& spec, compmesh& M, const build3_settings& set, front3_host& host, piece_meshers& pieces,
              build3_outcome& out) {
    QV_TRACE("layeredmesh::newmesh3");
    if (!M.dom) Thrower::internal_error("No Domain For The Volume Mesh");
    domain& B = *M.dom;
    const int n = spec.surface_count();
    if (n < 2) Thrower::internal_error("A layered build needs two surfaces");
    M.keep_scale = 1;
    if (M.pde) M.pde->node_plot_reset();
    // Which surfaces are meshed, and their edges' spacing.
    std::vector<int> has(std::size_t(n) + 1, 0);
    for (int s = 1; s <= n; ++s) {
        has[std::size_t(s)] = spec.surface_density(s);
        spec.surface_domain_of(s)->build_features(set.ngrid);
    }
    for (int s = 1; s <= n - 1; ++s) spec.mix_edge_scale(s);
    for (int s = n - 1; s >= 1; --s) spec.mix_edge_scale(s);
    check_volume_fixpoints(spec, B, n, std::max(spec.bounds.fuzz, 1e-9 * std::max(spec.bounds.gridrange, 1.0)));
    if (set.regular) {
        spec.table_sheets();
    }
    // The surface meshes, alive for the build only.
    std::vector<std::unique_ptr<compmesh>> sheets(std::size_t(n) + 1);
    std::vector<domain_mesh*> table(std::size_t(n) + 1, nullptr);
    for (int s = 1; s <= n; ++s) {
        sheets[std::size_t(s)] = std::make_unique<compmesh>(M.pde, meshbasis::tri3, true, true);
        table[std::size_t(s)] = sheets[std::size_t(s)].get();
    }
    struct release_sheets {
        domainspec& spec;
        ~release_sheets() { spec.surfmeshes = nullptr; }
    } release{spec};
    spec.surfmeshes = table.data();
    for (int s = 1; s <= n; ++s) {
        layeredmesh::surface_domain(spec, s);
        if (!has[std::size_t(s)]) continue;
        compmesh& S = *sheets[std::size_t(s)];
        compmesh1::joint_nodes(S);
        compmesh1::grid_edges(S, s);
    }
    for (int s = 1; s <= n - 1; ++s) align_edges(spec, s, true);
    for (int s = n - 1; s >= 1; --s) align_edges(spec, s, false);
    if (set.domain_only) {
        if (spec.host) spec.host->status_domain(B, "Domain");
        host.pause_quit("Domain");
    }
    for (int s = 1; s <= n; ++s) {
        if (!has[std::size_t(s)]) continue;
        compmesh& S = *sheets[std::size_t(s)];
        if (z_copied(spec, has, s)) {
            // The top of a z-periodic extrusion repeats the bottom node for node.
            copy_bottom_mesh(spec);
            for (int i = 1; i <= S.NODES; ++i)
                if (S.node_live(i)) check_bounds(spec.bounds, S.POS[i]);
            adjust_bounds(spec.bounds);
            continue;
        }
        // The plane front meshes the plan: the laid-out nodes go down to
        // z = 0 for it, and every node is lifted back onto the surface after
        // (the boundary nodes to the heights they were laid out at).
        const int laid = S.NODES;
        std::vector<double> laid_z(std::size_t(laid) + 1, 0);
        for (int i = 1; i <= laid; ++i) laid_z[std::size_t(i)] = S.POS[i].z, S.POS[i].z = 0;
        S.forget_node_grid();
        // While the mesh lies in the plan its nodes are not on the surface:
        // the steps that push nodes onto it (smoothing, crease following)
        // wait until the mesh is lifted.
        const treevector *surface = S.surf_expr, *gradient = S.surf_grad;
        S.surf_expr = S.surf_grad = nullptr;
        pieces.mesh_surface(spec, S, s);
        S.surf_expr = surface;
        S.surf_grad = gradient;
        if (!any_live_cell(S)) {
            out.plan_empty = true;
            return true;
        }
        for (int i = 1; i <= laid; ++i) S.POS[i].z = laid_z[std::size_t(i)];
        lift_surface(spec, S, s);
        if (s == 1 && spec.alignall && M.curved) broken_sheets(spec, set.bend_fraction, set.grofac);
        for (int i = 1; i <= S.NODES; ++i)
            if (S.node_live(i)) check_bounds(spec.bounds, S.POS[i]);
        adjust_bounds(spec.bounds);
    }
    M.domain_measure = 0;
    for (int L = 1; L <= n - 1; ++L) M.domain_measure += layer_volume(spec, L);
    for (int L = 1; L <= n - 1; ++L) check_pinchouts(spec, L);
    for (int L = n - 1; L >= 1; --L) check_pinchouts(spec, L);
    const bool zcopy = z_copied(spec, has, n);
    if (zcopy) zperiodic(spec, M);
    // Refinement for the closeness of two surfaces would split the cells of
    // one sheet only: it runs when no region's mesh repeats the sheet below.
    bool copied = spec.alignall != 0;
    for (int s = 2; s <= n && !copied; ++s)
        if (const domain* SD = spec.surface_domain_of(s))
            copied = SD->alignedregions.count() > 0 || SD->mergedregions.count() > 0;
    if (set.proximity && !copied) {
        proximity(spec, n, set.grow3);
        for (int L = 1; L <= n - 1; ++L) align_edges(spec, L);
        for (int L = n - 1; L >= 1; --L) align_edges(spec, L);
        // Refinement pushes the nodes it adds onto the surface only to the
        // push's tolerance (a few 1e-6 of the spacing), and the alignment
        // moves edge nodes in the plan: every node goes back to its height.
        for (int s = 1; s <= n; ++s)
            if (has[std::size_t(s)]) lift_surface(spec, *sheets[std::size_t(s)], s);
        // Where the refinement reached the bottom or the top of a z-periodic
        // extrusion, the top takes the bottom's refined mesh again.
        if (zcopy && sheets[1]->NODES != sheets[std::size_t(n)]->NODES) {
            copy_bottom_mesh(spec);
            zperiodic(spec, M);
        }
    }
    // Fixed points on a surface are nodes of its mesh; the others get
    // theirs inside their layer (grid_layer).
    const double tol = std::max(spec.bounds.fuzz, 1e-9 * std::max(spec.bounds.gridrange, 1.0));
    std::vector<std::vector<int>> fixed_on(std::size_t(n) + 1);
    {
        std::vector<int> taken(std::size_t(B.joints.count) + 1, 0);
        for (int s = 1; s <= n; ++s) {
            fixed_on[std::size_t(s)].assign(std::size_t(B.joints.count) + 1, 0);
            if (!has[std::size_t(s)]) continue;
            surface_fixpoints(spec, B, *sheets[std::size_t(s)], s, tol, taken);
            for (int j = 1; j <= B.joints.count; ++j)
                if (taken[std::size_t(j)] > 0) {
                    fixed_on[std::size_t(s)][std::size_t(j)] = taken[std::size_t(j)];
                    taken[std::size_t(j)] = -1;
                }
        }
    }
    work::size_blist(M);
    for (int s = 1; s <= n; ++s) {
        if (!has[std::size_t(s)]) continue;
        copy_surface_nodes(spec, M, s, set.grow3);
        const compmesh& S = *sheets[std::size_t(s)];
        for (int j = 1; j <= B.joints.count && j <= M.JOINTNODE.count(); ++j) {
            const int i = fixed_on[std::size_t(s)][std::size_t(j)];
            if (i > 0 && i <= S.COPYMAP.count() && S.COPYMAP[i] > 0) M.JOINTNODE[j] = S.COPYMAP[i];
        }
        M.test_interrupt();
    }
    compmesh2::order_bnodes(M, M.BLIST);
    B.bounds = spec.bounds;
    M.cells_measure = 0;
    M.progress_done = 0;
    host.progress_start("Volume Mesh", 100);
    for (int L = 1; L <= n - 1; ++L) grid_layer(spec, M, L, set, host, pieces, out);
    // The face meshes go with the surface meshes.
    for (int f = 1; f <= B.faces.count; ++f) {
        delete B.faces[f].mesh;
        B.faces[f].mesh = nullptr;
    }
    if (!out.closed) return false;
    M.resolve_nabors3(0);
    agree_bdids(M);
    // Nodes no cell uses: the surface nodes of void bricks, nodes a repair left.
    std::vector<char> used(std::size_t(M.NODES) + 1, 0);
    for (int c = 1; c <= M.NCELLS; ++c)
        if (M.cell_live(c))
            for (int k = 1; k <= 4; ++k) used[std::size_t(M.NODIX(c, k))] = 1;
    bool killed = false;
    for (int i = 1; i <= M.NODES; ++i)
        if (M.node_live(i) && !used[std::size_t(i)]) {
            M.kill_node(i);
            killed = true;
        }
    {
        lvector cell_map;
        M.compress_cells(cell_map);
    }
    if (killed) M.node_compress();
    M.resolve_nabors3(0);
    out.empty_cells = empty_cells(M, host);
    for (int c = 1; c <= M.NCELLS; ++c)
        if (M.cell_live(c)) M.CELLMAT[c] = material_of(B, M.CELLREG[c]);
    if (M.target_basis != meshbasis::tet4 && M.target_basis != 0) {
        M.set_basis(M.target_basis);
        compmesh3::midsides3(M, M.target_basis);
    }
    if (B.periodics.count > 0) M.match_periodics();
    for (int c = 1; c <= M.NCELLS; ++c)
        if (M.cell_live(c)) compmesh3::cell_xbasis(M, c);
    if (FILE* lf = current_context()->log_stream; lf && set.print_grid) M.print(lf, "MESHER3", 0);
    if (M.pde) M.pde->status_mesh(M, "Final 3D Mesh");
    return true;
}

}  // namespace layeredmesh
