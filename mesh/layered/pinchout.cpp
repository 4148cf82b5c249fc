// Layer volumes and pinched regions of a layered domain, and the z-periodic
// copy of the bottom surface mesh onto the top.
//
// A region pinches out in a layer when the layer has no thickness anywhere
// over it: its boundary nodes coincide on the two surfaces and the two
// surfaces agree inside it.  The upper surface mesh is then made a copy of
// the lower one over the region, so that the layer's brick has one mesh for
// its bottom and top, and the brick keeps a single horizontal face.
//
// The boundary nodes of the two surfaces are paired by position (each lower
// node with the nearest unpaired upper node), so the pairing does not
// depend on the order in which the two meshes numbered them.  A pair farther
// apart than the spacing allows is reported; the region then does not pinch
// out, since its two meshes cannot be made identical.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/layered/layeredmesh.h"
#include "mesh/layered/layeredwork.h"

namespace layeredmesh {

namespace {

// The nodes and cells of one surface mesh over one region: interior nodes
// A, boundary nodes B (on the region's edges or at joints listing it) and
// cells C, each in numbering order.
struct region_part {
    lvector A, B, C;
};

void collect(const compmesh& M, const domain& D, int r, region_part& part) {
    std::vector<char> border(std::size_t(D.edges.count) + 1, 0);
    for (int e = 1; e <= D.edges.count; ++e) {
        const edgerec& E = D.edges[e];
        if (E.live() && (E.side1 == r || E.side2 == r)) border[std::size_t(e)] = 1;
    }
    for (int n = 1; n <= M.NODES; ++n) {
        if (!M.node_live(n)) continue;
        const int k = M.KINDEX[n];
        switch (M.NODEKIND[n]) {
        case 0:
            if (k == r) part.A.append(n);
            break;
        case 1:
            if (k >= 1 && k <= D.joints.count && D.joints[k].regions.find(r)) part.B.append(n);
            break;
        case 2:
            if (k >= 1 && k <= D.edges.count && border[std::size_t(k)]) part.B.append(n);
            break;
        default:
            break;
        }
    }
    for (int c = 1; c <= M.NCELLS; ++c)
        if (M.cell_live(c) && M.CELLREG[c] == r) part.C.append(c);
}

// The region of d at p: the include region holding p, else any region.
int region_of(const domain& d, dpoint p) {
    const int r = d.find_region(p);
    return r ? r : work::region_at(d, p);
}

}  // namespace

double layer_volume(domainspec& spec, int L) {
    QV_TRACE("layeredmesh::layer_volume");
    compmesh* MU = surface_mesh(spec, L + 1);
    const domain* DL = spec.surface_domain_of(L);
    const domain* LD = spec.layer_domain_of(L);
    if (!MU || !DL || !LD) return 0;
    const lvector* bricks = L <= spec.brickmap.count() ? &spec.brickmap[L] : nullptr;
    double sum = 0;
    for (int c = 1; c <= MU->NCELLS; ++c) {
        if (!MU->cell_live(c)) continue;
        const dpoint3 g = work::centroid(*MU, c);
        const dpoint gp{g.x, g.y};
        const int q = work::region_at(*LD, gp);
        if (q < 1) continue;
        bool live;
        if (spec.built && bricks) {
            const int b = q <= bricks->count() ? (*bricks)[q] : 0;
            live = b >= 1 && b <= spec.built->regions.count && spec.built->regions[b].kind == includereg;
        } else {
            live = LD->regions[q].kind == includereg;
        }
        if (!live) continue;
        const int rl = region_of(*DL, gp);
        if (rl < 1) continue;
        const dpoint3 a = MU->POS[MU->NODIX(c, 1)], b = MU->POS[MU->NODIX(c, 2)], d = MU->POS[MU->NODIX(c, 3)];
        const double area = 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
        const double top = spec.surface_height(L + 1, MU->CELLREG[c], g.x, g.y);
        const double bottom = spec.surface_height(L, rl, g.x, g.y);
        sum += area * (top - bottom);
    }
    return sum;
}

void check_pinchouts(domainspec& spec, int L) {
    QV_TRACE("layeredmesh::check_pinchouts");
    domain* LD = spec.layer_domain_of(L);
    if (!LD) return;
    for (int q = 1; q <= LD->regions.count; ++q)
        if (LD->regions[q].kind == includereg && pinchout(spec, L, q)) LD->regions[q].kind = pinchedreg;
}

int pinchout(domainspec& spec, int L, int q) {
    QV_TRACE("layeredmesh::pinchout");
    compmesh* ML = surface_mesh(spec, L);
    compmesh* MU = surface_mesh(spec, L + 1);
    const domain* DL = spec.surface_domain_of(L);
    const domain* DU = spec.surface_domain_of(L + 1);
    const domain* LD = spec.layer_domain_of(L);
    if (!ML || !MU || !DL || !DU || !LD || q < 1 || q > LD->regions.count) return 0;
    const double tol = spec.bounds.gridlock;
    const int base = LD->regions[q].baseregion;
    const int rl = domainspec::same_plan_region(*DL, base);
    const int ru = domainspec::same_plan_region(*DU, base);
    if (rl < 1 || ru < 1) return 0;
    // The upper region's edges must all be shared with the surface below.
    for (int e = 1; e <= DU->edges.count; ++e) {
        const edgerec& E = DU->edges[e];
        if (E.live() && (E.side1 == ru || E.side2 == ru) && E.merge == 0) return 0;
    }
    region_part lo, up;
    collect(*ML, *DL, rl, lo);
    collect(*MU, *DU, ru, up);
    const int nb = lo.B.count();
    if (nb != up.B.count()) return 0;

    // Pair the boundary nodes by position.
    const bool scaled = ML->SCALE.count() >= ML->NODES && MU->SCALE.count() >= MU->NODES;
    std::vector<int> partner(std::size_t(nb) + 1, 0);  // lower position i -> upper position
    std::vector<char> used(std::size_t(nb) + 1, 0);
    bool mismatch = false;
    for (int i = 1; i <= nb; ++i) {
        const dpoint3 p = ML->POS[lo.B[i]];
        int best = 0;
        double bd = 1e300;
        for (int k = 1; k <= nb; ++k) {
            if (used[std::size_t(k)]) continue;
            const double d = norm(MU->POS[up.B[k]] - p);
            if (d < bd) bd = d, best = k;
        }
        used[std::size_t(best)] = 1;
        partner[std::size_t(i)] = best;
        if (bd <= tol) continue;
        const double s = scaled ? std::min(ML->SCALE[lo.B[i]], MU->SCALE[up.B[best]]) : 0;
        if (bd >= 0.05 * s) {
            char text[256];
            std::snprintf(text, sizeof text, "Boundary Node Pinchout Mismatch\nin Layer %d\nat (%g,%g,%g)", L, p.x,
                          p.y, p.z);
            work::pause_quit(spec, text);
            mismatch = true;
        } else {
            MU->POS[up.B[best]] = p;
        }
    }
    if (mismatch) return 0;

    // The surfaces must agree inside the region: at the upper interior
    // nodes and at the cell centres of both meshes (a coarse mesh may have
    // no interior node at all).
    auto apart = [&](double x, double y) {
        return std::abs(spec.surface_height(L + 1, ru, x, y) - spec.surface_height(L, rl, x, y)) > tol;
    };
    for (int k = 1; k <= up.A.count(); ++k)
        if (apart(MU->POS[up.A[k]].x, MU->POS[up.A[k]].y)) return 0;
    for (int k = 1; k <= up.C.count(); ++k) {
        const dpoint3 g = work::centroid(*MU, up.C[k]);
        if (apart(g.x, g.y)) return 0;
    }
    for (int k = 1; k <= lo.C.count(); ++k) {
        const dpoint3 g = work::centroid(*ML, lo.C[k]);
        if (apart(g.x, g.y)) return 0;
    }

    // The region pinches out: the upper part becomes a copy of the lower.
    const bool changed = lo.A.count() != up.A.count() || lo.C.count() != up.C.count();
    for (int k = up.A.count() + 1; k <= lo.A.count(); ++k) {
        const int n = MU->new_node(ML->POS[lo.A[k]], ru);
        MU->NODEKIND[n] = 0;
        MU->KINDEX[n] = ru;
        up.A.append(n);
    }
    for (int k = up.C.count() + 1; k <= lo.C.count(); ++k) up.C.append(MU->new_cell(ru));
    for (int k = lo.C.count() + 1; k <= up.C.count(); ++k) MU->kill_cell(up.C[k]);
    for (int k = lo.A.count() + 1; k <= up.A.count(); ++k) MU->kill_node(up.A[k]);
    up.C.set_count(lo.C.count());
    up.A.set_count(lo.A.count());

    std::unordered_map<int, int> nmap, cmap;  // lower node or cell -> upper
    for (int i = 1; i <= nb; ++i) nmap[lo.B[i]] = up.B[partner[std::size_t(i)]];
    for (int k = 1; k <= lo.A.count(); ++k) {
        nmap[lo.A[k]] = up.A[k];
        MU->POS[up.A[k]] = ML->POS[lo.A[k]];
        if (scaled) MU->SCALE[up.A[k]] = ML->SCALE[lo.A[k]];
    }
    for (int k = 1; k <= lo.C.count(); ++k) cmap[lo.C[k]] = up.C[k];
    for (int k = 1; k <= lo.C.count(); ++k) {
        const int c = up.C[k], src = lo.C[k];
        for (int slot = 1; slot <= MU->nodes_per_cell; ++slot) {
            auto it = nmap.find(ML->NODIX(src, slot));
            if (it == nmap.end()) Thrower::internal_error("A pinched region's cell has a node outside the region");
            MU->NODIX(c, slot) = it->second;
        }
        MU->CELLREG[c] = ru;
        MU->XBASIS[c] = ML->XBASIS[src];
        for (int side = 1; side <= 3; ++side) MU->NABOR(c, side) = MU->BDID(c, side) = 0;
    }
    // Node-cell lists: cells outside the region stay, the region's cells follow the lower mesh.
    std::vector<char> in_region(std::size_t(MU->NCELLS) + 1, 0);
    for (int k = 1; k <= up.C.count(); ++k) in_region[std::size_t(up.C[k])] = 1;
    auto relist = [&](int lower, int upper, bool keep_outside) {
        lvector cells;
        if (keep_outside) {
            const lvector& old = MU->NODECELLS[upper];
            for (int i = 1; i <= old.count(); ++i) {
                const int c = old[i];
                if (MU->cell_live(c) && !in_region[std::size_t(c)]) cells.append(c);
            }
        }
        const lvector& own = ML->NODECELLS[lower];
        for (int i = 1; i <= own.count(); ++i) {
            auto it = cmap.find(own[i]);
            if (it != cmap.end()) cells.enlist(it->second);
        }
        MU->set_nodecells(upper, cells);
    };
    for (int i = 1; i <= nb; ++i) relist(lo.B[i], up.B[partner[std::size_t(i)]], true);
    for (int k = 1; k <= lo.A.count(); ++k) relist(lo.A[k], up.A[k], false);
    for (int i = 1; i <= nb; ++i) MU->naborize2(up.B[partner[std::size_t(i)]]);
    for (int k = 1; k <= up.A.count(); ++k) MU->naborize2(up.A[k]);
    // Boundary ids of the copied cells: the upper domain's edge under each open side.
    for (int k = 1; k <= up.C.count(); ++k) {
        const int c = up.C[k];
        for (int side = 1; side <= 3; ++side) {
            if (MU->NABOR(c, side) != 0) continue;
            const int a = MU->NODIX(c, side % 3 + 1), b = MU->NODIX(c, (side + 1) % 3 + 1);
            if (MU->NODEKIND[a] != 0 && MU->NODEKIND[b] != 0) MU->BDID(c, side) = std::max(0, MU->common_edge(a, b));
        }
        MU->mark_boundary_sides(c);
    }
    spec.merge_pinched_face(L, q, rl, ru);
    MU->forget_node_grid();
    if (changed) {
        MU->acell_compress();
        MU->node_compress();
        work::size_blist(*MU);
        if (MU->dom) MU->edge_blist(MU->BLIST);
    }
    return 1;
}

namespace {

// Whether surface domains Db and Dt number their joints, edges and regions
// alike: each record of one copies the same plan record as the record of
// the same number in the other.
bool numbered_alike(const domain& Db, const domain& Dt) {
    if (Db.joints.count != Dt.joints.count || Db.edges.count != Dt.edges.count ||
        Db.regions.count != Dt.regions.count)
        return false;
    for (int j = 1; j <= Db.joints.count; ++j)
        if (Db.joints[j].base != Dt.joints[j].base) return false;
    for (int e = 1; e <= Db.edges.count; ++e) {
        const lvector &a = Db.edges[e].base, &b = Dt.edges[e].base;
        if (a.count() != b.count() || (a.count() > 0 && a[a.count()] != b[b.count()])) return false;
    }
    for (int r = 1; r <= Db.regions.count; ++r)
        if (Db.regions[r].baseregion != Dt.regions[r].baseregion) return false;
    return true;
}

}  // namespace

void copy_bottom_mesh(domainspec& spec) {
    QV_TRACE("layeredmesh::copy_bottom_mesh");
    const int n = spec.surface_count();
    compmesh* Mb = surface_mesh(spec, 1);
    compmesh* Mt = surface_mesh(spec, n);
    const domain* Db = spec.surface_domain_of(1);
    domain* Dt = spec.surface_domain_of(n);
    if (!Mb || !Mt || !Db || !Dt || n < 2) return;
    if (!numbered_alike(*Db, *Dt)) Thrower::internal_error("Periodic top and bottom surfaces don't match!");
    // The copy takes the bottom's domain and surface tables with it: the top keeps its own.
    const treevector *surface = Mt->surf_expr, *gradient = Mt->surf_grad;
    const int space = Mt->space_dim;
    Mt->copy_mesh(*Mb, 0);
    Mt->dom = Dt;
    Mt->surf_expr = surface;
    Mt->surf_grad = gradient;
    Mt->space_dim = space;
    Mt->BLIST.Resize(Mb->BLIST.count());
    for (int e = 1; e <= Mb->BLIST.count(); ++e) {
        lvector& to = Mt->BLIST[e];
        const lvector& from = Mb->BLIST[e];
        to.set_count(0);
        for (int k = 1; k <= from.count(); ++k) to.append(from[k]);
    }
    // Every node goes up to the top surface: a joint node to its joint's
    // height there, any other to the height of its region.
    for (int i = 1; i <= Mt->NODES; ++i) {
        if (!Mt->node_live(i)) continue;
        const int k = Mt->KINDEX[i];
        dpoint3& p = Mt->POS[i];
        if (Mt->NODEKIND[i] == 1 && k >= 1 && k <= Dt->joints.count) {
            p.z = Dt->joints[k].z;
            continue;
        }
        const int q = Mt->NODEKIND[i] == 0 && k >= 1 ? k : work::region_at(*Dt, dpoint{p.x, p.y});
        p.z = spec.surface_height(n, q, p.x, p.y);
    }
    Mt->forget_node_grid();
}

void zperiodic(domainspec& spec, compmesh& M) {
    QV_TRACE("layeredmesh::zperiodic");
    const int n = spec.surface_count();
    compmesh* Mb = surface_mesh(spec, 1);
    compmesh* Mt = surface_mesh(spec, n);
    const domain* Dt = spec.surface_domain_of(n);
    if (!Mb || !Mt || !Dt || n < 2) return;
    if (Mb->NODES != Mt->NODES) Thrower::internal_error("Periodic top and bottom surfaces don't match!");
    const domain* B = M.dom ? M.dom : spec.built;
    if (!B) return;
    bool linked = false;
    for (int p = 1; p <= B->periodics.count; ++p)
        if (B->periodics.slots[p] && B->periodics[p].layered) linked = true;
    if (!linked) return;
    const lvector* bottom = spec.facemap.count() >= 1 ? &spec.facemap[1] : nullptr;
    const lvector* top = spec.facemap.count() >= n ? &spec.facemap[n] : nullptr;
    const domain* Db = spec.surface_domain_of(1);
    for (int q = 1; q <= Dt->regions.count; ++q) {
        const int qb = Db ? domainspec::same_plan_region(*Db, Dt->regions[q].baseregion) : q;
        const int Fb = bottom && qb >= 1 && qb <= bottom->count() ? (*bottom)[qb] : 0;
        const int Ft = top && q <= top->count() ? (*top)[q] : 0;
        if (Fb < 1 && Ft < 1) continue;  // a region without faces (void at both ends)
        const bool paired = Fb >= 1 && Ft >= 1 && Fb <= B->faces.count && Ft <= B->faces.count &&
                            (B->faces[Ft].pimage == Fb || B->faces[Fb].pimage == Ft);
        if (!paired) Thrower::internal_error("Jumbled periodic links");
        for (int i = 1; i <= Mt->NODES; ++i) {
            if (Mt->NODEKIND[i] != Mb->NODEKIND[i]) Thrower::internal_error("Jumbled periodic links");
            const int k = Mt->KINDEX[i];
            bool in = false;
            switch (Mt->NODEKIND[i]) {
            case 0:
                in = k == q;
                break;
            case 1:
                in = k >= 1 && k <= Dt->joints.count && Dt->joints[k].regions.find(q);
                break;
            case 2:
                in = k >= 1 && k <= Dt->edges.count && Dt->edges[k].regions.find(q);
                break;
            default:
                Thrower::internal_error("Bad Nodekind");
            }
            if (!in) continue;
            const dpoint3 b = Mb->POS[i];
            Mt->POS[i] = dpoint3{b.x, b.y, spec.surface_height(n, q, b.x, b.y)};
        }
    }
    Mt->forget_node_grid();
}

}  // namespace layeredmesh
