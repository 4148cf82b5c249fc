// The plane of the two-dimensional front in space: the mapping of points
// onto it (the front's pictures are drawn and its crossings tested there)
// and the dump of the front's link lengths.  With the axes a front starts
// with, the mapping is (x, y).
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "drawing/drawing.h"
#include "mesh/front2d/nodefront2.h"
#include "numeric/geometry/segment.h"

void nodefront2::set_mapping(const dpoint3& normal_in, const dpoint3& v_in) {
    const double ln = norm(normal_in), lv = norm(v_in);
    if (ln > 0) normal = (1 / ln) * normal_in;
    if (lv > 0) v_axis = (1 / lv) * v_in;
    u_axis = cross(v_axis, normal);
}

dpoint nodefront2::mapped_point(const dpoint3& p) const { return {dot(p, u_axis), dot(p, v_axis)}; }

void nodefront2::mapped_line(drawing& d, const dpoint3& a, const dpoint3& b) const {
    d.line(mapped_point(a), mapped_point(b));
}

void nodefront2::mapped_cell(drawing& d, const dpoint3& a, const dpoint3& b, const dpoint3& c, int fill,
                             int edge) const {
    d.fill_triangle(mapped_point(a), mapped_point(b), mapped_point(c), fill, edge);
}

bool nodefront2::mapped_insect(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d, dpoint& at,
                               double tol) const {
    // The crossing test takes parameters strictly inside (t, 1 - t): a
    // negated tolerance lengthens both segments.
    return segment_cross(mapped_point(a), mapped_point(b), mapped_point(c), mapped_point(d), at, -tol) != 0;
}

bool nodefront2::mapped_insect(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d,
                               double tol) const {
    dpoint at;
    return mapped_insect(a, b, c, d, at, tol);
}

void nodefront2::node_distances() const {
    FILE* lf = current_context()->log_stream;
    if (!lf) return;
    std::fprintf(lf, "NODE_DISTANCES(%d)\n", front_node_count());
    for (size_t i = 1; i < F_.size(); ++i) {
        const fnode& f = F_[i];
        if (!f.alive || f.cin < 1 || f.cout < 1) continue;
        // A front node's neighbours are the nodes before and after it; a
        // loop of two lists its one neighbour once.
        const int p = prev_node(int(i)), q = next_node(int(i));
        int around[2] = {p < q ? p : q, p < q ? q : p};
        for (int k = 0; k < 2; ++k) {
            const int j = around[k];
            if (j <= int(i) || (k == 1 && j == around[0])) continue;
            std::fprintf(lf, "DIST(%zu,%d)=%g\n", i, j, norm(F_[size_t(j)].pos - f.pos));
        }
    }
}
