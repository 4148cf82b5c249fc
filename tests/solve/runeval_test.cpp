// Evaluation at other points of a run: a script is parsed, meshed and
// analysed by the solver thread, then the definitions that hold EVAL are
// evaluated on its record, which searches the run's own mesh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <strings.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "solve/evalspace.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"

namespace fs = std::filesystem;

namespace {

class quiet_host : public headless_run_host {
public:
    quiet_host() : headless_run_host(null_stream()) {}
    static FILE* null_stream() {
        static FILE* f = std::fopen("/dev/null", "w");
        return f;
    }
};

// The definition of that name in the record's parameter table (null: none).
tree* definition(pdedat& p, const char* name) {
    for (int n = 1; n <= p.forms->params.count; ++n) {
        const param& r = p.forms->params[n];
        if (strcasecmp(r.name(), name) == 0) return r.definition;
    }
    return nullptr;
}

// The value of a definition, or the message of the error it raised.
std::string value_of(pdedat& p, const char* name) {
    tree* t = definition(p, name);
    if (!t) {
        std::string names;
        for (int n = 1; n <= p.forms->params.count; ++n) names += std::string(p.forms->params[n].name()) + ",";
        return std::string("no definition ") + name + " among " + names;
    }
    evalspace* w = evalspaces::create(current_context());
    w->bind(p);
    try {
        char text[40];
        std::snprintf(text, sizeof text, "%.12g", treeval::eval_scalar(w->contexts[0], t));
        return text;
    } catch (const rt_exception& e) {
        return e.message;
    }
}

}  // namespace

TEST(RunEval, EvalSearchesTheRunsMesh) {
    fs::path dir = fs::temp_directory_path() / ("qv_runeval_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "evalat.pde").string();
    std::ofstream(file) << "TITLE 'eval'\nCOORDINATES cartesian2\nVARIABLES u\nDEFINITIONS\n"
                           "  a = EVAL(x + 2*y, 0.3, 0.4)\n  b = EVAL(x, 3, 0.5)\n"
                           "  c = EVAL(EVAL(y, 0.1, 0.9) + x, 0.75, 0.5)\n"
                           "EQUATIONS\n  u: div(grad(u)) + 4 = 0\n"
                           "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";
    quiet_host host;
    run_options opts;
    {
        PDEThread t(file.c_str(), &host, opts);
        t.run();
        for (int k = 0; k < 2000 && !(t.state() == RUN_IDLE && t.outcome() != outcome_none); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(t.state(), RUN_IDLE);
        EXPECT_EQ(t.last_error, "The steady Newton driver is not built yet");
        pdedat* p = t.record();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->forms, nullptr);
        EXPECT_EQ(value_of(*p, "a"), "1.1");
        EXPECT_EQ(value_of(*p, "c"), "1.65");  // nested: the inner point is left for the outer one
        std::string outside = value_of(*p, "b");
        EXPECT_NE(outside.find("EVAL Point (3, 0.5)"), std::string::npos) << outside;
        EXPECT_NE(outside.find("Outside the Mesh"), std::string::npos) << outside;
        evalspaces::release(current_context());
        t.close();
        t.join();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
