// REPEAT loops: the header declares the loop variable in a scope of its
// own and pushes the loop; ENDREPEAT steps the value and either ends the
// loop or sends the character source back to where the body begins, so
// that the body is read again.  There is no loop in any tree.
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/trees/trees.h"
#include "reader/pdeactions.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

// The loop header: name, first value, step (null: 1), limit, body start.
void open_loop(parse_pde& r, parsevalue& name, parsevalue& a, parsevalue* s, parsevalue& b, const textloc& body) {
    QV_TRACE("rdexpr::open_loop");
    idrec* id = name.ident;
    idrec* owned = id && id->kind == ids::NullKind ? r.adopt(id) : nullptr;
    if (!owned) Thrower::parse_error(name.pos, parse_pde::messages[1]);
    trees::destruct_tree(&owned->value);
    r.scopes->nest()->insert(owned);
    double start = rdexpr::constize(r, a);
    double step = 1;
    if (s) {
        textloc at = s->pos;
        step = rdexpr::constize(r, *s);
        if (step == 0) Thrower::parse_error(at, "Loop Increment is ZERO");
    }
    double limit = rdexpr::constize(r, b);
    if (r.loops.count() >= 0xFFFF) Thrower::parse_error(name.pos, "Too many nested REPEAT loops");
    int n = r.loops.new_forloop(owned->name, start, step, limit, body);
    owned->set(ids::RepeatVariable, n, 0, 0, nullptr);
}

}  // namespace

void rdexpr::repeater(parse_pde& r, parsevalue&, parsevalue& name, parsevalue&, parsevalue& a, parsevalue&,
                      parsevalue& b) {
    open_loop(r, name, a, nullptr, b, b.pos);
}

void rdexpr::repeatbyto(parse_pde& r, parsevalue&, parsevalue& name, parsevalue&, parsevalue& a, parsevalue&,
                        parsevalue& s, parsevalue&, parsevalue& b) {
    open_loop(r, name, a, &s, b, b.pos);
}

void rdexpr::repeattoby(parse_pde& r, parsevalue&, parsevalue& name, parsevalue&, parsevalue& a, parsevalue&,
                        parsevalue& b, parsevalue&, parsevalue& s) {
    open_loop(r, name, a, &s, b, s.pos);
}

void rdexpr::endrepeat(parse_pde& r, parsevalue& word) {
    QV_TRACE("rdexpr::endrepeat");
    if (r.loops.count() == 0) Thrower::parse_error(word.pos, "ENDREPEAT has no matching REPEAT");
    forloop& loop = r.loops.innermost();
    loop.value += loop.step;
    if ((loop.step > 0 && loop.value > loop.limit) || (loop.step < 0 && loop.value < loop.limit)) {
        r.loops.pop();
        r.scopes->pop();
        return;
    }
    textfile* f = r.source.file();
    if (!f || loop.body.file != f)
        Thrower::parse_error(word.pos, "A REPEAT loop must end in the file where it begins");
    f->seek(loop.body.line, loop.body.column);
}
