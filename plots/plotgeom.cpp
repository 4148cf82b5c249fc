// Plot geometry records: the copy of the computational mesh into a plot
// mesh, axis labels, abscissas, crossing codes and invalidation
// (plots/plotbase.h).
#include <cmath>

#include "base/runtime/rtexception.h"
#include "mesh/compmesh.h"
#include "plots/plotbase.h"
#include "plots/plotmesh.h"

void plotbase::copy_pmesh(bool all) {
    QV_TRACE("plotbase::copy_pmesh");
    const compmesh& src = *refmesh;
    pmesh = std::make_unique<plotmesh>(src.basis, src.dom);
    plotmesh& m = *pmesh;
    m.space_dim = src.cell_dim;
    lvector nodemap(src.NODES), cellmap(src.NCELLS);
    for (int n = 1; n <= src.NODES; ++n) nodemap[n] = 0;
    for (int c = 1; c <= src.NCELLS; ++c) cellmap[c] = 0;
    auto node_wanted = [&](int n) { return all ? src.node_live(n) : n <= selnodes.count() && selnodes[n]; };
    auto cell_wanted = [&](int c) { return all ? src.cell_live(c) : c <= selcells.count() && selcells[c]; };
    for (int n = 1; n <= src.NODES; ++n) {
        if ((n & 4095) == 0) m.test_interrupt();
        if (!node_wanted(n)) continue;
        int k = m.new_node(src.POS[n], src.KINDEX[n]);
        m.NODEKIND[k] = src.NODEKIND[n];
        m.KINDEX[k] = src.KINDEX[n];
        m.SPACEPOS[k] = src.POS[n];
        nodemap[n] = k;
    }
    const int npc = src.nodes_per_cell, sides = src.cell_dim + 1;
    for (int c = 1; c <= src.NCELLS; ++c) {
        if ((c & 4095) == 0) m.test_interrupt();
        if (!cell_wanted(c)) continue;
        // A cell whose nodes were not all selected cannot be copied.
        bool whole = true;
        for (int j = 1; j <= npc; ++j) whole = whole && nodemap[src.NODIX(c, j)] > 0;
        if (!whole) continue;
        int k = m.new_cell(src.CELLREG[c]);
        m.CELLMAT[k] = src.CELLMAT[c];
        m.XBASIS[k] = src.XBASIS[c];
        for (int j = 1; j <= npc; ++j) {
            int n = nodemap[src.NODIX(c, j)];
            m.NODIX(k, j) = n;
            m.new_nodecell(n, k);
        }
        m.HOSTCELL[k] = c;
        for (int s = 1; s <= sides; ++s) m.BDID(k, s) = src.BDID(c, s);
        cellmap[c] = k;
    }
    for (int c = 1; c <= src.NCELLS; ++c) {
        int k = cellmap[c];
        if (k == 0) continue;
        for (int s = 1; s <= sides; ++s) {
            int nb = src.NABOR(c, s);
            int v = 0;
            if (nb > 0 && nb <= src.NCELLS) v = cellmap[nb];
            else if (nb < 0 && src.cell_dim == 1 && -nb <= src.NCELLS) v = -cellmap[-nb];
            m.NABOR(k, s) = v;
        }
    }
    for (int k = 1; k <= 4; ++k)
        pcorners[k] = ccorners[k] > 0 && ccorners[k] <= src.NCELLS ? cellmap[ccorners[k]] : 0;
}

void plotbase::fix_labels(int dimension, const char* xname, const char* yname, const char* zname) {
    if (fromto || onloop >= 1) return;
    if (dimension != 2 && oncutplane) {
        const char* names[3] = {xname, yname, zname};
        auto combine = [&](bstring& label, const double* comp) {
            label.assign("");
            for (int k = 0; k < 3; ++k) {
                double c = comp[k];
                if (!(std::fabs(c) > 1e-5)) continue;
                if (!label.empty()) label.append_text("+");
                if (std::fabs(c - 1) > 1e-5) {
                    bstring num;
                    num.assign_double_trim(c);
                    label.append(num);
                    label.append_text("*");
                }
                label.append_text(names[k]);
            }
        };
        combine(axlabel, pmatrix + 1);
        combine(aylabel, pmatrix + 4);
        return;
    }
    axlabel.assign(xname);
    aylabel.assign(yname);
}

double plotbase::plot_spot(int n, bool log) const {
    double v = 0;
    switch (axistag) {
    case 0:
    case 9: v = pmesh->POS[n].x; break;
    case 1: v = pmesh->SPACEPOS[n].x; break;
    case 2: v = pmesh->SPACEPOS[n].y; break;
    case 3: v = pmesh->SPACEPOS[n].z; break;
    default: Thrower::internal_error("Illegal Axis Tag");
    }
    return log ? std::log(v) : v;
}

std::int32_t plotbase::pack_code(std::int32_t a, std::int32_t b, double x) {
    return std::int32_t((std::uint32_t(a) * 8u | std::uint32_t(b)) * 2u) | (x > 0 ? 1 : 0);
}

void plotbase::unpack_code(std::int32_t v, std::int32_t& a, std::int32_t& b, std::int32_t& x) {
    a = v >> 4;
    b = (v >> 1) & 7;
    x = v & 1;
}

void plotbasevector::invalidate_plotmeshes() {
    for (int k = 1; k <= count; ++k) (*this)[k].pvalid = 0;
}

void plotbasevector::invalidate_ongrids() {
    for (int k = 1; k <= count; ++k)
        if ((*this)[k].gonxtree || (*this)[k].gonytree) (*this)[k].pvalid = 0;
}
