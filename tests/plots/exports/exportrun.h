// A small run for the mesh-export tests: a hand-built mesh of two materials
// (1-D or 2-D, linear or quadratic), the evaluation records a run lends,
// and one export record whose item takes a different expression in each
// material's region, so a node on the interface has two values.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/runtime/rtcontext.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "expr/exprparse.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/compmesh.h"
#include "plots/plotrec.h"
#include "plots/plotrun.h"

namespace exportrun {

namespace fs = std::filesystem;

// The meshes, each of two materials whose interface is x = 1 (1-D) or the diagonal y = x (2-D).
enum shape : int {
    line2,  // nodes x = 0, 0.5, 1, 1.5, 2; cells [0, .5], [.5, 1] material 1, the others material 2
    line3,  // two quadratic cells [0, 1] and [1, 2] with their middle nodes
    tri3,   // the unit square as (0,0)(1,0)(1,1) material 1 and (0,0)(1,1)(0,1) material 2
    tri6,   // the same two triangles with their side nodes
    tet4,   // tetrahedra (0,0,0)(1,0,0)(0,1,0)(0,0,1) material 1 and (1,0,0)(0,0,0)(0,1,0)(.3,.3,-1) material 2
};

// Builds the mesh of the shape; regions equal materials.
inline void build(compmesh& m, shape s) {
    auto cell = [&](std::initializer_list<int> nodes, int material) {
        int c = m.new_cell(material);
        int k = 0;
        for (int n : nodes) {
            m.NODIX(c, ++k) = n;
            m.new_nodecell(n, c);
        }
        m.CELLMAT[c] = material;
        m.XBASIS[c] = std::uint8_t(m.basis);
    };
    switch (s) {
    case line2:
        for (int i = 0; i <= 4; ++i) m.new_node_x(0.5 * i, 0);
        for (int i = 1; i <= 4; ++i) cell({i, i + 1}, i <= 2 ? 1 : 2);
        m.resolve_nabors1();
        break;
    case line3:
        for (double x : {0.0, 0.5, 1.0, 1.5, 2.0}) m.new_node_x(x, 0);
        // The two ends first, then the middle node.
        cell({1, 3, 2}, 1);
        cell({3, 5, 4}, 2);
        m.resolve_nabors1();
        break;
    case tri3:
        m.new_node_xy(0, 0, 0), m.new_node_xy(1, 0, 0), m.new_node_xy(1, 1, 0), m.new_node_xy(0, 1, 0);
        cell({1, 2, 3}, 1);
        cell({1, 3, 4}, 2);
        m.resolve_nabors2();
        break;
    case tri6:
        // Vertices 1-4, then the side nodes: (1,2) 5, (2,3) 6, (3,1) 7, (3,4) 8, (4,1) 9.
        m.new_node_xy(0, 0, 0), m.new_node_xy(1, 0, 0), m.new_node_xy(1, 1, 0), m.new_node_xy(0, 1, 0);
        m.new_node_xy(0.5, 0, 0), m.new_node_xy(1, 0.5, 0), m.new_node_xy(0.5, 0.5, 0), m.new_node_xy(0.5, 1, 0);
        m.new_node_xy(0, 0.5, 0);
        // Side node k + 3 lies opposite vertex k.
        cell({1, 2, 3, 6, 7, 5}, 1);
        cell({1, 3, 4, 8, 9, 7}, 2);
        m.resolve_nabors2();
        break;
    case tet4:
        m.new_node_xyz(0, 0, 0, 0), m.new_node_xyz(1, 0, 0, 0), m.new_node_xyz(0, 1, 0, 0);
        m.new_node_xyz(0, 0, 1, 0), m.new_node_xyz(0.3, 0.3, -1, 0);
        cell({1, 2, 3, 4}, 1);
        cell({2, 1, 3, 5}, 2);
        m.resolve_nabors3(0);
        break;
    }
}

// The basis of a shape.
inline meshbasis::selector basis_of(shape s) {
    switch (s) {
    case line2: return meshbasis::lin2;
    case line3: return meshbasis::lin3;
    case tri3: return meshbasis::tri3;
    case tet4: return meshbasis::tet4;
    default: return meshbasis::tri6;
    }
}

// The item's value in a material: x + 2y in material 1, 100 + x + 2y in material 2.
inline double item_value(int material, double x, double y) { return (material == 2 ? 100 : 0) + x + 2 * y; }

// A run of the mesh with one export record of kind `kind` (list number 1, item "u").
struct run_of {
    fs::path dir = fs::temp_directory_path() / ("qv_meshexp_" + std::to_string(::getpid()));
    compmesh mesh;
    evalcontext ctx;
    fem::element elem;
    fem::localize point;
    plot_lists lists;
    plot_run run;

    run_of(shape s, int kind) : mesh(nullptr, basis_of(s), true, false) {
        fs::create_directories(dir);
        build(mesh, s);
        treeval::bind_context(ctx, nullptr, nullptr);
        elem.setup(fem::basis_selector(mesh.basis));
        run.mesh = &mesh;
        run.ctx = &ctx;
        run.elem = &elem;
        run.point = &point;
        run.lists = &lists;
        run.dimension = s == line2 || s == line3 ? 1 : s == tet4 ? 3 : 2;
        run.folder.assign((dir.string() + "/").c_str());
        run.problem_name.assign("t");
        run.title.assign("Two materials");
        run.header_text.assign("t.pde  now");
        int k = lists.records.append_new();
        plotrec& r = lists.records[k];
        r.kind = kind;
        r.list_index = 1;
        r.captions.push_text("u");
        r.function_labels.push_text("u");
        r.functions.append(testparse::parse("x + 2*y"));
        r.region_trees.Resize(1, 0);
        r.region_trees[1].append(testparse::parse("x + 2*y"));
        r.region_trees[1].append(testparse::parse("100 + x + 2*y"));
    }
    ~run_of() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    plotrec& rec() { return lists.records[1]; }
    // The text of a file of the run's folder ("" when it is missing).
    std::string text(const std::string& name) const {
        std::ifstream in(dir / name);
        if (!in) return "";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names of the files in the run's folder.
    std::string files() const {
        std::string out;
        for (auto& e : fs::directory_iterator(dir)) out += e.path().filename().string() + " ";
        return out;
    }
};

// The thread's log stream captured while it lives (reports of pause_quit land there).
struct fixtures_log {
    FILE* saved;
    FILE* log;
    fixtures_log() : saved(current_context()->log_stream), log(std::tmpfile()) { current_context()->log_stream = log; }
    ~fixtures_log() {
        current_context()->log_stream = saved;
        std::fclose(log);
    }
    std::string text() {
        std::fflush(log);
        std::rewind(log);
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, log)) out += buf;
        return out;
    }
};

}  // namespace exportrun
