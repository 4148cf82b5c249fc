// The Tecplot ASCII writer of the "TECPLOT" and "ACUMESH" exports (plots/exports/exporttecplot.h).
#include "plots/exports/exporttecplot.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/exporter.h"
#include "plots/exports/exportmesh.h"
#include "plots/plotrec.h"
#include "plots/plotrun.h"

namespace exporter {

namespace {

// Numbers (coordinates, values, times) carry 9 significant digits, so that
// nodes or outputs a millionth of their size apart stay apart.

// A name inside double quotes: a double quote would end it, so it becomes a single one.
std::string quoted(const char* text) {
    // Null text gives an empty name, still in its quotes, so the list it stands in keeps its
    // number of entries.
    std::string s = text ? text : "";
    for (char& c : s) {
        if (c == '"') c = '\'';
        // The cast keeps bytes above 127 from counting as negative where char is signed, which
        // would blank accented or UTF-8 letters. Line ends become blanks, so the name stays on one
        // line.
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    return "\"" + s + "\"";
}

// The zone name of material k: its last named base region (with the layer's
// name in 3-D when that is named too), else "MATERIAL k".
std::string zone_name(const compmesh& cm, const mesh_output& out, int k, int dimension) {
    std::string region, layer;
    const domain* d = cm.dom;
    if (d) {
        // The material's regions in the order of their first cell.
        std::vector<int> seen;
        std::vector<std::uint8_t> known(std::size_t(d->regions.count) + 1, 0);
        for (int c : out.part(k).cells) {
            // The part lists cells of the written mesh, while CELLREG belongs to the run's mesh,
            // so each cell goes through its host first.
            const int h = out.host(c);
            const int r = h >= 1 && h <= cm.NCELLS ? cm.CELLREG[h] : 0;
            if (r < 1 || r > d->regions.count || known[std::size_t(r)]) continue;
            known[std::size_t(r)] = 1;
            seen.push_back(r);
        }
        for (int r : seen) {
            if (r < 1 || r > d->regions.count) continue;
            const regionrec& rr = d->regions[r];
            const int b = rr.baseregion;
            if (b < 1 || b > d->regionnames.count() || d->regionnames[b].length == 0) continue;
            region = d->regionnames[b].c_str();
            if (dimension == 3 && rr.layer >= 1 && rr.layer <= d->layernames.count() &&
                d->layernames[rr.layer].length)
                layer = d->layernames[rr.layer].c_str();
        }
    }
    if (region.empty()) return "MATERIAL " + std::to_string(k);
    // A region "core" in a layer "top" gives "core/top".
    return layer.empty() ? region : region + "/" + layer;
}

// The surface of the horizontal face named by a boundary id; 0 for any other.
int surface_tag(const compmesh& cm, int id) {
    // The id counts from 1 into the domain's faces; a side with no such face, or a mesh without a
    // domain, gets 0.
    const domain* d = cm.dom;
    if (!d || id < 1 || id > d->faces.count) return 0;
    const auto& face = d->faces[id];
    return face.type == 1 ? face.level : 0;
}

}  // namespace

// The mesh is built and valued before the file is opened, so a build that fails leaves no file
// behind. Then come the title and variable names, one zone per material that has points, and the
// close, whose result decides whether a failure is reported.
void tecp_export(plotrec& rec, plot_run& run) {
    QV_TRACE("exporter::tecp_export");
    if (!run.mesh) return;
    mesh_output built;
    if (!built.build(rec, run, true, mesh_output::by_visit)) return;
    export_file out;
    // This must be the same test as in open_export: the title and variable lines belong at the
    // start of a new file and must not be repeated when zones are appended.
    const bool append = rec.merge && rec.draw_count >= 2;
    const char* failure = rec.acumesh ? "Can't Open AcuMesh Output File" : "Can't Open TecPlot Output File";
    if (!open_export(rec, run, rec.acumesh ? ".acu" : ".dat", failure, out)) return;
    FILE* f = out.f;
    const int notice = report_filename(rec, run);
    const int dim = run.dimension >= 1 && run.dimension <= 3 ? run.dimension : 2;
    const int items = rec.functions.count;
    if (!append) {
        std::string title = run.title.c_str();
        if (rec.captions.count() >= 1 && rec.captions[1].length) title += std::string(" - ") + rec.captions[1].c_str();
        std::fprintf(f, "TITLE=%s\n", quoted(title.c_str()).c_str());
        std::fprintf(f, "VARIABLES=%s", quoted(run.coord_name(1)).c_str());
        for (int a = 2; a <= dim; ++a) std::fprintf(f, ",%s", quoted(run.coord_name(a)).c_str());
        // An item without a label still gets an empty quoted name, because the names must match
        // the columns of each point line: 3 coordinates and 2 items make 5 of both.
        for (int i = 1; i <= items; ++i)
            std::fprintf(f, ",%s", quoted(i <= rec.function_labels.count() ? rec.function_labels[i].c_str() : "").c_str());
        std::fputc('\n', f);
    }
    const coremesh& m = built.mesh();
    static const char* const shapes[4] = {"", "LINESEG", "TRIANGLE", "TETRAHEDRON"};
    // A straight cell has one vertex more than its dimension: 2 for a line, 3 for a triangle, 4
    // for a tetrahedron.
    const int vertices = m.cell_dim + 1;
    for (int k = 1; k <= built.materials(); ++k) {
        const material_part& part = built.part(k);
        const int count = int(part.nodes.size());
        // A material without points gets no zone at all, not an empty one.
        if (count == 0) {
            run.tick();
            continue;
        }
        // The zone title's quote is opened here and closed only after the optional time, so the
        // name cannot go through quoted() and has its double quotes replaced separately.
        std::fprintf(f, "ZONE N=%d E=%d ET=%s F=FEPOINT T=\"", count, int(part.cells.size()), shapes[m.cell_dim]);
        std::string zone = zone_name(*run.mesh, built, k, dim);
        for (char& c : zone)
            if (c == '"') c = '\'';
        std::fputs(zone.c_str(), f);
        if (run.time_dependent) std::fprintf(f, " TIME=%.9g", run.time);
        std::fputs("\"\n", f);
        // The strand is the material number, not a count of zones written, so a skipped material
        // does not shift the others and a material keeps its strand from one output to the next.
        if (run.time_dependent) std::fprintf(f, "SOLUTIONTIME=%.9g STRANDID=%d\n", run.time, k);
        for (int i = 0; i < count; ++i) {
            const dpoint3& p = m.POS[part.nodes[std::size_t(i)]];
            std::fprintf(f, "%.9g ", exporter::plain_zero(p.x));
            if (dim >= 2) std::fprintf(f, "%.9g ", exporter::plain_zero(p.y));
            if (dim >= 3) std::fprintf(f, "%.9g ", exporter::plain_zero(p.z));
            // The values are numbered over all materials: with an offset of 4, the first point of
            // this zone (i = 0) reads entry 5.
            const int at = part.offset + i + 1;
            for (int item = 1; item <= items; ++item) std::fprintf(f, "%.9g ", exporter::plain_zero(built.values[item][at]));
            std::fputc('\n', f);
        }
        for (int c : part.cells) {
            // These numbers restart at 1 in each material, which suits a zone that refers only to
            // its own points, so no offset is added.
            const int* p = built.cell_points(c);
            for (int j = 1; j <= vertices; ++j) std::fprintf(f, " %d", p[j - 1]);
            if (rec.acumesh && m.cell_dim == 3 && run.surftags) {
                std::fputs(" : ", f);
                // The side's boundary id comes from the written mesh but is looked up in the run's
                // domain. Sides not on a horizontal face are written as 0, so each tetrahedron has
                // four tags.
                for (int side = 1; side <= 4; ++side) std::fprintf(f, " %d", surface_tag(*run.mesh, m.BDID(c, side)));
            }
            std::fputc('\n', f);
        }
        run.tick();
    }
    // Closing completes the file, so write errors can still show up here. The notice is cleared
    // either way, and the report needs `out` for the system's reason.
    const bool ok = out.close();
    if (notice) run.clear_notice(notice);
    if (!ok) exporter::report_unwritten(run, "Can't write Export FILE", rec.export_name.c_str(), out);
}

}  // namespace exporter
