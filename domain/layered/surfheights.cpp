// Heights of the surfaces of a layered domain and the common report of two
// surfaces that misbehave at a point.  Every layered step that compares
// surfaces reads heights here: the height of surface s at (x, y) is the
// negated value of its surface function z - f(x, y) at (x, y, 0), by the
// function of the region concerned in surface domain s.
#include <cstdio>
#include <memory>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/layered/layerdomain.h"
#include "expr/analysis/formulas.h"
#include "expr/records/problembase.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/evalpoint.h"
#include "expr/eval/treeval.h"

int domainspec::same_plan_region(const domain& d, int baseregion) {
    for (int r = 1; r <= d.regions.count; ++r)
        if (d.regions[r].baseregion == baseregion) return r;
    return 0;
}

double domainspec::surface_height(int s, int r, double x, double y) const {
    tree* F = nullptr;
    if (const domain* D = surface_domain_of(s)) {
        F = D->sheets.at(r);
        if (!F) F = D->sheettree;
    }
    if (!F) F = sheetdefs.at(s);
    if (!F) return 0;
    return 0.0 - treeval::eval_at2(thread_eval_context(), F, x, y);  // +0 for a zero height
}

double domainspec::spacing_at(int k, const dpoint3& p, int region) const {
    if (!problem || !problem->forms) return 1e300;
    const treevector& list = problem->forms->spacings;
    tree* t = list.at(k);
    if (!t) return 1e300;
    const double v = treeval::eval_at_in(thread_eval_context(), t, p.x, p.y, p.z, region);
    if (!(v >= 1e-6 * maxsize)) Thrower::node_error(t, "Mesh Control Size is too small!");
    return v;
}

void domainspec::cross_layers(int s, dpoint p, double gap, const char* verb, const char* detail) {
    QV_TRACE("domainspec::cross_layers");
    thread_context* tc = current_context();
    if (tc->log_stream && tc->stack) tc->stack->print_traceback(tc->log_stream, 10);
    char text[1024];
    if (detail)
        std::snprintf(text, sizeof text, "Surfaces %d and %d %s at (%g,%g)\n%s\n", s, s + 1, verb ? verb : "",
                      p.x, p.y, detail);
    else
        std::snprintf(text, sizeof text, "Surfaces %d and %d %s at (%g,%g)\n", s, s + 1, verb ? verb : "", p.x,
                      p.y);
    if (tc->log_stream) std::fprintf(tc->log_stream, "Height difference %g\n", gap);
    if (host) {
        if (const domain* L = layer_domain_of(s)) host->status_domain_at(*L, text, p);
        host->pause_quit(text);
    } else {
        domain_host().pause_quit(text);
    }
}
