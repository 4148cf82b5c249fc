// The unit square as a domain for boundary-path tests: joints at the
// corners, edges 1..4 counter-clockwise from (0, 0), one loop (boundary path
// 1) and one region, with the mesh's boundary sides and corner nodes tied to
// them.
#pragma once

#include "domain/domain.h"
#include "mesh/model/compmesh.h"

// The unit square as a domain: joints at the corners, edges 1..4
// counter-clockwise from (0, 0), one loop (boundary path 1) and one region;
// the mesh's boundary sides carry their edge numbers and the corner nodes their joints.
struct square_domain {
    domain d;
    explicit square_domain(compmesh& m) {
        const double cx[4] = {0, 1, 1, 0}, cy[4] = {0, 0, 1, 1};
        int j[4];
        for (int k = 0; k < 4; ++k) j[k] = d.joints.new_joint(cx[k], cy[k]);
        const int reg = d.regions.new_region(0, 0, 0);
        const int loop = d.loops.new_loop();
        for (int k = 0; k < 4; ++k) {
            const int e = d.edges.new_edge(j[k], j[(k + 1) % 4]);
            d.edges[e].side1 = reg;
            d.edges[e].regions.append(reg);
            d.edges[e].bloops.append(loop);
            d.loops.add_edge(loop, e);
        }
        d.regions[reg].loops.append(loop);
        m.dom = &d;
        for (int c = 1; c <= m.NCELLS; ++c)
            for (int s = 1; s <= 3; ++s) {
                if (m.NABOR(c, s) != 0) continue;
                const dpoint3 p = m.POS[m.NODIX(c, s % 3 + 1)], q = m.POS[m.NODIX(c, (s + 1) % 3 + 1)];
                const double mx = (p.x + q.x) / 2, my = (p.y + q.y) / 2;
                m.BDID(c, s) = my < 1e-9 ? 1 : mx > 1 - 1e-9 ? 2 : my > 1 - 1e-9 ? 3 : 4;
            }
        for (int n = 1; n <= m.NODES; ++n)
            for (int k = 0; k < 4; ++k)
                if (m.POS[n].x == cx[k] && m.POS[n].y == cy[k]) m.NODEKIND[n] = 1, m.KINDEX[n] = j[k];
    }
};

