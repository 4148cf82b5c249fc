// Cell loading from mesh records and the curved cell points.
#include "fem/elements/meshpoint.h"

#include <algorithm>

#include "base/runtime/rtcontext.h"
#include "fem/elements/localize.h"
#include "fem/elements/shapefun.h"
#include "mesh/model/compmesh.h"

namespace fem {

void load_cell(element& e, const cell_record& r) {
    QV_TRACE("fem::load_cell");
    e.cell = r.cell;
    e.region = r.region;
    if (e.nabors.count() != e.dim + 1) e.nabors.resize(e.dim + 1);
    for (int s = 1; s <= e.dim + 1 && s <= 4; ++s) e.nabors[s] = r.nabors[s];
    int n = r.nodes > e.nodes ? r.nodes : e.nodes;
    if (e.nodix.count() < n) e.nodix.resize(n);
    if (e.coords.count() < n) e.coords.resize(n);
    // A straight cell's record names a geometry basis of fewer nodes than the
    // cell has; the mesh loaded every node of the cell, and all are taken.
    int loaded = std::min(n, std::min(r.nodix.count(), r.coords.count()));
    for (int i = 1; i <= loaded; ++i) {
        e.nodix[i] = r.nodix[i];
        e.coords[i] = r.coords[i];
    }
    e.set_geometry(r.basis);
}

namespace {

// A mesh cell point that places itself in curved cells through a local-point record.
class curved_point : public cell_point {
public:
    explicit curved_point(cell_record* r) : cell_point(r) {}

    void locate(const double* p, double tol) override {
        if (!curved()) {
            cell_point::locate(p, tol);
            return;
        }
        sync();
        local_.locate(p);
        for (int k = 0; k < 3; ++k) point[k] = p[k];
        for (int k = 0; k < 4; ++k) natural[k] = local_.natural[k];
    }

    double cell_area(int space_dim) override {
        if (!curved()) return cell_point::cell_area(space_dim);
        sync();
        return local_.cell_area(space_dim);
    }

private:
    element cell_;
    localize local_;

    // Whether the loaded cell has a curved geometry basis (straight cells keep the mesh's own solution).
    bool curved() const {
        return elem && elem->basis < meshbasis::mesh_codes && meshbasis::order[elem->basis] > 1;
    }

    // Loads the record into the element, set up for the record's basis.
    void sync() {
        if (cell_.basis != elem->basis) cell_.setup(elem->basis);
        load_cell(cell_, *elem);
        local_.set_element(&cell_);
    }
};

cell_point* make_curved_point(cell_record* r) { return new curved_point(r); }

}  // namespace

double basis_interpolation(const cell_point& r, const dvector& values, meshbasis::selector field_basis) {
    const cell_record* e = r.elem;
    if (!e) return 0;
    int n = meshbasis::known(field_basis) ? basis_nodes[field_basis] : 0;
    if (n > e->nodix.count()) n = 0;
    if (n == 0) {
        // Without the field basis' nodes: linear over the vertices.
        n = e->dim + 1;
        double s = 0;
        for (int k = 1; k <= n && k <= e->nodix.count(); ++k)
            if (int m = e->nodix[k]; m >= 1 && m <= values.count()) s += r.natural[k - 1] * values[m];
        return s;
    }
    double s = 0;
    for (int k = 1; k <= n; ++k)
        if (int m = e->nodix[k]; m >= 1 && m <= values.count()) s += basis::shape_value(r.natural, k, field_basis) * values[m];
    return s;
}

void register_mesh_points() {
    set_cell_point_factory(make_curved_point);
    // The value vectors a mesh carries (the run's levels) keep their order at new nodes.
    set_node_value_interpolator(basis_interpolation);
}

}  // namespace fem
