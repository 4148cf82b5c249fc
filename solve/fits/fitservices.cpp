// The run's answers to the analysis' questions about fit records.
#include "solve/fits/fitservices.h"

#include "expr/analysis/analysisview.h"
#include "expr/trees/trees.h"
#include "solve/pdedat.h"
#include "solve/runanalysis.h"

namespace fitting {

val_jacobians::~val_jacobians() { clear(); }

void val_jacobians::clear() {
    for (auto& by_c : trees)
        for (auto& by_j : by_c)
            for (tree*& t : by_j) trees::destruct_tree(&t);
    trees.clear();
}

void val_jacobians::store(int k, int c, int j, tree* t) {
    if (k < 1 || c < 0 || j < 1) {
        trees::destruct_tree(&t);
        return;
    }
    if (trees.size() <= std::size_t(k)) trees.resize(std::size_t(k) + 1);
    auto& by_c = trees[std::size_t(k)];
    if (by_c.size() <= std::size_t(c)) by_c.resize(std::size_t(c) + 1);
    auto& by_j = by_c[std::size_t(c)];
    if (by_j.size() <= std::size_t(j)) by_j.resize(std::size_t(j) + 1, nullptr);
    trees::destruct_tree(&by_j[std::size_t(j)]);
    by_j[std::size_t(j)] = t;
}

tree* val_jacobians::at(int k, int c, int j) const {
    if (k < 1 || std::size_t(k) >= trees.size()) return nullptr;
    const auto& by_c = trees[std::size_t(k)];
    if (c < 0 || std::size_t(c) >= by_c.size()) return nullptr;
    const auto& by_j = by_c[std::size_t(c)];
    return j >= 1 && std::size_t(j) < by_j.size() ? by_j[std::size_t(j)] : nullptr;
}

bool val_jacobians::wanted(int k) const {
    if (k < 1 || std::size_t(k) >= trees.size()) return false;
    for (const auto& by_j : trees[std::size_t(k)])
        for (tree* t : by_j)
            if (t) return true;
    return false;
}

namespace {

// The services of one problem: its analysis view (for the analysed fit
// records) and its run record (for the stored VAL derivatives).
class run_services : public analysis_services {
public:
    analysis_problem* P = nullptr;
    pdedat* run = nullptr;

    coord_metrics coordinates;  // the run's coordinate factors (borrowed trees)

    // The run's coordinate system: without it every vector operator of a
    // cylindrical or spherical script would expand as in Cartesian coordinates.
    const coord_metrics* metrics() const override { return run ? &coordinates : nullptr; }
    bool global_differentiation() const override { return P && P->global_differentiation; }
    bool fit_covers(int k, int c) const override {
        return P && k >= 1 && std::size_t(k) <= P->fits.size() && P->fits[std::size_t(k - 1)].covers_compartment(c);
    }
    tree* fit_tree(int k, int c) const override { return P ? P->find_fit_tree(k, c, 0) : nullptr; }
    void store_fit_jacobian(int k, int c, int j, tree* t) override {
        if (run) run->val_derivatives.store(k, c, j, t);
        else trees::destruct_tree(&t);
    }
    bool fit_argument_dependent(int k) const override {
        return P && k >= 1 && std::size_t(k) <= P->fits.size() && P->fits[std::size_t(k - 1)].function_argument;
    }
};

// The services for the calling thread's analysis (one analysis runs per solver thread at a time).
analysis_services* lookup(const problem_base* p) {
    thread_local run_services s;
    s.P = nullptr;
    s.run = nullptr;
    if (auto* a = dynamic_cast<const run_analysis*>(p)) {
        s.run = &a->record();
        s.P = const_cast<run_analysis*>(a);
    } else if (auto* r = dynamic_cast<const pdedat*>(p)) {
        s.run = const_cast<pdedat*>(r);
        s.P = s.run->analysis.get();
    } else {
        return nullptr;
    }
    s.coordinates = coord_metrics{};
    s.run->metric.expansion_factors(s.coordinates);
    return &s;
}

}  // namespace

void register_services() {
    static const bool once = (analysis_view::set_lookup(lookup), true);
    (void)once;
}

}  // namespace fitting
