// Proximity refinement of the surface meshes of a layered domain: where two
// consecutive surfaces come close, the cells of each surface mesh are made
// no larger than the gap to the other surface allows (growth GROW3 over the
// distance); a place where the upper surface lies below the lower one is
// reported as a crossing.
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "expr/trees/treeprint.h"
#include "mesh/layered/layeredmesh.h"
#include "mesh/layered/layeredwork.h"
#include "mesh/refine/refine.h"

namespace layeredmesh {

namespace {

// The nodes or cells between two polls of the run (its halt request).
constexpr int poll_every = 4096;

// The cell area of a triangle in space.
double area3(const compmesh& m, int c) {
    const dpoint3 a = m.POS[m.NODIX(c, 1)], b = m.POS[m.NODIX(c, 2)], d = m.POS[m.NODIX(c, 3)];
    const dpoint3 u = b - a, v = d - a;
    const double x = u.y * v.z - u.z * v.y, y = u.z * v.x - u.x * v.z, z = u.x * v.y - u.y * v.x;
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

// One half of a proximity pass: the interior nodes of mesh A (surface a)
// against the surface b across layer s and its mesh B, then the cell splits
// of A.  below is set when surface b lies below a.
int proximity_half(domainspec& spec, double rate, int s, int a, int b, bool below) {
    compmesh* A = surface_mesh(spec, a);
    compmesh* B = surface_mesh(spec, b);
    const domain* Db = spec.surface_domain_of(b);
    const domain* LD = spec.layer_domain_of(s);
    if (!A || !B || !Db) return 0;
    const double fuzz = spec.bounds.fuzz;
    FILE* log = current_context()->log_stream;
    const bool scaled = A->SCALE.count() >= A->NODES && B->SCALE.count() >= B->NODES;
    const work::nearest_nodes near(*B);
    const int nodes = A->NODES;
    for (int i = 1; i <= nodes; ++i) {
        if (i % poll_every == 0) work::poll(spec);
        if (!A->node_live(i) || A->NODEKIND[i] != 0) continue;
        dpoint3& p = A->POS[i];
        const int r = A->KINDEX[i];
        const double own = spec.surface_height(a, r, p.x, p.y);
        p.z = own;
        const int r2 = Db->find_region(dpoint{p.x, p.y});
        if (r2 < 1) continue;
        const double other = spec.surface_height(b, r2, p.x, p.y);
        const double z1 = below ? other : own, z2 = below ? own : other, dz = z2 - z1;
        if (dz < -fuzz) {
            const int lr = LD ? work::region_at(*LD, dpoint{p.x, p.y}) : 0;
            const int kind = lr >= 1 ? LD->regions[lr].kind : -1;
            if (lr >= 1 && kind != pinchedreg) {
                if (log) {
                    std::fprintf(log, "NODE %d (%g,%g,%g) Z2=%g DZ=%g\n", i, p.x, p.y, z1, z2, dz);
                    std::fprintf(log, below ? "D2.REG=%d DLAYER.REG=%d DLAYER.KIND=%d\n"
                                            : "D1.REG=%d DLAYER.REG=%d DLAYER.KIND=%d\n",
                                 r, lr, kind);
                    std::fprintf(log, "FUZZ=%g\n", fuzz);
                    tree* F = Db->sheets.at(r2);
                    if (!F) F = Db->sheettree ? Db->sheettree : spec.sheetdefs.at(b);
                    if (F) trees::print_tree(F, log, "SHEETFUN");
                }
                spec.cross_layers(s, dpoint{p.x, p.y}, dz, "are crossed", nullptr);
            }
        }
        double d = 0;
        const int j = near.find(p, d);
        if (j >= 1 && scaled) A->SCALE[i] = std::min(A->SCALE[i], rate * d + B->SCALE[j]);
    }
    int split = 0;
    if (A->SCALE.count() < A->NODES) return 0;
    const int cells = A->NCELLS;
    for (int c = 1; c <= cells; ++c) {
        if (c % poll_every == 0) work::poll(spec);
        if (!A->cell_live(c)) continue;
        const double S = (A->SCALE[A->NODIX(c, 1)] + A->SCALE[A->NODIX(c, 2)] + A->SCALE[A->NODIX(c, 3)]) / 3;
        if (area3(*A, c) > 0.866 * S * S && corerefine::split2(*A, c)) ++split;
    }
    return split;
}

// Moves the boundary nodes of a surface mesh back onto their domain edges (in the plane).
void push_boundary(compmesh* m, const domain* D) {
    if (!m || !D) return;
    for (int n = 1; n <= m->NODES; ++n) {
        if (!m->node_live(n) || m->NODEKIND[n] != 2) continue;
        const int e = m->KINDEX[n];
        if (e < 1 || e > D->edges.count) continue;
        dpoint p{m->POS[n].x, m->POS[n].y};
        ::edges::push_to_bdry(D->edges[e], p);
        m->POS[n].x = p.x;
        m->POS[n].y = p.y;
    }
    m->forget_node_grid();
}

}  // namespace

int proximity_pass(domainspec& spec, double rate, int s) {
    QV_TRACE("layeredmesh::proximity_pass");
    int split = proximity_half(spec, rate, s, s, s + 1, false);
    split += proximity_half(spec, rate, s, s + 1, s, true);
    work::poll(spec);
    return split;
}

void proximity(domainspec& spec, int n, double rate) {
    QV_TRACE("layeredmesh::proximity");
    n = std::min(n, spec.surface_count());
    char* text = current_context()->text_buffer;
    int split = 1;
    for (int pass = 1; pass <= 5 && split > 0; ++pass) {
        split = 0;
        for (int s = 1; s <= n - 1; ++s) {
            std::snprintf(text, 1024, "Surface (%d,%d) proximity", s, s + 1);
            split += proximity_pass(spec, rate, s);
            push_boundary(surface_mesh(spec, s), spec.surface_domain_of(s));
            push_boundary(surface_mesh(spec, s + 1), spec.surface_domain_of(s + 1));
        }
    }
}

}  // namespace layeredmesh
