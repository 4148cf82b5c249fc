// The legacy VTK ASCII writer of the "VTK" and "VTKLIN" exports (plots/exports/exportvtk.h).
#include "plots/exports/exportvtk.h"

#include <cstdio>
#include <string>

#include "base/runtime/progident.h"
#include "base/runtime/rtexception.h"
#include "mesh/model/cellshape.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/exporter.h"
#include "plots/exports/exportmesh.h"
#include "plots/plotrec.h"
#include "plots/plotrun.h"

namespace exporter {

namespace {

// The node orders VTK expects, as slots of our node lists.  A lin3 cell
// lists its two ends and then its middle node, as VTK does, so it keeps its order.
const int tri6_order[] = {1, 2, 3, 6, 4, 5};
const int tet10_order[] = {1, 2, 3, 4, 7, 5, 6, 8, 9, 10};

// A text on one header line: control characters become blanks.
std::string one_line(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return s;
}

// A data array name: VTK reads it as one word, so blanks become underscores.
std::string array_name(const char* name, int item) {
    std::string s = name ? name : "";
    for (char& c : s)
        if (static_cast<unsigned char>(c) <= 32 || c == 127) c = '_';
    return s.empty() ? "item" + std::to_string(item) : s;
}

// Numbers carry 9 significant digits, all that the file's floats hold, so
// that nodes a millionth of their coordinates apart stay apart.

// Writes n values by `put`, a line end after every tenth and one after the last.
template <class Put>
void tenths(FILE* f, int n, Put put) {
    for (int i = 1; i <= n; ++i) {
        put(i);
        if (i % 10 == 0) std::fputc('\n', f);
    }
    std::fputc('\n', f);
}

void write_vtk(plotrec& rec, plot_run& run, bool linear) {
    if (!run.mesh) return;
    // Cells VTK has no type for (the cubic ones) are written split into
    // straight cells, as VTKLIN writes them; the reader has warned of it.
    if (!linear && vtk_cell_type(run.mesh->basis) == 0) linear = true;
    mesh_output built;
    if (!built.build(rec, run, linear, mesh_output::by_node)) return;
    const coremesh& m = built.mesh();
    const int basis = m.basis;
    const int type = vtk_cell_type(basis);
    if (type == 0) {
        run.pause_quit("VTK format does not support selected basis");
        return;
    }
    export_file out;
    const bool append = rec.merge && rec.draw_count >= 2;
    if (!open_export(rec, run, ".vtk", "Can't Open VTK Output File", out)) return;
    FILE* f = out.f;
    const int notice = report_filename(rec, run);
    if (!append) {
        std::fputs("# vtk DataFile Version 3.0\n", f);
        // The title line is at most 256 characters long.
        std::string line = one_line(product_identity::full_title.c_str()) + " " + one_line(run.header_text.c_str()) +
                           " " + one_line(run.title.c_str());
        if (line.size() > 254) line.resize(254);
        std::fprintf(f, "%s\"\n", line.c_str());
        std::fputs("ASCII\n", f);
    }
    const int points = built.total_points(), cells = built.total_cells(), npc = m.nodes_per_cell;
    std::fputs("DATASET UNSTRUCTURED_GRID\n", f);
    std::fprintf(f, "POINTS %d float\n", points);
    for (int k = 1; k <= built.materials(); ++k)
        for (int n : built.part(k).nodes) std::fprintf(f, " %.9g %.9g %.9g\n", exporter::plain_zero(m.POS[n].x),
                                     exporter::plain_zero(m.POS[n].y), exporter::plain_zero(m.POS[n].z));
    std::fprintf(f, "CELLS %d %d\n", cells, (npc + 1) * cells);
    for (int c = 1; c <= m.NCELLS; ++c) {
        const int* p = m.cell_live(c) ? built.cell_points(c) : nullptr;
        if (!p) continue;
        const int offset = built.part(m.CELLMAT[c]).offset;
        std::fprintf(f, " %d", npc);
        for (int j = 1; j <= npc; ++j) std::fprintf(f, " %d", offset + p[vtk_node_slot(basis, j) - 1] - 1);
        std::fputc('\n', f);
    }
    std::fprintf(f, "CELL_TYPES %d\n", cells);
    tenths(f, cells, [&](int) { std::fprintf(f, " %d", type); });
    std::fprintf(f, "POINT_DATA %d\n", points);
    for (int item = 1; item <= rec.functions.count; ++item) {
        const char* name = item <= rec.function_labels.count() ? rec.function_labels[item].c_str() : "";
        std::fprintf(f, "SCALARS %s FLOAT\nLOOKUP_TABLE default\n", array_name(name, item).c_str());
        const dvector& v = built.values[item];
        for (int k = 1; k <= built.materials(); ++k) {
            const int first = built.part(k).offset;
            const int count = int(built.part(k).nodes.size());
            if (count == 0) continue;
            tenths(f, count, [&](int i) { std::fprintf(f, " %.9g", exporter::plain_zero(v[first + i])); });
        }
        run.tick();
    }
    std::fprintf(f, "CELL_DATA %d\n", cells);
    std::fputs("SCALARS material int\nLOOKUP_TABLE default\n", f);
    int written = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c) || !built.cell_points(c)) continue;
        std::fprintf(f, " %d", m.CELLMAT[c]);
        if (++written % 10 == 0) std::fputc('\n', f);
    }
    std::fputc('\n', f);
    const bool ok = out.close();
    if (notice) run.clear_notice(notice);
    if (!ok) exporter::report_unwritten(run, "Can't write Export FILE", rec.export_name.c_str(), out);
}

}  // namespace

int vtk_cell_type(int basis) {
    switch (basis) {
    case meshbasis::lin2: return 3;
    case meshbasis::lin3: return 21;
    case meshbasis::tri3: return 5;
    case meshbasis::tri6: return 22;
    case meshbasis::tet4: return 10;
    case meshbasis::tet10: return 24;
    default: return 0;
    }
}

int vtk_node_slot(int basis, int k) {
    switch (basis) {
    case meshbasis::tri6: return tri6_order[k - 1];
    case meshbasis::tet10: return tet10_order[k - 1];
    default: return k;
    }
}

void vtk_export(plotrec& rec, plot_run& run) {
    QV_TRACE("exporter::vtk_export");
    write_vtk(rec, run, false);
}

void vtklin_export(plotrec& rec, plot_run& run) {
    QV_TRACE("exporter::vtklin_export");
    write_vtk(rec, run, true);
}

}  // namespace exporter
