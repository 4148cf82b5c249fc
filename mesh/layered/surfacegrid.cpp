// The surface step of the layered build: one bounding surface meshed by the
// plane pipeline, titled by the surface's name or number, its domain's
// bounds grown to the mesh, and the stop a domain-only run makes to show it.
#include "mesh/layered/surfacegrid.h"

#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "domain/domain.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/layered/layeredwork.h"
#include "mesh/model/meshrun.h"
#include "numeric/geometry/bounds.h"

void compmesh2::grid_surface(compmesh& m, int s, front_host* host) {
    QV_TRACE("compmesh2::grid_surface");
    if (!m.dom) return;
    domain& d = *m.dom;
    char title[320];
    if (!d.sheetname.empty()) std::snprintf(title, sizeof title, "Surface '%s' Mesh", d.sheetname.c_str());
    else std::snprintf(title, sizeof title, "Surface %d Mesh", s);
    const int ngrid = m.pde ? m.pde->ngrid() : 10;
    // On a sloping surface the front works on the surface itself: the laid
    // out nodes go up to its heights first, so that the front measures its
    // lengths along the surface from the start.
    evalcontext& ctx = front2surf::context_for(d, m.pde ? m.pde->eval_context() : nullptr);
    if (front2surf::surface_mode(d, m, ctx)) {
        for (int n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n)) continue;
            // A boundary node takes the height of a region whose closed inside holds it.
            int q = m.NODEKIND[n] == 0 && m.KINDEX[n] >= 1 ? m.KINDEX[n]
                                                           : layeredmesh::work::region_at(d, dpoint{m.POS[n].x, m.POS[n].y});
            if (q < 1) q = 1;
            if (!front2surf::on_surface(d, q)) continue;
            m.POS[n].z = front2surf::height(ctx, d, q, m.POS[n].x, m.POS[n].y);
        }
        m.forget_node_grid();
    }
    // A surface that fails shows in the layered build's later checks.
    (void)compmesh2::newmesh(m, ngrid, false, title, 1, 0, s, host);
    int grown = 0;
    for (int n = 1; n <= m.NODES; ++n)
        if (m.node_live(n)) check_bounds(d.bounds, m.POS[n].x, m.POS[n].y, m.POS[n].z), ++grown;
    // Without a node the heights were never grown: left out of the box.
    if (grown) adjust_bounds(d.bounds);
    if (!m.pde) return;
    m.pde->status_mesh(m, title);
    const bool domain_only = m.pde->domain_only(), debug = m.pde->debug_grid();
    if (domain_only || debug) {
        if (FILE* lf = current_context()->log_stream)
            std::fprintf(lf, "GRID_SURFACE Domainonly=%d db=%d\n", domain_only ? 1 : 0, debug ? 1 : 0);
        m.pde->pause_quit(title);
    }
}
