// The transfer file writer: domain tables, the mesh by material and the item values at its nodes.
#include "plots/exports/exporttransfer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "expr/eval/evalcontext.h"
#include "expr/trees/trees.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/cellrecord.h"
#include "mesh/model/cellshape.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/exporter.h"
#include "plots/exports/meshsplit.h"
#include "plots/plotrec.h"
#include "plots/plotrun.h"

namespace exporter {

namespace {

// A name inside the double quotes of a table row: a quote or a control
// character would end the string early, so they become "'" and blanks.
std::string row_name(const bstring& name) {
    std::string s = name.c_str();
    for (char& c : s) {
        if (c == '"') c = '\'';
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    return s;
}

// The shortest round-trip digits of v (no sign blank).
std::string plain_number(double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Clears the status-panel notice however the writer ends.
struct notice_scope {
    plot_run& run;
    int line = 0;
    ~notice_scope() {
        if (line) run.clear_notice(line);
    }
};

// The item's tree for a region: the analysed one when there is one, else the tree as written.
tree* item_tree(const plotrec& rec, int item, int region) {
    tree* t = nullptr;
    if (item <= rec.region_trees.count) t = rec.region_trees[item].at(region);
    if (!t) t = rec.functions.at(item);
    return t;
}

// Whether a tree is a constant of the whole domain.
bool constant_tree(const tree* t) { return t && (t->is_constant() || t->rhs_class == Constex); }

// Whether the item is constant, and its value: a constant tree in every
// region, the same value in all of them (a constant that differs between
// regions is written per node, so that each material keeps its own).
bool constant_item(const plotrec& rec, int item, plot_run& run, double& value) {
    std::vector<tree*> trees;
    if (item <= rec.region_trees.count)
        for (int r = 1; r <= rec.region_trees[item].count; ++r)
            if (rec.region_trees[item][r]) trees.push_back(rec.region_trees[item][r]);
    if (trees.empty() && rec.functions.at(item)) trees.push_back(rec.functions.at(item));
    if (trees.empty()) return false;
    for (tree* t : trees)
        if (!constant_tree(t)) return false;
    run.global_point();
    value = run.eval_here(trees[0]);
    for (std::size_t k = 1; k < trees.size(); ++k) {
        const double other = run.eval_here(trees[k]);
        if (!(other == value)) return false;
    }
    return true;
}

// The domain tables: joints, edges, faces (three-dimensional meshes only) and regions.
void write_domain(FILE* f, const compmesh& m) {
    const domain* d = m.dom;
    if (!d) {
        std::fputs(" 0 JOINTS\n 0 EDGES\n", f);
        if (m.cell_dim == 3) std::fputs(" 0 FACES\n", f);
        std::fputs(" 0 REGIONS\n", f);
        return;
    }
    std::fprintf(f, " %d JOINTS\n", d->joints.count);
    for (int k = 1; k <= d->joints.count; ++k) {
        const jointrec& j = d->joints[k];
        const int node = k <= m.JOINTNODE.count() ? m.JOINTNODE[k] : 0;
        // Joints carry no spacing list of their own: the fourth column is 0.
        std::fprintf(f, " %d %d %d %d %d\n", k, j.pimage, node, 0, j.live ? 1 : 0);
    }
    // Sheets and layers belong to layered (three-dimensional) domains; elsewhere they are written as 0.
    const bool layered = d->dimension == 3;
    std::fprintf(f, " %d EDGES\n", d->edges.count);
    for (int k = 1; k <= d->edges.count; ++k) {
        const edgerec& e = d->edges[k];
        std::fprintf(f, " %d %d %d %d %d %d %d %d %d %d \"%s\"\n", k, e.base.count() > 0 ? e.base[1] : 0, e.joint1,
                     e.joint2, e.pimage, layered ? e.sheet : 0, layered ? e.layer : 0, (e.flags & edge_live) ? 1 : 0, (e.flags & edge_feature) ? 1 : 0,
                     (e.flags & edge_jump) ? 1 : 0, row_name(e.name).c_str());
    }
    if (m.cell_dim == 3) {
        std::fprintf(f, " %d FACES\n", d->faces.count);
        for (int k = 1; k <= d->faces.count; ++k) {
            const facerec& q = d->faces[k];
            std::fprintf(f, " %d %d %d %d %d %d %d %d %d \"%s\"\n", k, q.entity, q.region1, q.region2, q.pimage, q.type,
                         q.level, q.live ? 1 : 0, q.jump ? 1 : 0, row_name(q.name).c_str());
        }
    }
    std::fprintf(f, " %d REGIONS\n", d->regions.count);
    for (int k = 1; k <= d->regions.count; ++k) {
        const regionrec& r = d->regions[k];
        const int id = r.tag > 0 ? r.tag : r.baseregion > 0 ? r.baseregion : k;
        const int included = r.kind == includereg && r.flags[0] == 0 ? 1 : 0;
        std::fprintf(f, " %d %d %d %d %d \"%s\"\n", id, r.baseregion, r.layer, r.material, included,
                     row_name(r.name).c_str());
    }
}

}  // namespace

std::string transfer_number(double v) {
    if (!(std::fabs(v) >= 1e-300) && !std::isnan(v)) v = 0;
    if (v == 0) return " 0";
    std::string s = plain_number(std::fabs(v));
    return (std::signbit(v) ? "-" : " ") + s;
}

bool transfer_export(plotrec& rec, plot_run& run) {
    QV_TRACE("exporter::transfer_export");
    compmesh* m = run.mesh;
    if (!m) return false;
    if (rec.has_file) {
        std::string why = check_file_name(rec.file_name.c_str());
        if (!why.empty()) Thrower::parse_error(rec.command_pos, why.c_str());
    }
    print_file_name(rec, run, ".dat", rec.base_index == 0, 2, rec.draw_count);
    export_file out;
    if (!out.open(rec.export_name.c_str(), false)) {
        report_unwritten(run, "Can't Open TRANSFER Output File", rec.export_name.c_str(), out);
        return false;
    }
    FILE* f = out.f;
    notice_scope notice{run, report_filename(rec, run)};
    print_header(rec, run, f, false);

    const int dim = run.dimension >= 1 && run.dimension <= 3 ? run.dimension : (m->space_dim ? m->space_dim : 2);
    std::fputs("Quorvan v600 Transfer File\n", f);
    // The title line is the title as written, on one line.
    std::string title = run.title.c_str();
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    std::fprintf(f, "%s\n", title.c_str());
    std::fprintf(f, " %d DIMENSIONS\n", dim);
    for (int k = 1; k <= dim; ++k) std::fprintf(f, "%s\n", run.coord_name(k));
    std::fprintf(f, " %d BASIS\n", int(m->basis));
    std::fprintf(f, " %d DOF\n", m->nodes_per_cell);
    if (run.time_dependent) {
        std::fprintf(f, "TIME = %s\n", plain_number(run.time).c_str());
        std::fprintf(f, "DELTAT = %s\n", plain_number(run.timestep).c_str());
    }

    // The items: constants are evaluated once here and get no column.
    const int items = rec.functions.count;
    run.bind_context();
    std::vector<int> columns;  // the items written per node
    std::fprintf(f, " %d VARIABLES\n", items);
    for (int k = 1; k <= items; ++k) {
        const char* name = k <= rec.function_labels.count() ? rec.function_labels[k].c_str() : "";
        std::string line = quote_name(name);
        double value = 0;
        if (constant_item(rec, k, run, value)) {
            line += " = " + transfer_number(value) + " ";
        } else {
            columns.push_back(k);
        }
        std::fprintf(f, "%s\n", line.c_str());
    }

    write_domain(f, *m);

    // The mesh by material, each node valued in a cell of the group's material.
    const plotbase* base = rec.base_index >= 1 && run.lists && rec.base_index <= run.lists->bases.count
                               ? &run.lists->bases[rec.base_index]
                               : nullptr;
    const bool normal = base && (base->pnormal[1] != 0 || base->pnormal[2] != 0 || base->pnormal[3] != 0);
    const int per_cell = m->nodes_per_cell;
    const int sides = m->cell_dim + 1;
    cell_record cell;
    std::vector<std::uint8_t> written;  // per local number: the node row is out
    material_split group;
    // At least one pass, so that live cells without a material are refused even when none has one.
    const int materials = std::max(1, material_split::material_count(*m, m->dom ? m->dom->nmaterials : 0));
    int visited = 0;
    for (int mat = 1; mat <= materials; ++mat) {
        group.collect(*m, mat);
        if (group.nodes.empty()) {
            run.tick();
            continue;
        }
        std::fprintf(f, " %d NODES\n", int(group.nodes.size()));
        written.assign(group.nodes.size() + 1, 0);
        for (int c : group.cells) {
            bool loaded = false;
            for (int k = 1; k <= per_cell; ++k) {
                const int n = m->NODIX(c, k);
                const int local = group.local(n);
                if (local == 0 || written[std::size_t(local)]) continue;
                written[std::size_t(local)] = 1;
                const dpoint3& p = m->POS[n];
                if (!columns.empty() && run.elem && run.point) {
                    // The cell is loaded once for its new nodes; each is placed on its reference node.
                    if (!loaded) {
                        m->load_cell(cell, c);
                        if (run.elem->basis != m->basis || run.elem->shape == nullptr)
                            run.elem->setup(fem::basis_selector(m->basis));
                        fem::load_cell(*run.elem, cell);
                        loaded = true;
                    }
                    double natural[4] = {};
                    meshbasis::node_natural(m->basis, k, natural);
                    run.point->set_element(run.elem);
                    run.point->set_natural(natural);
                    run.point->x = p.x, run.point->y = p.y, run.point->z = p.z;
                    // On the axis of an axisymmetric run the point moves off it and is located again.
                    double off[3] = {p.x, p.y, p.z};
                    if (run.off_axis(off)) run.point->locate(off);
                    if (normal) run.point->set_normal(&base->pnormal[1]);
                }
                const double xyz[3] = {p.x, p.y, p.z};
                std::string row;
                for (int a = 0; a < dim; ++a) row += transfer_number(xyz[a]) + " ";
                for (int item : columns) {
                    const double v = run.elem ? run.eval_here(item_tree(rec, item, m->CELLREG[c])) : 0.0;
                    row += transfer_number(v) + " ";
                }
                const int image = n <= m->IMAGE.count() ? m->IMAGE[n] : 0;
                std::fprintf(f, "%s : %d %d %d %d\n", row.c_str(), n, int(m->NODEKIND[n]), m->KINDEX[n], image);
                if (++visited % 4096 == 0) run.tick();
            }
        }
        std::fprintf(f, " %d CELLS\n", int(group.cells.size()));
        for (int c : group.cells) {
            std::fprintf(f, " %d", int(m->XBASIS[c]));
            for (int k = 1; k <= per_cell; ++k) std::fprintf(f, " %d", group.local(m->NODIX(c, k)));
            std::fprintf(f, " : %d %d %d", c, m->CELLREG[c], m->CELLMAT[c]);
            for (int s = 1; s <= sides; ++s) std::fprintf(f, " %d", m->BDID(c, s));
            std::fputc('\n', f);
        }
        run.tick();
    }
    std::fputs(" 0 NODES\n", f);
    if (!out.close()) {
        report_unwritten(run, "Can't write TRANSFER Output File", rec.export_name.c_str(), out);
        return false;
    }
    return true;
}

}  // namespace exporter
