// Tabulated surfaces: every surface of a layered domain resampled on one
// rectangular grid over the plan and replaced by a bilinear table, so that
// a regular mesh sees every surface at the same grid points.  The grid
// takes the coordinates of the linear data tables the surfaces refer to,
// fills gaps wider than 1.2 grid steps evenly and thins coordinates closer
// than a tenth of a step.  A surface is never left below the one beneath it:
// where it comes within the grid lock of it, it takes its height.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "domain/layered/layered.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/tables/tabledata.h"
#include "expr/tables/tables.h"
#include "expr/trees/trees.h"

namespace {

// Inserts v into the ascending list unless it is there.
void insert_value(std::vector<double>& list, double v) {
    auto it = std::lower_bound(list.begin(), list.end(), v);
    if (it != list.end() && *it == v) return;
    list.insert(it, v);
}

// Every gap wider than 1.2 step gets m = trunc(gap / (1.2 step)) evenly spaced values.
std::vector<double> fill_gaps(const std::vector<double>& list, double step) {
    std::vector<double> out;
    for (std::size_t k = 0; k + 1 < list.size(); ++k) {
        const double a = list[k], b = list[k + 1];
        out.push_back(a);
        if (step > 0 && b - a > 1.2 * step) {
            const int m = int((b - a) / (1.2 * step));
            for (int j = 1; j <= m; ++j) out.push_back(a + j * (b - a) / (m + 1));
        }
    }
    if (!list.empty()) out.push_back(list.back());
    return out;
}

// Keeps the first and last values and, between them, a value only where
// the value after it lies more than a tenth of a step beyond the last kept one.
std::vector<double> thin(const std::vector<double>& list, double step) {
    const std::size_t n = list.size();
    if (n < 3) return list;
    std::vector<double> out{list[0]};
    double p = list[0];
    for (std::size_t k = 2; k < n; ++k)
        if (list[k] - p > 0.1 * step) {
            out.push_back(list[k - 1]);
            p = list[k - 1];
        }
    out.push_back(list[n - 1]);
    return out;
}

// The probe offset at position i of a list: 0.01 of the gap to the next value, or to the previous one at the end.
double probe(const std::vector<double>& v, std::size_t i) {
    if (v.size() < 2) return 0;
    return 0.01 * (i + 1 < v.size() ? v[i + 1] - v[i] : v[i] - v[i - 1]);
}

bool linear(const table& t) { return !t.spline && t.grid && t.grid->simplex == 0; }

}  // namespace

void domain_host::info_box(const char* text) {
    if (FILE* f = current_context()->log_stream) std::fprintf(f, "%s\n", text ? text : "");
}

void domainspec::table_sheets() {
    QV_TRACE("domainspec::table_sheets");
    const int n = surfdomains.count;
    if (n == 0) return;
    const dbox3& box = bounds.box;
    const double dx = (box.max.x - box.min.x) / std::max(grid_cells(), settings.ngridx);
    const double dy = (box.max.y - box.min.y) / std::max(grid_cells(), settings.ngridy);
    std::vector<double> xs{box.min.x, box.max.x}, ys{box.min.y, box.max.y};
    for (int s = 1; s <= n; ++s) {
        const table* t = static_cast<const table*>(surfdomains[s].sheettable);
        if (!t) continue;
        if (!linear(*t)) {
            // Reported, and the surface is resampled without its table's coordinates.
            if (host)
                host->info_box("NOT A LINEAR TABLE!");
            else
                domain_host().info_box("NOT A LINEAR TABLE!");
            continue;
        }
        const tabledata& g = *t->grid;
        for (int i = 1; i <= g.x.count(); ++i)
            if (g.x[i] > box.min.x && g.x[i] < box.max.x) insert_value(xs, g.x[i]);
        if (g.dimension >= 2)
            for (int i = 1; i <= g.y.count(); ++i)
                if (g.y[i] > box.min.y && g.y[i] < box.max.y) insert_value(ys, g.y[i]);
    }
    xs = thin(fill_gaps(xs, dx), dx);
    ys = thin(fill_gaps(ys, dy), dy);
    const std::size_t nx = xs.size(), ny = ys.size();
    // Heights of every surface at every grid point, row by row (y outer).
    std::vector<std::vector<double>> heights(std::size_t(n) + 1, std::vector<double>(nx * ny, 0));
    for (int s = 1; s <= n; ++s) {
        const domain& SD = surfdomains[s];
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i) {
                const int r = SD.find_region(dpoint{xs[i], ys[j]}, probe(xs, i), probe(ys, j));
                const bool has_tree = (r > 0 && SD.sheets.at(r)) || SD.sheettree;
                heights[std::size_t(s)][j * nx + i] = has_tree ? sheet_height(SD, r, xs[i], ys[j]) : 0;
            }
        if (host) host->poll();
    }
    for (int s = 2; s <= n; ++s)
        for (std::size_t k = 0; k < nx * ny; ++k)
            if (heights[std::size_t(s)][k] - heights[std::size_t(s - 1)][k] < bounds.gridlock)
                heights[std::size_t(s)][k] = heights[std::size_t(s - 1)][k];
    Tablevec* list = problem && problem->forms ? &problem->forms->tables : nullptr;
    for (int s = 1; s <= n; ++s) {
        domain& SD = surfdomains[s];
        SD.tabulated = 1;
        SD.tablecoords[1].resize(int(nx));
        for (std::size_t i = 0; i < nx; ++i) SD.tablecoords[1][int(i) + 1] = xs[i];
        SD.tablecoords[2].resize(int(ny));
        for (std::size_t j = 0; j < ny; ++j) SD.tablecoords[2][int(j) + 1] = ys[j];
        SD.tablevalues2.ResizeAll(int(ny), int(nx));
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i)
                SD.tablevalues2[int(j) + 1][int(i) + 1] = heights[std::size_t(s)][j * nx + i];
        if (!list) continue;
        char name[300];
        std::snprintf(name, sizeof name, "%s_sheet%d.tbl", settings.problem_name.c_str(), s);
        table& t = tables::new_table(*list, name);
        t.problem = problem;
        t.deps[0] = 1;
        t.deps[1] = 2;
        t.deps[2] = 0;
        t.grid = new tabledata;
        tabledata& g = *t.grid;
        g.dimension = 2;
        g.x.copy_serial(SD.tablecoords[1]);
        g.y.copy_serial(SD.tablecoords[2]);
        g.shape(int(nx), int(ny), 0);
        for (int j = 1; j <= int(ny); ++j)
            for (int i = 1; i <= int(nx); ++i) g.values2[j][i] = SD.tablevalues2[j][i];
        SD.sheettable = &t;
        for (int r = 1; r <= SD.sheets.count; ++r) {
            tree* z = trees::make_node(ops::zcoord, 0);
            trees::coord_node(z, 3);
            SD.sheets.replace(r, trees::new_binary(ops::subop, z, trees::make_node(ops::tableval, int(t.number))));
        }
    }
}
