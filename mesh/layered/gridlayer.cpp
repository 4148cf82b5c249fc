// One layer of the layered volume build: the nodes of the layer's vertical
// edges, the meshes of its sidewall faces, and one three-dimensional front
// per brick of the layer, started from the brick's bounding shell: the
// triangles of the lower and upper surface meshes over the brick's plan
// region and of the sidewall faces around it.
//
// Every shell node is a node of the volume mesh: the surface nodes were
// moved there before (COPYMAP of each surface mesh), the edge nodes of a
// sidewall face are found on the volume mesh's edges around the face, and
// the face's own nodes become volume nodes once, when the first brick
// beside the face uses them (COPYMAP of the face mesh), so the two bricks on
// either side of a face share its nodes and the cells meet face to face.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/layered/layeredmesh.h"
#include "mesh/layered/layeredwork.h"
#include "mesh/layered/mesher3.h"
#include "mesh/refine/refine3.h"

namespace layeredmesh {

namespace {

constexpr double pi = 3.14159265358979323846;

// The base cell size of the layered domain: its largest range over NGRID.
double base_size(const domainspec& spec, int ngrid) {
    const double range = spec.bounds.gridrange > 0 ? spec.bounds.gridrange : 1;
    return range / std::max(ngrid, 1);
}

// The largest spacing of vertical edge e: the base size lowered to ASPECT
// times the length of each plan edge at its lower joint, and for an arc to
// the arc limit times its radius.
double vertical_limit(const domain& B, const edgerec& E, double h, const build3_settings& set) {
    if (E.joint1 < 1 || E.joint1 > B.joints.count) return h;
    const lvector& at = B.joints[E.joint1].edges;
    const double arc = set.gridarc * pi / 180;
    for (int k = 1; k <= at.count(); ++k) {
        const int e = std::abs(at[k]);
        if (e < 1 || e > B.edges.count) continue;
        const edgerec& P = B.edges[e];
        if (!P.live() || P.shape == shape_vline) continue;
        if (P.length > 0) h = std::min(h, set.aspect * P.length);
        if (P.shape == shape_arc || P.shape == shape_erc)
            for (double radius : {std::fabs(P.arc.a), std::fabs(P.arc.b)})
                if (radius > 0) h = std::min(h, arc * radius);
    }
    return h;
}

// The volume node of node i of a sidewall face mesh F: an edge node of M
// around the face at its position, else a face node made once.
int face_volume_node(compmesh& M, compmesh& F, int i, int face, const std::vector<int>& around, double tol) {
    if (F.COPYMAP.count() < F.NODES) {
        const int old = F.COPYMAP.count();
        F.COPYMAP.resize(F.NODES);
        for (int k = old + 1; k <= F.NODES; ++k) F.COPYMAP[k] = 0;
    }
    if (F.COPYMAP[i] > 0) return F.COPYMAP[i];
    const dpoint3& p = F.POS[i];
    int found = 0;
    double best = tol;
    for (int m : around) {
        const double d = norm(M.POS[m] - p);
        if (d <= best) best = d, found = m;
    }
    if (!found) {
        if (F.NODEKIND[i] == 1 || F.NODEKIND[i] == 2) {
            char text[160];
            std::snprintf(text, sizeof text, "Node %d of sidewall face %d lies on no node of the edges around it", i,
                          face);
            Thrower::internal_error(text);
        }
        found = M.new_node(p, face);
        M.NODEKIND[found] = 3;
        M.KINDEX[found] = face;
        if (M.SCALE.count() >= found)
            M.SCALE[found] = F.keep_scale && F.SCALE.count() >= i && F.SCALE[i] > 0 ? F.SCALE[i] : 0;
    }
    F.COPYMAP[i] = found;
    return found;
}

// The volume nodes on the edges around face f of B.
std::vector<int> edge_nodes_around(const domain& B, const compmesh& M, int f) {
    std::vector<int> out;
    const facerec& F = B.faces[f];
    for (int l = 1; l <= F.loops.count(); ++l) {
        const int lp = F.loops[l];
        if (lp < 1 || lp > B.loops.count) continue;
        const lvector& le = B.loops[lp].edges;
        for (int k = 1; k <= le.count(); ++k) {
            const int e = std::abs(le[k]);
            if (e < 1 || e > M.BLIST.count()) continue;
            const lvector& list = M.BLIST[e];
            for (int j = 1; j <= list.count(); ++j) out.push_back(list[j]);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// One brick's shell: triangles of volume nodes, each with the domain face
// it lies on, grouped by the face they came from.
struct shell_tri {
    int v[3];
    int face;
    int group;
    bool surface;  // from a surface mesh, not a sidewall
    bool twin;     // from a sidewall the brick holds on both sides (a feature sheet)
};

// Orients the shell's groups so that every directed edge meets its reverse:
// a group whose edges run along its neighbours' more often than against is
// turned over.  True when the shell is then closed: every directed edge
// once, but an edge of a sheet inside the brick (a sidewall on both sides)
// twice, as often as its reverse.
bool orient_shell(std::vector<shell_tri>& tris, int groups) {
    using edge = std::pair<int, int>;
    for (int pass = 0; pass < 3; ++pass) {
        std::map<edge, std::vector<int>> directed;
        for (int t = 0; t < int(tris.size()); ++t)
            for (int k = 0; k < 3; ++k) directed[{tris[size_t(t)].v[k], tris[size_t(t)].v[(k + 1) % 3]}].push_back(t);
        bool flipped = false;
        for (int g = 1; g <= groups; ++g) {
            int along = 0, against = 0;
            for (const shell_tri& T : tris) {
                if (T.group != g) continue;
                for (int k = 0; k < 3; ++k) {
                    const int a = T.v[k], b = T.v[(k + 1) % 3];
                    auto same = directed.find({a, b});
                    for (int u : same->second)
                        if (tris[size_t(u)].group != g) ++along;
                    auto rev = directed.find({b, a});
                    if (rev != directed.end())
                        for (int u : rev->second)
                            if (tris[size_t(u)].group != g) ++against;
                }
            }
            if (along > against) {
                for (shell_tri& T : tris)
                    if (T.group == g) std::swap(T.v[1], T.v[2]);
                flipped = true;
                break;  // the edge table is stale: start the pass again
            }
        }
        if (!flipped) break;
    }
    std::map<edge, int> count;
    std::map<edge, bool> on_twin;
    for (const shell_tri& T : tris)
        for (int k = 0; k < 3; ++k) {
            const int a = T.v[k], b = T.v[(k + 1) % 3];
            ++count[{a, b}];
            if (T.twin) on_twin[{std::min(a, b), std::max(a, b)}] = true;
        }
    for (const auto& [e, c] : count) {
        const int most = on_twin.count({std::min(e.first, e.second), std::max(e.first, e.second)}) ? 2 : 1;
        if (c < 1 || c > most) return false;
        auto rev = count.find({e.second, e.first});
        if (rev == count.end() || rev->second != c) return false;
    }
    return true;
}

// Removes the pairs of shell triangles that face each other (the same
// three nodes in opposite order: where the brick's lower and upper surface
// meet), at least one of them from a surface; each pair's domain faces go
// into M's FACEPAIRS, so that the cells that meet there across the brick
// agree on their boundary id after the build.
void remove_facing(std::vector<shell_tri>& tris, compmesh& M) {
    std::map<std::array<int, 3>, std::vector<size_t>> by_nodes;
    for (size_t t = 0; t < tris.size(); ++t) {
        std::array<int, 3> key{tris[t].v[0], tris[t].v[1], tris[t].v[2]};
        std::sort(key.begin(), key.end());
        by_nodes[key].push_back(t);
    }
    // The cyclic order of a triangle: +1 or -1 against its sorted nodes.
    auto turn = [](const shell_tri& T) {
        int i = 0;
        while (T.v[(i + 1) % 3] < T.v[i] || T.v[(i + 2) % 3] < T.v[i]) ++i;
        return T.v[(i + 1) % 3] < T.v[(i + 2) % 3] ? 1 : -1;
    };
    std::vector<char> gone(tris.size(), 0);
    for (const auto& [key, list] : by_nodes) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (gone[list[i]]) continue;
            for (size_t j = i + 1; j < list.size(); ++j) {
                const shell_tri &a = tris[list[i]], &b = tris[list[j]];
                if (gone[list[j]] || turn(a) == turn(b) || a.group == b.group) continue;
                // The two sides of a sheet inside the brick both stay.
                if (!a.surface && !b.surface) continue;
                gone[list[i]] = gone[list[j]] = 1;
                if (a.face != b.face) M.FACEPAIRS.enlist(a.face, b.face);
                break;
            }
        }
    }
    size_t k = 0;
    for (size_t t = 0; t < tris.size(); ++t)
        if (!gone[t]) tris[k++] = tris[t];
    tris.resize(k);
}

// The title of layer L.
std::string layer_title(const domain& B, int L) {
    if (L >= 1 && L <= B.layernames.count()) {
        const char* name = B.layernames[L].c_str();
        if (name && *name) return std::string("LAYER '") + name + "'";
    }
    return "LAYER " + std::to_string(L) + "  ";
}

// The title of brick r.
std::string region_title(const domain& B, int r) {
    const regionrec& R = B.regions[r];
    const int number = R.tag > 0 ? R.tag : R.baseregion > 0 ? R.baseregion : r;
    const int base = R.baseregion;
    if (base >= 1 && base <= B.regionnames.count() && B.regionnames[base].c_str()[0] != 0)
        return "REGION " + std::to_string(number) + " '" + B.regionnames[base].c_str() + "'";
    return "REGION " + std::to_string(number);
}

// Fills brick r of layer L; false when its front did not close.
bool fill_brick(domainspec& spec, compmesh& M, int L, int r, const build3_settings& set, front3_host& host,
                build3_outcome& out) {
    domain& B = *M.dom;
    const regionrec& R = B.regions[r];
    compmesh* lower = surface_mesh(spec, L);
    compmesh* upper = surface_mesh(spec, L + 1);
    if (FILE* lf = current_context()->log_stream)
        std::fprintf(lf, "MESH GENERATION LAYER %d REGION %d\n", L, R.baseregion);
    const std::string title = layer_title(B, L) + " " + region_title(B, r);
    const double tol = std::max(spec.bounds.fuzz, 1e-9 * std::max(spec.bounds.gridrange, 1.0));
    std::vector<shell_tri> tris;
    int groups = 0, sheet1 = 0, sheet2 = 0;  // the first and a later sheet face
    for (int k = 1; k <= R.faces.count(); ++k) {
        const int f = R.faces[k];
        const int af = std::abs(f);
        if (af < 1 || af > B.faces.count || !B.faces[af].live) continue;
        const int id = B.faces[af].merge > 0 ? B.faces[af].merge : af;
        const facerec& G = B.faces[id];
        compmesh* mesh = nullptr;
        int filter = 0;
        bool reverse = false, sheet = false, twin = false;
        if (G.type == 2) {
            mesh = dynamic_cast<compmesh*>(G.mesh);
            reverse = f > 0;
            for (int m = 1; m <= R.faces.count(); ++m)
                if (R.faces[m] == -f) twin = true;
        } else {
            sheet = true;
            filter = G.surfregion;
            if (G.level > L) mesh = upper, reverse = true;
            else mesh = lower;
            // A surface face listed with both signs closes a brick pinched
            // flat over it: its second use faces the first, and both go.
            if (f < 0)
                for (int m = 1; m <= R.faces.count(); ++m)
                    if (R.faces[m] == af) reverse = !reverse;
        }
        if (!mesh) {
            char text[120];
            std::snprintf(text, sizeof text, "Face %d of brick %d has no mesh", id, r);
            Thrower::internal_error(text);
        }
        ++groups;
        if (sheet) (sheet1 == 0 ? sheet1 : sheet2) = id;
        const std::vector<int> around = sheet ? std::vector<int>() : edge_nodes_around(B, M, id);
        for (int t = 1; t <= mesh->NCELLS; ++t) {
            if (!mesh->cell_live(t) || (filter > 0 && mesh->CELLREG[t] != filter)) continue;
            shell_tri T{{0, 0, 0}, id, groups, sheet, twin};
            for (int j = 0; j < 3; ++j) {
                const int i = mesh->NODIX(t, j + 1);
                T.v[j] = sheet ? (i <= mesh->COPYMAP.count() ? mesh->COPYMAP[i] : 0)
                               : face_volume_node(M, *mesh, i, id, around, tol);
                if (T.v[j] <= 0) Thrower::internal_error("A surface node was not moved into the volume mesh");
            }
            if (T.v[0] == T.v[1] || T.v[1] == T.v[2] || T.v[0] == T.v[2]) continue;
            if (reverse) std::swap(T.v[1], T.v[2]);
            tris.push_back(T);
        }
    }
    remove_facing(tris, M);
    if (set.debug_domain || set.domain_only) host.pause_quit((title + "\nBounding Shell").c_str());
    if (tris.empty()) return true;  // the brick pinches out everywhere: it has no volume
    if (!orient_shell(tris, groups)) {
        if (FILE* lf = current_context()->log_stream)
            std::fprintf(lf, "Incomplete Bounding Mesh: %s has an open or doubled shell edge\n", title.c_str());
        Thrower::internal_error("Incomplete Bounding Mesh");
    }
    // The shell's faces look into the brick: the volume they enclose is positive.
    double volume = 0;
    for (const shell_tri& T : tris)
        volume -= dot(M.POS[T.v[0]], cross(M.POS[T.v[1]], M.POS[T.v[2]])) / 6;
    if (volume < 0)
        for (shell_tri& T : tris) std::swap(T.v[1], T.v[2]);
    // Spacing of the shell nodes: their SCALE, else the mean of their shell edges.
    std::map<int, std::pair<double, int>> edge_mean;
    for (const shell_tri& T : tris)
        for (int j = 0; j < 3; ++j) {
            const double l = norm(M.POS[T.v[j]] - M.POS[T.v[(j + 1) % 3]]);
            for (int v : {T.v[j], T.v[(j + 1) % 3]}) {
                auto& e = edge_mean[v];
                e.first += l, e.second += 1;
            }
        }
    const double hmax = base_size(spec, set.ngrid);
    nodefront3 front(&host, &M, hmax);
    front.region = r;
    front.size_exprs = &R.spaces;
    std::map<int, int> vertex;
    for (const auto& [t, e] : edge_mean) {
        double h = M.SCALE.count() >= t && M.SCALE[t] > 0 ? M.SCALE[t] : e.first / e.second;
        h = std::min(h, hmax);
        vertex[t] = front.new_vertex(t, M.POS[t], h);
        front.add_border(t, h);
    }
    for (const shell_tri& T : tris) front.new_face(vertex[T.v[0]], vertex[T.v[1]], vertex[T.v[2]], T.face);
    // The sheets bound a thin layer's prisms; coincident faces grow apart.
    front.sheet_face1 = sheet1, front.sheet_face2 = sheet2;
    front.bifurcate(false);
    M.ADDEDNODES.resize(0);
    std::vector<int> vline_nodes;
    // The vertical line of a plan fixed point through the brick: both its
    // ends are shell nodes, and its nodes between them become fixed nodes
    // of the front and border nodes of its spacing.
    for (int e = 1; e <= B.edges.count && e <= M.BLIST.count(); ++e) {
        const edgerec& E = B.edges[e];
        if (!E.live() || E.shape != shape_vline || E.layer != L) continue;
        if (E.joint1 < 1 || E.joint1 > B.joints.count || E.joint2 < 1 || E.joint2 > B.joints.count) continue;
        if ((B.joints[E.joint1].kind & 7) != joint_fixed) continue;
        const int a = E.joint1 <= M.JOINTNODE.count() ? M.JOINTNODE[E.joint1] : 0;
        const int b = E.joint2 <= M.JOINTNODE.count() ? M.JOINTNODE[E.joint2] : 0;
        if (!vertex.count(a) || !vertex.count(b)) continue;
        const lvector& list = M.BLIST[e];
        for (int k = 1; k <= list.count(); ++k) {
            const int t = list[k];
            if (t <= 0 || vertex.count(t)) continue;
            double h = M.SCALE.count() >= t && M.SCALE[t] > 0 ? M.SCALE[t] : hmax;
            h = std::min(h, hmax);
            if (M.SCALE.count() >= t) M.SCALE[t] = h;
            vertex[t] = 0;  // taken: a node listed twice is added once
            M.ADDEDNODES.append(t);
            vline_nodes.push_back(t);
            front.add_border(t, h);
        }
    }
    // Fixed points of the layer inside the brick's plan region.
    const domain* SL = spec.surface_domain_of(L);
    for (int j = 1; j <= B.joints.count; ++j) {
        const jointrec& J = B.joints[j];
        if (!J.live || (J.kind & 7) != joint_fixed3) continue;
        if (j <= M.JOINTNODE.count() && M.JOINTNODE[j] > 0) continue;
        if (!SL) continue;
        const int q = work::region_at(*SL, dpoint{J.x, J.y});
        if (q < 1 || SL->regions[q].baseregion != R.baseregion) continue;
        const int qu = spec.surface_domain_of(L + 1) ? work::region_at(*spec.surface_domain_of(L + 1), dpoint{J.x, J.y}) : 0;
        const double zl = spec.surface_height(L, q, J.x, J.y), zu = spec.surface_height(L + 1, qu, J.x, J.y);
        if (J.z < zl || J.z > zu) continue;
        // A point on a sidewall is a node of the wall's mesh, so of the shell.
        int on_shell = 0;
        for (const shell_tri& T : tris)
            for (int v : T.v)
                if (!on_shell && norm(M.POS[v] - J.xyz()) <= tol) on_shell = v;
        if (on_shell) {
            if (j <= M.JOINTNODE.count()) M.JOINTNODE[j] = on_shell;
            continue;
        }
        const int t = M.new_node(J.xyz(), j);
        M.NODEKIND[t] = 1;
        M.KINDEX[t] = j;
        if (M.SCALE.count() >= t) M.SCALE[t] = hmax;
        if (j <= M.JOINTNODE.count()) M.JOINTNODE[j] = t;
        M.ADDEDNODES.append(t);
        front.add_fixed(t);
    }
    const bool closed = front.growfront3(r, L);
    if (!closed) {
        out.closed = false;
        if (out.reason.empty()) out.reason = host.stop_reason.empty() ? title : host.stop_reason;
        return false;
    }
    // The vertical line's nodes split the cells that hold them; one that
    // lies on a side of its cell is left out (a node without cells goes).
    for (int t : vline_nodes) {
        double at[4];
        for (int c = M.NCELLS; c >= 1; --c)
            if (M.cell_live(c) && M.CELLREG[c] == r && M.tet_coords(c, M.POS[t], at) < -1e-6) {
                corerefine::insert_node3(M, c, t);
                break;
            }
    }
    M.resolve_nabors3(r);
    if (host.relax()) front.relax_hooks3(r);
    if (M.pde) M.pde->status_mesh(M, title.c_str());
    if (set.debug_domain || set.domain_only) host.pause_quit(title.c_str());
    host.test_interrupt();
    return true;
}

}  // namespace

void grid_layer(domainspec& spec, compmesh& M, int L, const build3_settings& set, front3_host& host,
                piece_meshers& pieces, build3_outcome& out) {
    QV_TRACE("layeredmesh::grid_layer");
    domain& B = *M.dom;
    work::size_blist(M);
    // The nodes of the layer's vertical edges.
    const double hbase = base_size(spec, set.ngrid);
    std::vector<int> verticals;
    for (int e = 1; e <= B.edges.count; ++e) {
        const edgerec& E = B.edges[e];
        if (E.live() && E.shape == shape_vline && E.layer == L) verticals.push_back(e);
    }
    for (int e : verticals) vedge_scale(spec, M, e, vertical_limit(B, B.edges[e], hbase, set), host.grow());
    for (int pass = 0; pass < 4; ++pass)
        for (int e : verticals) mix_vedge_scale(spec, M, e, host.grow());
    for (int e : verticals) spreadout(spec, M, e);
    // Periodic vertical edges carry their partner's nodes moved by the pairing.
    if (B.periodics.count > 0)
        for (int e : verticals) {
            const edgerec& E = B.edges[e];
            const int f = E.pimage;
            if (f <= 0 || f > M.BLIST.count() || e > M.BLIST.count()) continue;
            const lvector &a = M.BLIST[e], &b = M.BLIST[f];
            if (a.count() != b.count()) Thrower::internal_error("Periodic vertical edge mismatch!");
            const int pair = E.periodic;
            if (pair < 1 || pair > B.periodics.count) continue;
            for (int k = 2; k < a.count(); ++k) B.periodics[pair].warpfrom.apply(M.POS[a[k]], M.POS[b[k]]);
        }
    // The sidewall faces of the layer, then their periodic images.
    for (int f = 1; f <= B.faces.count; ++f) {
        facerec& F = B.faces[f];
        if (F.type != 2 || F.level != L || !F.live || F.pimage > 0) continue;
        delete F.mesh;
        auto* mesh = new compmesh(M.pde, meshbasis::tri3, true, false);
        mesh->space_dim = 3;
        F.mesh = mesh;
        pieces.mesh_face(spec, f, M, *mesh, L);
    }
    if (B.periodics.count > 0) {
        for (int f = 1; f <= B.faces.count; ++f) {
            facerec& F = B.faces[f];
            if (F.type != 2 || F.level != L || !F.live || F.pimage <= 0) continue;
            const compmesh* G = F.pimage <= B.faces.count ? dynamic_cast<const compmesh*>(B.faces[F.pimage].mesh)
                                                          : nullptr;
            if (!G) Thrower::internal_error("Periodic faces don't match!");
            delete F.mesh;
            auto* mesh = new compmesh(M.pde, meshbasis::tri3, true, false);
            mesh->space_dim = 3;
            F.mesh = mesh;
            pieces.mirror_face(spec, f, *G, *mesh);
        }
        M.keep_image = 1;
    }
    // One front per live brick of the layer.
    for (int r = 1; r <= B.regions.count; ++r) {
        const regionrec& R = B.regions[r];
        if (R.layer != L || R.kind != includereg || R.flags[0]) continue;
        if (!fill_brick(spec, M, L, r, set, host, out) && host.stop_code > 0) break;
    }
    if (M.pde) M.pde->status_mesh(M, layer_title(B, L).c_str());
    if (set.debug_domain || set.domain_only) host.pause_quit(layer_title(B, L).c_str());
}

}  // namespace layeredmesh
