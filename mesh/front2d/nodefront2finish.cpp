// The finishing pass of a two-dimensional front mesh (see nodefront2finish.h).
#include "mesh/front2d/nodefront2finish.h"

#include <algorithm>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "domain/domain.h"

namespace {

// Sets the mesh's snap flag for the time of a scope (also when it is left by an exception).
struct snap_scope {
    compmesh& m;
    explicit snap_scope(compmesh& mesh) : m(mesh) { m.snap_new_nodes = 1; }
    ~snap_scope() { m.snap_new_nodes = 0; }
};

// Every live interior node takes the front's spacing at its position, region by region.
void rescale(nodefront2& front, compmesh& m) {
    if (m.SCALE.count() < m.NODES) m.SCALE.resize(m.NODES);
    const int regions = m.dom ? m.dom->regions.count : 0;
    std::vector<std::vector<int>> by_region(size_t(std::max(regions, 1)) + 1);
    for (int x = 1; x <= m.NODES; ++x) {
        if (!m.node_live(x) || m.NODEKIND[x] != 0) continue;
        int r = std::max(m.KINDEX[x], 1);
        if (r > regions) r = regions >= 1 ? regions : 1;
        by_region[size_t(r)].push_back(x);
    }
    for (size_t r = 1; r < by_region.size(); ++r) {
        if (by_region[r].empty()) continue;
        if (m.dom && int(r) <= regions) front.spacing_region(int(r));
        for (int x : by_region[r]) m.SCALE[x] = front.bspace_feature(m.POS[x]);
    }
}

}  // namespace

int front2finish::relax_hooks(nodefront2& front, compmesh& m, front_host* host, int method, int flag,
                              const smoothing_surface& surface) {
    QV_TRACE("nodefront2::relax_hooks");
    snap_scope snap(m);
    // The regions whose mesh repeats the sheet below stand still: moving,
    // splitting or flipping their cells would lose the copy.
    lvector skip;
    if (m.dom) {
        for (int i = 1; i <= m.dom->alignedregions.count(); ++i) skip.enlist(m.dom->alignedregions[i]);
        for (int i = 1; i <= m.dom->mergedregions.count(); ++i) skip.enlist(m.dom->mergedregions[i]);
    }
    if (m.SCALE.count() < m.NODES) m.SCALE.resize(m.NODES);
    compmesh2::smooth_mesh(m, 0.01, method, flag, m.SCALE, surface, &skip);
    int total = 0, pass = 0, r = 0;
    do {
        rescale(front, m);
        r = 0;
        if (m.dom) {
            r = scan_legs2(m, &skip);
            total += r;
            if (r > 0) compmesh2::smooth_mesh(m, 0.01, method, flag, m.SCALE, surface, &skip);
        }
        if (host && host->stop_code > 0) return 0;
        ++pass;
    } while (r >= 1 && pass < 5);
    if (total >= 1) {
        lvector map;
        m.compress_cells(map);
        lvector nmap;
        m.node_compress(nmap, true);
    }
    return total;
}

int front2finish::relax_mesh(nodefront2& front, compmesh& m, front_host* host, int method, int flag) {
    smoothing_surface surface;
    surface.dom = m.dom;
    surface.A = m.surf_expr;
    surface.B = m.surf_grad;
    surface.ctx = m.pde ? m.pde->eval_context() : nullptr;
    return relax_hooks(front, m, host, method, flag, surface);
}
