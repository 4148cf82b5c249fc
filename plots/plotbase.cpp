// Plot geometry records: initialisation, ownership of their trees and the
// sharing of one record by the requests of the same geometry.
#include "plots/plotbase.h"

#include "base/runtime/rtcontext.h"
#include "plots/meshes/plotmesh.h"
#include "expr/trees/treecse.h"
#include "expr/trees/trees.h"

// Manages the geometry records behind plot requests: it resets them, frees their expression trees
// and lets requests of equal geometry share one record. A new record is appended with push and
// filled in, then assign_plot_mesh compares it with the earlier ones through same_geometry and
// deletes it if one matches. From then on the index returned by assign_plot_mesh counts, not the
// one from push.
plotbase::plotbase() = default;

plotbase::~plotbase() {
    for (tree** t : {&zxtree, &zytree, &zztree, &zdxtree, &zdytree, &zdztree, &xtree, &ytree, &cutplanetree,
                     &gonxtree, &gonytree, &fromtree, &totree})
        trees::destruct_tree(t);
    cutplanenormal.release(true);
}

void plotbase::init(int index, int npoints, std::uint8_t split, const textloc& pos) {
    QV_TRACE("plotbase::init");
    pbasenum = index;
    npointx = npoints;
    npointy = npointz = onloop = onsurface = 0;
    OnRegion.release();
    OnLayer.release();
    pvalid = oncutplane = zoomed = zoomfit = framed = fromto = byregion = 0;
    fullgrid = 1;
    splittable = split;
    axistag = 0;
    // Frees what an earlier use left, so init has to run before new trees are attached. The cut
    // plane, gonxtree and gonytree are not in this list; only the destructor frees those.
    for (tree** t : {&zxtree, &zytree, &zztree, &zdxtree, &zdytree, &zdztree, &xtree, &ytree, &fromtree, &totree})
        trees::destruct_tree(t);
    formpos = pos;
    // Starts as an inverted box, lower limits in 0 to 2 and upper limits in 3 to 5, so that
    // widening it by a first point at 3 makes both limits 3.
    for (int k = 0; k < 3; ++k) {
        zoombox[k] = 1e300;
        zoombox[k + 3] = -1e300;
    }
}

void plotbase::flatten() {
    // Entries are used from 1: the x axis fills 1 to 3 and the y axis 4 to 6, which makes entry 5
    // the y component of the second axis.
    for (double& v : pmatrix) v = 0;
    pmatrix[1] = 1;  // x axis (1, 0, 0)
    pmatrix[5] = 1;  // y axis (0, 1, 0)
    pnormal[1] = pnormal[2] = 0;
    pnormal[3] = 1;
}

namespace {

// Same numbers, order ignored (both lists hold each number once).
bool same_set(const lvector& a, const lvector& b) {
    // Equal counts plus a one-way search suffice only because no number repeats: {1,3} matches
    // {3,1}, but {1,1} would also pass against {1,2}.
    if (a.count() != b.count()) return false;
    for (int i = 1; i <= a.count(); ++i) {
        bool found = false;
        for (int j = 1; j <= b.count() && !found; ++j) found = a[i] == b[j];
        if (!found) return false;
    }
    return true;
}

}  // namespace

bool plotbase::same_geometry(const plotbase& e, const plotbase& l) {
    if (e.npointx != l.npointx || e.npointy != l.npointy || e.npointz != l.npointz || e.onloop != l.onloop ||
        e.onsurface != l.onsurface)
        return false;
    if (!same_set(e.OnRegion, l.OnRegion) || !same_set(e.OnLayer, l.OnLayer)) return false;
    if (e.arraygrid != l.arraygrid || e.matrixgrid != l.matrixgrid) return false;
    // Array and matrix grids are shared only over the very same abscissa trees.
    if (e.arraygrid && !(e.xtree && e.xtree == l.xtree)) return false;
    // Compares pointers, not contents: equal but separate trees do not match, and neither do two
    // null ones.
    if (e.matrixgrid && !(e.xtree && e.ytree && e.xtree == l.xtree && e.ytree == l.ytree)) return false;
    if (e.splittable != l.splittable || e.zoomed != l.zoomed || e.zoomfit != l.zoomfit || e.framed != l.framed)
        return false;
    if (e.zoomed) {
        const tree* a[6] = {e.zxtree, e.zytree, e.zztree, e.zdxtree, e.zdytree, e.zdztree};
        const tree* b[6] = {l.zxtree, l.zytree, l.zztree, l.zdxtree, l.zdytree, l.zdztree};
        for (int k = 0; k < 6; ++k) {
            // Two absent trees agree; if just one is absent, tree_equal decides.
            if (!a[k] && !b[k]) continue;
            if (!trees::tree_equal(a[k], b[k])) return false;
        }
    }
    // Exact comparison without tolerance, so frames differing by rounding keep separate records.
    if (e.framed)
        for (int k = 0; k < 6; ++k)
            if (e.framebox[k] != l.framebox[k]) return false;
    if (e.vectors != l.vectors || e.fromto != l.fromto) return false;
    if (e.fromto && !(trees::tree_equal(e.fromtree, l.fromtree) && trees::tree_equal(e.totree, l.totree)))
        return false;
    if (e.oncutplane != l.oncutplane) return false;
    if (e.oncutplane && !trees::tree_equal(e.cutplanetree, l.cutplanetree)) return false;
    if (e.byregion != l.byregion) return false;
    // The pair counts only when both trees are present; a record with just one is treated like a
    // record with none.
    if (e.gonxtree && e.gonytree) {
        if (!(l.gonxtree && l.gonytree && trees::tree_equal(e.gonxtree, l.gonxtree) &&
              trees::tree_equal(e.gonytree, l.gonytree)))
            return false;
    } else if (l.gonxtree && l.gonytree) {
        return false;
    }
    return true;
}

int plotbasevector::push(problem_base* owner) {
    int n = append_new();
    (*this)[n].run = owner;
    return n;
}

int plotbasevector::assign_plot_mesh() {
    QV_TRACE("plotbasevector::assign_plot_mesh");
    int n = count;
    if (n < 1) return 0;
    const plotbase& last = (*this)[n];
    // Only the last record is tested, and the lowest matching index wins. With four records and a
    // match at 2, record 4 is deleted, the count drops to 3 and 2 is returned.
    for (int k = 1; k < n; ++k) {
        if (plotbase::same_geometry((*this)[k], last)) {
            // The reference last dangles from here on, so nothing may read it before the return.
            delete items[n];
            count_allocated(-std::int64_t(sizeof(plotbase)));
            items[n] = nullptr;
            --count;
            return k;
        }
    }
    return n;
}
