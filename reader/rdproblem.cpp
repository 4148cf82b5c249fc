// The reader's view of the problem-data record: the defaults that hold
// until solution control supplies its record, and the plain fit list.
#include "reader/rdproblem.h"

#include <string>

#include "base/runtime/rtcontext.h"
#include "expr/analysis/formulas.h"
#include "expr/trees/treecse.h"
#include "expr/trees/trees.h"

fit_request::~fit_request() {
    trees::destruct_tree(&first);
    trees::destruct_tree(&second);
}

reader_problem::reader_problem() {
    coord_names.create(7);
}

reader_problem::~reader_problem() = default;

// Without a coordinate-system record only the Cartesian keywords are known.
int reader_problem::select_coordinates(const char* keyword, int count) {
    QV_TRACE("reader_problem::select_coordinates");
    std::string k = keyword ? keyword : "";
    int d = 0;
    // The count matters only for the bare keyword: CARTESIAN with 3 gives three dimensions, while
    // 0 or 5 falls back to two.
    if (k == "CARTESIAN") d = count >= 1 && count <= 3 ? count : 2;
    else if (k == "CARTESIAN1") d = 1;
    else if (k == "CARTESIAN2") d = 2;
    else if (k == "CARTESIAN3") d = 3;
    // An unknown keyword leaves before the names and dimension are touched, so an earlier choice
    // stays in force.
    if (d == 0) return 0;
    static const char* const names[5] = {"", "X", "Y", "Z", "T"};
    if (coord_names.count() < 7) coord_names.resize(7);
    // Overwrites names already set, unlike build_coordinates, which fills only empty slots; names
    // changed after the selection therefore survive the build.
    for (int i = 1; i <= 4; ++i) coord_names[i].assign(names[i]);
    dimension = d;
    return d;
}

void reader_problem::build_coordinates(coordinate_sink& sink) {
    QV_TRACE("reader_problem::build_coordinates");
    static const char* const defaults[5] = {"", "X", "Y", "Z", "T"};
    if (coord_names.count() < 7) coord_names.resize(7);
    for (int k = 1; k <= 4; ++k)
        if (coord_names[k].length == 0) coord_names[k].assign(defaults[k]);
    if (dimension < 1 || dimension > 3) dimension = 2;
    // Registers spatial slots only; slot 4 is named above but reaches a sink through
    // time_coordinate.
    for (int k = 1; k <= dimension; ++k) sink.add_coordinate(coord_names[k].c_str(), k);
    coords_built = 1;
}

void reader_problem::time_coordinate(coordinate_sink& sink) {
    QV_TRACE("reader_problem::time_coordinate");
    // The flag belongs to the record, not the sink, so a later call with another sink adds
    // nothing.
    if (time_registered_) return;
    if (coord_names.count() < 7) coord_names.resize(7);
    if (coord_names[4].length == 0) coord_names[4].assign("T");
    sink.add_coordinate(coord_names[4].c_str(), 4);
    time_registered_ = 1;
}

namespace {

// Whether two requests name the same fit.
bool same_fit(const fit_request& a, const fit_request& b) {
    // The real parameter is compared exactly; requests differing in the last bit get separate
    // fits.
    if (a.op != b.op || a.n1 != b.n1 || a.n2 != b.n2 || a.real != b.real) return false;
    if (a.names.count() != b.names.count()) return false;
    for (int i = 1; i <= a.names.count(); ++i)
        if (!(a.names[i] == b.names[i])) return false;
    // Once both are known to be present or both absent, testing a.second alone covers b.second
    // below.
    if ((a.second == nullptr) != (b.second == nullptr)) return false;
    if (a.second && !trees::tree_equal(a.second, b.second)) return false;
    return trees::tree_equal(a.first, b.first);
}

}  // namespace

int reader_problem::make_fit(fit_request& request) {
    QV_TRACE("reader_problem::make_fit");
    // Counting down from size() keeps the unsigned index from wrapping, and i is already the
    // 1-based number: a match at fits[2] returns 3.
    for (size_t i = fits.size(); i > 0; --i)
        if (same_fit(*fits[i - 1], request)) {
            trees::destruct_tree(&request.first);
            trees::destruct_tree(&request.second);
            return int(i);
        }
    auto rec = std::make_unique<fit_request>();
    rec->op = request.op;
    rec->first = request.first;
    rec->second = request.second;
    // Ownership has moved to rec; without clearing these, both destructors would free the same
    // trees.
    request.first = request.second = nullptr;
    rec->n1 = request.n1;
    rec->n2 = request.n2;
    rec->real = request.real;
    for (int i = 1; i <= request.names.count(); ++i) rec->names.push(request.names[i]);
    fits.push_back(std::move(rec));
    return int(fits.size());
}
