// EVAL at other points, transfer values, table values and coordinate selectors.
#include "expr/eval/evalat.h"

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/eval/treeval.h"
#include "expr/records/params.h"
#include "expr/tables/tabledata.h"
#include "expr/trees/trees.h"
#include "numeric/dense/dtensor.h"

namespace treeval {

// Only a parameter with a node number of 1 or more yields a position. On false, out is left
// untouched, so the caller can still fall back on the parameter's definition.
bool tied_point_position(evalcontext& ctx, int n, double out[3]) {
    if (!ctx.params || !ctx.problem) return false;
    const param* p = ctx.params->at(n);
    if (!p || p->point_node < 1) return false;
    for (int k = 1; k <= 3; ++k) out[k - 1] = ctx.problem->node_position(p->point_node, k);
    return true;
}

// Accepts a literal point, whose coordinates are evaluated in ctx, or a parameter standing for
// one; anything else, a null point included, ends in the node error. Coordinates not supplied stay
// 0.
void eval_point(evalcontext& ctx, double out[3], tree* point, int dimension) {
    QV_TRACE("treeval::eval_point");
    out[0] = out[1] = out[2] = 0;
    if (point && point->op == ops::pointval) {
        // The first coordinate is taken whatever the dimension. With dimension 2 and three
        // operands, out[0] and out[1] are filled, while the third operand is never evaluated and
        // out[2] stays 0.
        for (int k = 1; k <= 3 && k <= point->arity; ++k)
            if (k == 1 || dimension >= k) out[k - 1] = eval_scalar(ctx, point->operand(k));
        return;
    }
    if (point && point->op == ops::param && ctx.params && ctx.problem) {
        if (tied_point_position(ctx, point->index, out)) return;
        // A point off the mesh's joints stands where its definition puts it.
        const param* p = ctx.params->at(point->index);
        // The expanded form wins over the definition. It must itself be a literal point: a
        // parameter defined as another parameter is not followed and reaches the error below.
        tree* def = p ? (p->expanded ? p->expanded : p->definition) : nullptr;
        if (def && def->op == ops::pointval) {
            eval_point(ctx, out, def, dimension);
            return;
        }
    }
    Thrower::node_error(point, "Coordinate Point Expected");
}

namespace {

// Places the site's point record at (x, y, z) in the cell found there.
void place(eval_site& site, localize& p, element& e, const double xyz[3]) {
    p.x = xyz[0], p.y = xyz[1], p.z = xyz[2];
    if (site.has_mesh()) {
        int c = site.find_cell(p, 0.1);
        // A result of -7 takes the region of cell 7; a result of 0 keeps whatever region the
        // record already had.
        if (c != 0) e.region = site.cell_region(c < 0 ? -c : c);  // a negative result still names a cell
    }
}

}  // namespace

// The point is evaluated in the caller's context, the expression in the site's. The point must
// come first, because in a nested call both contexts are the same and placing the record would
// move the coordinates it is computed from.
double evalat(evalcontext& ctx, tree* node, eval_site& site) {
    QV_TRACE("treeval::evalat");
    evalcontext& other = site.context();
    localize& p = site.point();
    element& e = site.cell();
    double xyz[3];
    eval_point(ctx, xyz, node->operand(2), 3);
    // An EVAL inside an EVAL's expression uses the same records: the outer
    // point is placed again once the inner value is known.
    bool nested = &ctx == &other && other.point == &p;
    double outer[3] = {p.x, p.y, p.z};
    int outer_region = e.region;
    double outer_time = other.time;
    p.set_element(&e);
    other.point = &p;
    other.cell = &e;
    place(site, p, e, xyz);
    // The expression sees the caller's time, whatever time the site's context last held.
    other.time = ctx.time;
    double v = eval_scalar(other, node->operand(1));
    if (nested) {
        place(site, p, e, outer);
        // Placing the outer point searches again and may settle on another region, or keep the
        // inner one when nothing is found, so the saved region is put back afterwards.
        e.region = outer_region;
        other.time = outer_time;
    }
    return v;
}

double eval_xfer(evalcontext& ctx, tree* leaf, transfer_record& record, int record_index) {
    QV_TRACE("treeval::eval_xfer");
    int item = int(leaf->word(1));
    if (item < 1 || item > record.items.count()) Thrower::node_error(leaf, "Transfer item out of range");
    const dvector& values = record.items[item];
    // Items count from 1 but this list from 0: item 3 reads nodal[2]. An item beyond the list's
    // end counts as a single value, returned without lock or search.
    bool nodal = std::size_t(item) <= record.nodal.size() && record.nodal[std::size_t(item - 1)];
    if (!nodal) return values.count() >= 1 ? values[1] : 0.0;
    // Held from the search through the interpolation: field_value receives no coordinates, so it
    // depends on the position that locate_near leaves in the record.
    MutexLocker lock(record.lock_for_thread(), "treeval::eval_xfer");
    double x = ctx.point ? ctx.point->x : 0, y = ctx.point ? ctx.point->y : 0, z = ctx.point ? ctx.point->z : 0;
    if (record.locate_near(ctx.cell ? ctx.cell->cell : 0, ctx.cell ? ctx.cell->region : 0, x, y, z) == 0) {
        record.report("No FIND_CELL");
        if (FILE* f = current_context()->log_stream) {
            double nat[4];
            record.natural(nat);
            std::fprintf(f, "XFER %d, ITEM %d, basis %d, tag=(%d,%d,%d,%d) AC=(%g,%g,%g,%g) GC=(%g,%g,%g)\n", record_index,
                         item, record.basis(), leaf->flag(1), leaf->flag(2), leaf->flag(3), leaf->flag(4), nat[0], nat[1],
                         nat[2], nat[3], x, y, z);
        }
        char msg[160];
        std::snprintf(msg, sizeof msg, "Evaluation Point (%g, %g, %g)\n is Outside TRANSFER Mesh", x, y, z);
        Thrower::node_error(leaf, msg);
    }
    return record.field_value(values, leaf->flag(1), leaf->flag(2), leaf->flag(3));
}

// Maps a dependency code to a value: 0 gives 0, 1 to 3 a coordinate, 4 the time, 5 to 99 variable
// k - 4, and 100 upward parameter k - 100. Thus 7 reads variable 3 and 102 reads parameter 2.
double eval_selector(evalcontext& ctx, int k) {
    if (k < 0) Thrower::internal_error("Illegal");
    if (k == 0) return 0;
    if (k <= 3) {
        if (!ctx.point) return 0;
        return k == 1 ? ctx.point->x : k == 2 ? ctx.point->y : ctx.point->z;
    }
    if (k == 4) return ctx.time;
    if (k < 100) {
        tree leaf{};
        trees::set_op_index(&leaf, ops::varble, k - 4);
        return eval_leaf(ctx, &leaf);
    }
    return eval_param(ctx, k - 100);
}

// Turns the table's three dependency codes into arguments, then evaluates a spline or the plain
// grid. Flag bytes 1 and 2 choose the directions of a first and second derivative, 0 meaning none.
double eval_table(evalcontext& ctx, tree* leaf, const Tablevec& tables) {
    QV_TRACE("treeval::eval_table");
    const table* t = tables.at(leaf->index);
    if (!t) Thrower::node_error(leaf, "Table index out of range");
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = eval_selector(ctx, t->deps[k]);
    if (t->spline) {
        int d = t->grid ? t->grid->dimension : 0;
        int f1 = leaf->flag(1), f2 = leaf->flag(2);
        // The last argument is the derivative order: 0 without flag 1, 1 with flag 1 alone, 2 with
        // both. Flag 2 alone has no effect.
        if (d == 1 && t->curve) return t->curve->interp1(t->curve->net, 1, c[0], (f1 ? 1 : 0) + (f1 && f2 ? 1 : 0));
        if (d == 2 && t->surface) {
            if (!f1 && !f2) {
                dvector out;
                out.resize(1);
                t->surface->interp7(out, t->surface->net, c[0], c[1]);
                return out[1];
            }
            // Counts derivatives per direction. Flags 1 and 2 give du = 1, dv = 1 and read entry
            // (2, 2); flags 1 and 1 give du = 2, dv = 0 and read entry (3, 1). The larger count is
            // the order requested.
            int du = (f1 == 1) + (f2 == 1), dv = (f1 == 2) + (f2 == 2);
            dtensor table_of;
            t->surface->interp8(table_of, t->surface->net, c[0], c[1], du > dv ? du : dv);
            return table_of.at(du + 1, dv + 1, 1);
        }
        if (d == 3) Thrower::node_error(leaf, "3D Spline not implemented");
        return 0;
    }
    if (!t->grid) return 0;
    // Each context keeps its own cursor per table, so that successive
    // look-ups start where the last one ended (grown once, then reused).
    std::size_t slot = std::size_t(leaf->index);
    // Growing must precede taking the reference below, since a resize can move the cursors. The
    // vector never shrinks, so other tables keep their positions.
    if (ctx.table_cursors.size() < slot) ctx.table_cursors.resize(slot);
    tablecursor& cursor = ctx.table_cursors[slot - 1];
    if (leaf->flag(1) == 0) return t->grid->value(cursor, c[0], c[1], c[2]);
    if (leaf->flag(2) != 0) Thrower::node_error(leaf, "Cannot compute second derivatives of TABLE values");
    return t->grid->derivative(cursor, leaf->flag(1), c[0], c[1], c[2]);
}

}  // namespace treeval
