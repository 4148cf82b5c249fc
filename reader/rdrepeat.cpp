// REPEAT loops: the header declares the loop variable in a scope of its
// own and pushes the loop; ENDREPEAT steps the value and either ends the
// loop or sends the character source back to where the body begins, so
// that the body is read again.  There is no loop in any tree.
#include <cmath>
#include <cstdio>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/trees/trees.h"
#include "reader/grammar/pdeactions.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

// Passes one loop may make, and all the loops of one read together.
constexpr double max_loop_passes = 1e6;
constexpr long max_read_passes = 1'000'000;

// The loop header: name, first value, step (null: 1), limit, body start.
// The values must let the loop end within its pass budget.
void open_loop(parse_pde& r, parsevalue& word, parsevalue& name, parsevalue& a, parsevalue* s, parsevalue& b,
               const textloc& body) {
    QV_TRACE("rdexpr::open_loop");
    idrec* id = name.ident;
    idrec* owned = id && id->kind == ids::NullKind ? r.adopt(id) : nullptr;
    if (!owned) Thrower::parse_error(name.pos, parse_pde::messages[1]);
    trees::destruct_tree(&owned->value);
    r.scopes->nest()->insert(owned);
    textloc at = word.pos;
    double start = rdexpr::constize(r, a);
    double step = 1;
    if (s) {
        textloc step_at = s->pos;
        step = rdexpr::constize(r, *s);
        if (step == 0) Thrower::parse_error(step_at, "Loop Increment is ZERO");
    }
    double limit = rdexpr::constize(r, b);
    if (!std::isfinite(start) || !std::isfinite(step) || !std::isfinite(limit))
        Thrower::parse_error(at, "REPEAT values must be finite numbers");
    // The body is read once when the start lies beyond the limit already.
    double passes = 1;
    if ((step > 0 && limit >= start) || (step < 0 && limit <= start)) passes = std::floor((limit - start) / step) + 1;
    if (passes > max_loop_passes) Thrower::parse_error(at, "Too many REPEAT passes (more than 1000000)");
    if (passes > 1 && start + step == start)
        Thrower::parse_error(at, "The REPEAT step is too small to change the loop value");
    if (r.loops.count() >= 0xFFFF) Thrower::parse_error(name.pos, "Too many nested REPEAT loops");
    // A nested body is read the product of the passes of its loops: refused
    // here when that is beyond the read's budget, not a million passes later.
    double nested = passes;
    for (int k = 1; k <= r.loops.count(); ++k) nested *= double(r.loops[k].max_passes - 1);
    if (nested > double(max_read_passes)) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "Too many REPEAT passes: the nested loops would read their body %.0f times (more than 1000000)",
                      nested);
        Thrower::parse_error(at, msg);
    }
    int n = r.loops.new_forloop(owned->name, start, step, limit, body);
    // One pass more than the count allows for the rounding of the repeated additions.
    r.loops.innermost().max_passes = long(passes) + 1;
    owned->set(ids::RepeatVariable, n, 0, 0, nullptr);
}

}  // namespace

void rdexpr::repeater(parse_pde& r, parsevalue& word, parsevalue& name, parsevalue&, parsevalue& a, parsevalue&,
                      parsevalue& b) {
    open_loop(r, word, name, a, nullptr, b, b.pos);
}

void rdexpr::repeatbyto(parse_pde& r, parsevalue& word, parsevalue& name, parsevalue&, parsevalue& a, parsevalue&,
                        parsevalue& s, parsevalue&, parsevalue& b) {
    open_loop(r, word, name, a, &s, b, b.pos);
}

void rdexpr::repeattoby(parse_pde& r, parsevalue& word, parsevalue& name, parsevalue&, parsevalue& a, parsevalue&,
                        parsevalue& b, parsevalue&, parsevalue& s) {
    open_loop(r, word, name, a, &s, b, s.pos);
}

void rdexpr::endrepeat(parse_pde& r, parsevalue& word) {
    QV_TRACE("rdexpr::endrepeat");
    if (r.loops.count() == 0) Thrower::parse_error(word.pos, "ENDREPEAT has no matching REPEAT");
    forloop& loop = r.loops.innermost();
    double before = loop.value;
    loop.value += loop.step;
    ++loop.passes;
    if ((loop.step > 0 && loop.value > loop.limit) || (loop.step < 0 && loop.value < loop.limit)) {
        r.loops.pop();
        r.pop_scope();
        return;
    }
    // A value that stops changing, or more passes than the header allowed, would never end.
    if (loop.value == before || loop.passes >= loop.max_passes)
        Thrower::parse_error(loop.body, "The REPEAT step is too small to change the loop value");
    if (++r.loops.total_passes > max_read_passes)
        Thrower::parse_error(loop.body, "Too many REPEAT passes in one script (more than 1000000)");
    textfile* f = r.source.file();
    if (!f || loop.body.file != f)
        Thrower::parse_error(word.pos, "A REPEAT loop must end in the file where it begins");
    f->seek(loop.body.line, loop.body.column);
}
