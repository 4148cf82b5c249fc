// The run's plot collections: the history points that the domain checks.
#include "plots/plotlists.h"

#include "base/runtime/rtcontext.h"
#include "expr/eval/evalat.h"

// Goes through the history numbers in list order, then through each record's AT points in order,
// and pairs every evaluated point with its record's position. Missing records and points are
// skipped, so out can hold fewer entries than the counts suggest.
void plot_lists::history_points(evalcontext& ctx, int dimension, std::vector<std::pair<dpoint, textloc>>& out) const {
    QV_TRACE("plot_lists::history_points");
    out.clear();
    for (int i = 1; i <= histories.count(); ++i) {
        const plotrec* rec = records.at(histories[i]);
        if (!rec) continue;
        const tree* first = rec->functions.at(1);
        textloc where = first ? first->position : rec->command_pos;
        for (int k = 1; k <= rec->at_points.count; ++k) {
            tree* p = rec->at_points[k];
            if (!p) continue;
            double xyz[3] = {0, 0, 0};
            treeval::eval_point(ctx, xyz, p, dimension);
            // Only x and y are kept, whatever the dimension.
            out.push_back({dpoint{xyz[0], xyz[1]}, where});
        }
    }
}
