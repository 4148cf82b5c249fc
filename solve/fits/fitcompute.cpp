// Computation of the fit records: projection, SAVE, LUMP, integrals,
// extrema, time integrals and boundary positions.
#include "solve/fits/fitcompute.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "expr/analysis/analysis.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "fem/elements/basis.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/cellshape.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/solvers/sparsecg.h"
#include "solve/evalspace.h"
#include "solve/fits/fitrecords.h"
#include "solve/pdedat.h"
#include "solve/runanalysis.h"

namespace fitting {

namespace {

const fit_request& request(pdedat& p, int k) { return *p.fits[std::size_t(k - 1)]; }

const analysis_fit* record_of(pdedat& p, int k) {
    if (!p.analysis || k < 1 || std::size_t(k) > p.analysis->fits.size()) return nullptr;
    return &p.analysis->fits[std::size_t(k - 1)];
}

// The evaluation sets of record k (null: every region and boundary).
const fit_cover* cover_of(pdedat& p, int k) {
    if (k < 1 || std::size_t(k) > p.fit_covers.size()) return nullptr;
    return &p.fit_covers[std::size_t(k - 1)];
}

bool region_selected(const fit_cover* c, int g) { return !c || c->regions.empty() || c->region(g); }

// The tree of record k in region g: the analysed tree there, else the argument as read.
tree* tree_for(pdedat& p, int k, int g) {
    if (const analysis_fit* r = record_of(p, k)) {
        if (r->trees.count > 0) return r->trees.at(g);
        return r->argument;
    }
    return request(p, k).first;
}

// The element of a context: the owner of its current point.
fem::element& element_of(evalcontext& ctx) {
    if (!ctx.point || !ctx.point->owner) Thrower::internal_error("fit context without an element");
    return static_cast<fem::element&>(*ctx.point->owner);
}

// Loads mesh cells into one context, element and cell record.
class cell_loader {
public:
    cell_loader(pdedat& p, evalcontext& ctx) : m_(*p.mesh), ctx_(ctx), e_(element_of(ctx)), home_(ctx.point) {
        if (e_.basis != m_.basis || !e_.shape) e_.setup(fem::basis_selector(m_.basis));
    }
    ~cell_loader() {
        ctx_.point = home_;
        ctx_.cell = nullptr;
    }
    cell_loader(const cell_loader&) = delete;
    cell_loader& operator=(const cell_loader&) = delete;

    // Loads cell c with its volume points (and its side points when asked).
    void load(int c, bool sides) {
        m_.load_cell(rec_, c);
        fem::load_cell(e_, rec_);
        treeval::load_cell(ctx_, e_, m_.basis);
        if (sides) treeval::load_cell_sides(ctx_, e_);
    }
    // Places the home point at node n in its live cell of highest region;
    // returns that region (0: the node is in no live cell).
    int at_node(int n) {
        const lvector& cells = m_.NODECELLS[n];
        int best = 0;
        for (int i = 1; i <= cells.count(); ++i) {
            int c = cells[i];
            if (!m_.cell_live(c) || m_.CELLREG[c] <= 0) continue;
            if (best == 0 || m_.CELLREG[c] > m_.CELLREG[best]) best = c;
        }
        if (best == 0) return 0;
        m_.load_cell(rec_, best);
        fem::load_cell(e_, rec_);
        int slot = 0;
        // Every node of the cell (a straight cell's record names only its vertices' geometry basis).
        for (int j = 1; j <= m_.nodes_per_cell; ++j)
            if (m_.NODIX(best, j) == n) slot = j;
        double b[4] = {};
        if (slot) meshbasis::node_natural(m_.basis, slot, b);
        fem::localize& q = home();
        q.set_element(&e_);
        q.set_natural(b);
        ctx_.point = &q;
        ctx_.cell = &e_;
        return m_.CELLREG[best];
    }
    fem::localize& home() { return static_cast<fem::localize&>(*home_); }
    fem::element& element() { return e_; }

private:
    compmesh& m_;
    evalcontext& ctx_;
    fem::element& e_;
    localize* home_;
    cell_record rec_;
};

bool selected(const compmesh& m, int c, int selection) {
    if (!m.cell_live(c)) return false;
    if (selection > 0) return m.CELLREG[c] == selection;
    if (selection < 0) return m.CELLMAT[c] == -selection;
    return true;
}

// A cell of the projection: selected, and of a region the fit system's mask admits (an empty mask admits all).
bool admitted(const pdedat& p, const compmesh& m, int c, int selection) {
    if (!selected(m, c, selection)) return false;
    const std::vector<std::uint8_t>& mask = p.fitres.mask;
    if (mask.empty()) return true;
    int g = m.CELLREG[c];
    return g >= 1 && std::size_t(g) <= mask.size() && mask[std::size_t(g - 1)];
}

// A worker's own fit context: the second context of its workspace, bound like the caller's.
evalcontext& worker_context(pdedat& p, const evalcontext& caller) {
    evalspace* w = &evalspaces::bound(p);
    evalcontext& ctx = w->contexts[1];
    integral_rules(p, ctx);
    ctx.solution = caller.solution;
    ctx.derivative = caller.derivative;
    ctx.time = caller.time;
    w->points[1].set_element(&w->elements[1]);
    ctx.point = &w->points[1];
    return ctx;
}

// One SAVE or LUMP pass: the record, its output and the caller's context.
struct node_job {
    pdedat* p;
    int k;
    dvector* out;
    const evalcontext* caller;
    bool lump;
};

void run_node_job(node_job& j, evalcontext& ctx, int lo, int hi) {
    pdedat& p = *j.p;
    cell_loader L(p, ctx);
    compmesh& m = *p.mesh;
    for (int i = lo; i <= hi; ++i) {
        if (j.lump) {
            if (!m.cell_live(i)) continue;
            tree* t = tree_for(p, j.k, m.CELLREG[i]);
            L.load(i, false);
            double area = L.element().volume;
            (*j.out)[i] = t && area > 0 ? treeval::cell_integral(ctx, t) / area : 0;
        } else {
            if (!m.node_live(i)) continue;
            int g = L.at_node(i);
            tree* t = g ? tree_for(p, j.k, g) : nullptr;
            (*j.out)[i] = t ? treeval::eval_root(ctx, t) : 0;
        }
    }
}

thread_local bool pool_job = false;

// Marks the thread as running a fit pool job while it lives.
struct pool_job_mark {
    bool saved = pool_job;
    pool_job_mark() { pool_job = true; }
    ~pool_job_mark() { pool_job = saved; }
    pool_job_mark(const pool_job_mark&) = delete;
    pool_job_mark& operator=(const pool_job_mark&) = delete;
};

void node_worker(void* arg, int lo, int hi, int) {
    pool_job_mark mark;
    node_job& j = *static_cast<node_job*>(arg);
    run_node_job(j, worker_context(*j.p, *j.caller), lo, hi);
}

void run_nodes(pdedat& p, int k, dvector& out, evalcontext& ctx, ServiceThreadVector* pool, bool lump) {
    int n = lump ? p.mesh->NCELLS : p.mesh->NODES;
    if (out.count() != n) out.create(n);
    node_job j{&p, k, &out, &ctx, lump};
    if (pool && pool->count() > 1) {
        pool->run(node_worker, &j, n, lump ? "dolumpthread" : "dosavethread");
    } else {
        run_node_job(j, ctx, 1, n);
    }
}

}  // namespace

bool in_pool_job() { return pool_job; }

void integral_rules(pdedat& p, evalcontext& ctx) {
    if (!p.mesh || p.dimension < 1 || p.dimension > 3) return;
    const int order = std::clamp(int(fem::basis_order[p.mesh->basis]), 1, 3);
    fem::integral_rules(ctx.volume_rule, ctx.side_rule, p.dimension, order);
}

void mass_matrix(pdedat& p, int selection, tree* weight, evalcontext& ctx, const lvector& fixed, bool side_terms,
                 const std::vector<std::uint8_t>* region_mask) {
    QV_TRACE("fitting::mass_matrix");
    compmesh& m = *p.mesh;
    fit_results& R = p.fitres;
    // The mask holds for the following projection too: a node takes part only through an admitted cell.
    R.mask.clear();
    if (region_mask)
        for (std::uint8_t b : *region_mask)
            if (b) {
                R.mask = *region_mask;
                break;
            }
    auto selected = [&](const compmesh& mesh, int c, int sel) { return admitted(p, mesh, c, sel); };
    const int k = m.nodes_per_cell;
    // The fit system's own numbering: the nodes of the selected cells, in node order.
    R.position.create(m.NODES);
    for (int c = 1; c <= m.NCELLS; ++c)
        if (selected(m, c, selection))
            for (int a = 1; a <= k; ++a) R.position[m.NODIX(c, a)] = 1;
    R.order.create(0, m.NODES);
    for (int n = 1; n <= m.NODES; ++n)
        if (R.position[n]) R.position[n] = R.order.append(n);
    const int rows = R.order.count();
    // The pattern: each row's nodes sharing a selected cell, ascending.
    std::vector<std::vector<int>> cols(std::size_t(rows + 1));
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!selected(m, c, selection)) continue;
        for (int a = 1; a <= k; ++a) {
            auto& row = cols[std::size_t(R.position[m.NODIX(c, a)])];
            for (int b = 1; b <= k; ++b) row.push_back(R.position[m.NODIX(c, b)]);
        }
    }
    SparseMx& A = p.matrix7;
    A.release();
    A.construct(rows, rows);
    for (int r = 1; r <= rows; ++r) {
        auto& row = cols[std::size_t(r)];
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
        ldvector& out = A.row(r);
        out.create(int(row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) out.key(int(i) + 1) = row[i];
    }
    A.zero();
    R.symmetric = 1;

    cell_loader L(p, ctx);
    const int dim = m.cell_dim;
    dmatrix block(k, k);
    lvector map(k);
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!selected(m, c, selection)) continue;
        L.load(c, false);
        for (int a = 1; a <= k; ++a) map[a] = R.position[m.NODIX(c, a)];
        block.fill(0);
        for (int q = 0; q < ctx.volume_count; ++q) {
            localize& pt = ctx.volume_points[std::size_t(q)];
            for (int a = 1; a <= k; ++a) {
                double wa = pt.volwt * pt.values[a];
                for (int b = 1; b <= k; ++b) block(a, b) += wa * pt.values[b];
            }
        }
        if (weight) {
            // Four times the squared cell mean of the weight scales the gradient term.
            double area = L.element().volume;
            double mean = area > 0 ? treeval::cell_integral(ctx, weight) / area : 0;
            double f = 4 * mean * mean;
            if (f != 0) {
                for (int q = 0; q < ctx.volume_count; ++q) {
                    localize& pt = ctx.volume_points[std::size_t(q)];
                    pt.eval_gradients();
                    for (int a = 1; a <= k; ++a)
                        for (int b = 1; b <= k; ++b) {
                            double g = 0;
                            for (int d = 0; d < dim; ++d) g += pt.grad[d][a] * pt.grad[d][b];
                            block(a, b) += f * pt.volwt * g;
                        }
                }
                bool boundary = false;
                for (int s = 1; s <= dim + 1; ++s) boundary = boundary || (m.BDID(c, s) > 0 && m.NABOR(c, s) == 0);
                if (side_terms && boundary) {
                    R.symmetric = 0;
                    treeval::load_cell_sides(ctx, L.element());
                    for (int s = 1; s <= dim + 1; ++s) {
                        if (m.BDID(c, s) <= 0 || m.NABOR(c, s) != 0) continue;
                        for (int q = 0; q < ctx.side_count; ++q) {
                            localize& pt = ctx.side_points[s][std::size_t(q)];
                            pt.eval_gradients();
                            for (int a = 1; a <= k; ++a)
                                for (int b = 1; b <= k; ++b) {
                                    double g = 0;
                                    for (int d = 0; d < dim; ++d) g += pt.grad[d][b] * pt.side_normal[d];
                                    block(a, b) -= f * pt.values[a] * g;
                                }
                        }
                    }
                }
            }
        }
        A.load_mapped_block(map, block);
        if ((c & 0xffff) == 0) p.tick();
    }
    for (int i = 1; i <= fixed.count(); ++i) {
        int n = fixed[i];
        int r = n >= 1 && n <= m.NODES ? R.position[n] : 0;
        if (r < 1) continue;
        A.zero_row(r);
        A.store(r, r, 1.0);
    }
}

void fit(pdedat& p, dvector& out, int selection, evalcontext& ctx, const treevector& trees, const lvector& fixed,
         const dvector& fixed_values, ServiceThreadVector* pool) {
    QV_TRACE("fitting::fit");
    compmesh& m = *p.mesh;
    fit_results& R = p.fitres;
    auto selected = [&](const compmesh& mesh, int c, int sel) { return admitted(p, mesh, c, sel); };
    const int rows = R.order.count(), k = m.nodes_per_cell;
    const int compartments = p.dimension == 3 && p.built_domain ? p.built_domain->regions.count : p.domain.regions.count;
    if (trees.count != 1 && trees.count != compartments) {
        tree* first = trees.count >= 1 ? trees[1] : nullptr;
        if (first) Thrower::node_error(first, "Incomplete Regional Tree List");
        Thrower::parse_error_noloc("Incomplete Regional Tree List");
    }
    dvector b(rows), x(rows), scales;
    {
        cell_loader L(p, ctx);
        // The Galerkin vector of the expression: its integral against each basis function.
        tree* node = trees::make_node(ops::integral);
        dvector v;
        try {
            for (int c = 1; c <= m.NCELLS; ++c) {
                if (!selected(m, c, selection)) continue;
                tree* t = trees.count == 1 ? trees[1] : trees.at(m.CELLREG[c]);
                if (!t) continue;
                L.load(c, false);
                node->operand(1) = t;
                node->position = t->position;
                treeval::cell_galerkin(ctx, v, node);
                node->operand(1) = nullptr;
                if (v.count() == k) {
                    for (int a = 1; a <= k; ++a) b[R.position[m.NODIX(c, a)]] += v[a];
                } else if (v.count() == 1) {
                    // A one-element array stands for a scalar spread over the basis.
                    for (int a = 1; a <= k; ++a) b[R.position[m.NODIX(c, a)]] += v[1];
                }
                if ((c & 0xffff) == 0) p.tick();
            }
        } catch (...) {
            node->operand(1) = nullptr;
            trees::destruct_tree(&node);
            throw;
        }
        trees::destruct_tree(&node);
    }
    // Fixed nodes: their rows are the identity; their known values leave the
    // other rows' columns for the right-hand side, so a symmetric system stays symmetric.
    SparseMx& A = p.matrix7;
    dvector known(rows);
    std::vector<std::uint8_t> is_fixed(std::size_t(rows + 1), 0);
    for (int i = 1; i <= fixed.count(); ++i) {
        int n = fixed[i];
        int r = n >= 1 && n <= m.NODES ? R.position[n] : 0;
        if (r < 1) continue;
        known[r] = i <= fixed_values.count() ? fixed_values[i] : 0;
        is_fixed[std::size_t(r)] = 1;
    }
    if (fixed.count() > 0)
        for (int r = 1; r <= rows; ++r) {
            if (is_fixed[std::size_t(r)]) {
                b[r] = known[r];
                continue;
            }
            ldvector& row = A.row(r);
            for (int j = 1; j <= row.count(); ++j) {
                int c = row.key(j);
                if (c < 1 || c > rows || !is_fixed[std::size_t(c)]) continue;
                b[r] -= row.value(j) * known[c];
                row.value(j) = 0;
            }
        }
    if (rows == 0) return;
    // Start from the stored values where there are any.
    for (int r = 1; r <= rows; ++r) {
        int n = R.order[r];
        x[r] = n <= out.count() ? out[n] : 0;
        if (!std::isfinite(x[r])) x[r] = 0;
    }
    sparsecg_control c;
    sparsecg::init(c);
    c.t1 = p.fit_tolerance;
    c.limit = p.fit_iterations;
    // The solve runs on the calling thread: the pooled reductions of the
    // iterative solver round differently for each worker count.
    (void)pool;
    c.pool = nullptr;
    dvectorpool vpool;
    c.vpool = &vpool;
    // The mass and gradient matrices are symmetric; only the boundary term of a smoothed fit is not.
    bool symmetric = R.symmetric;
    A.row_scales(scales, symmetric);
    c.d = &scales;
    c.method = symmetric ? cg_orthomin : cg_lanczos;
    c.preconditioner = pc_dinv;
    sparsecg::cg(c, A, x, b);
    if (out.count() < m.NODES) out.resize(m.NODES);
    for (int r = 1; r <= rows; ++r) out[R.order[r]] = is_fixed[std::size_t(r)] ? known[r] : x[r];
}

void do_save(pdedat& p, int k, dvector& out, evalcontext& ctx, ServiceThreadVector* pool) {
    QV_TRACE("fitting::do_save");
    run_nodes(p, k, out, ctx, pool, false);
}

void do_lump(pdedat& p, int k, dvector& out, evalcontext& ctx, ServiceThreadVector* pool) {
    QV_TRACE("fitting::do_lump");
    run_nodes(p, k, out, ctx, pool, true);
}

namespace {

// Cells per partial sum of a volume integral.
constexpr int volint_block = 4096;

// One volume integral by blocks of cells: the record (or, when trees is set,
// those trees: one for every region or one a region), the caller's context
// and the blocks' partial sums.
struct volint_job {
    pdedat* p;
    int k;
    const treevector* trees;
    const evalcontext* caller;
    std::vector<double>* partial;
};

// The partial sums of blocks lo..hi (1-based) in ctx.
void volint_blocks(volint_job& j, evalcontext& ctx, int lo, int hi, bool poll) {
    pdedat& p = *j.p;
    compmesh& m = *p.mesh;
    const fit_cover* cov = j.trees ? nullptr : cover_of(p, j.k);
    cell_loader L(p, ctx);
    for (int b = lo; b <= hi; ++b) {
        double sum = 0;
        const int last = std::min(m.NCELLS, b * volint_block);
        for (int c = (b - 1) * volint_block + 1; c <= last; ++c) {
            if (poll && (c & 0xff) == 0) p.test_interrupt();
            if (!m.cell_live(c)) continue;
            int g = m.CELLREG[c];
            tree* t = nullptr;
            if (j.trees) {
                t = j.trees->count == 1 ? j.trees->at(1) : j.trees->at(g);
            } else {
                if (!region_selected(cov, g)) continue;
                t = tree_for(p, j.k, g);
            }
            if (!t) continue;
            L.load(c, false);
            sum += treeval::cell_integral(ctx, t);
        }
        (*j.partial)[std::size_t(b)] = sum;
    }
}

void volint_worker(void* arg, int lo, int hi, int) {
    pool_job_mark mark;
    volint_job& j = *static_cast<volint_job*>(arg);
    volint_blocks(j, worker_context(*j.p, *j.caller), lo, hi, false);
}

// The integral by fixed blocks of cells, the blocks' sums added in order: the
// same bits on any pool (one block: the plain sum).
double volint_sum(pdedat& p, int k, const treevector* trees, evalcontext& ctx, ServiceThreadVector* pool,
                  const char* name) {
    const int blocks = (p.mesh->NCELLS + volint_block - 1) / volint_block;
    std::vector<double> partial(std::size_t(blocks) + 1, 0.0);
    volint_job j{&p, k, trees, &ctx, &partial};
    if (pool && pool->count() > 1 && blocks > 1 && !in_pool_job())
        pool->run(volint_worker, &j, blocks, name);
    else
        volint_blocks(j, ctx, 1, blocks, true);
    double sum = 0;
    for (int b = 1; b <= blocks; ++b) sum += partial[std::size_t(b)];
    return sum;
}

}  // namespace

double do_volint(pdedat& p, int k, evalcontext& ctx, ServiceThreadVector* pool) {
    QV_TRACE("fitting::do_volint");
    // The cells are summed in fixed blocks and the blocks' sums in order, so
    // the integral has the same bits on any pool (one block: the plain sum).
    return volint_sum(p, k, nullptr, ctx, pool, "dovolintthread");
}

namespace {

// The integral of fit k over the boundary sides of the mesh's cells whose
// ids the fit selects: sides of triangles in two dimensions (boundaries),
// faces of tetrahedra in three (faces).  A side met from two selected cells
// counts half from each, so a side inside the selected regions counts once;
// that holds across a split boundary as well, where the other cell is the
// jump partner (its number given negative): a path along a contact is as
// long as the path, and a flux across it is the mean of its two sides.
double side_sum(pdedat& p, int k, evalcontext& ctx, int dim) {
    compmesh& m = *p.mesh;
    const fit_cover* cov = cover_of(p, k);
    if (m.cell_dim != dim) return 0;
    const int sides = dim + 1;
    auto selected = [&](int b) {
        if (!cov) return true;
        const std::vector<std::uint8_t>& ids = dim == 2 ? cov->boundaries : cov->faces;
        return ids.empty() || (dim == 2 ? cov->boundary(b) : cov->face(b));
    };
    cell_loader L(p, ctx);
    double sum = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 0xff) == 0) p.test_interrupt();
        if (!m.cell_live(c)) continue;
        // Every live cell is looked at: the sides' own boundary ids decide, not
        // a cell flag that refinement would have to keep up with.
        int g = m.CELLREG[c];
        if (!region_selected(cov, g)) continue;
        tree* t = tree_for(p, k, g);
        if (!t) continue;
        bool loaded = false;
        for (int s = 1; s <= sides; ++s) {
            int b = m.BDID(c, s);
            if (b <= 0 || !selected(b)) continue;
            if (!loaded) {
                L.load(c, true);
                loaded = true;
            }
            double I = treeval::side_integral(ctx, t, s);
            int nb = m.NABOR(c, s);
            int q = nb < 0 ? -nb : nb;
            if (q > 0 && m.cell_live(q) && region_selected(cov, m.CELLREG[q])) I *= 0.5;
            sum += I;
        }
    }
    return sum;
}

}  // namespace

double do_bdryint(pdedat& p, int k, evalcontext& ctx) {
    QV_TRACE("fitting::do_bdryint");
    return side_sum(p, k, ctx, 2);
}

double do_surfint(pdedat& p, int k, evalcontext& ctx) {
    QV_TRACE("fitting::do_surfint");
    return side_sum(p, k, ctx, 3);
}

void find_minmax(pdedat& p, int k, evalcontext& ctx) {
    QV_TRACE("fitting::find_minmax");
    fit_results& R = p.fitres;
    const fit_request& f = request(p, k);
    if (f.op == ops::timemin || f.op == ops::timemax) {
        // A global quantity followed in time: evaluated without a cell.
        localize* saved = ctx.point;
        element* cell = ctx.cell;
        ctx.cell = nullptr;
        tree* t = tree_for(p, k, 0);
        if (!t) t = f.first;
        double v = treeval::eval_root(ctx, t);
        ctx.point = saved;
        ctx.cell = cell;
        if (f.op == ops::timemin ? v < R.scalars[k] : v > R.scalars[k]) {
            R.scalars[k] = v;
            R.times[k] = ctx.time;
        }
        return;
    }
    compmesh& m = *p.mesh;
    cell_loader L(p, ctx);
    double lo = 1e300, hi = -1e300;
    dpoint3 at_lo{}, at_hi{};
    for (int n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        int g = L.at_node(n);
        tree* t = g ? tree_for(p, k, g) : nullptr;
        if (!t) continue;
        double v = treeval::eval_root(ctx, t);
        // Strict comparisons: of equal values the first node is kept.
        if (v < lo) lo = v, at_lo = m.POS[n];
        if (v > hi) hi = v, at_hi = m.POS[n];
    }
    if (f.op == ops::globalmin) {
        R.scalars[k] = lo;
        R.points[std::size_t(k)] = at_lo;
    } else {
        R.scalars[k] = hi;
        R.points[std::size_t(k)] = at_hi;
    }
}

void time_integrals(pdedat& p, const nvector& list, double old_time, double new_time) {
    QV_TRACE("fitting::time_integrals");
    fit_results& R = p.fitres;
    if (R.count != int(p.fits.size())) prepare_fits(p);
    if (list.count() == 0) return;
    // The values are those of the new time: what reads them is stale (and recomputed only when it changed).
    invalidate_fits(p, 3);
    for (int i = 1; i <= list.count(); ++i) {
        int k = list[i];
        if (k < 1 || k > R.count || request(p, k).op != ops::timeint) continue;
        if (const analysis_fit* r = record_of(p, k)) {
            nvector deps;
            for (int j = 1; j <= r->depends.count(); ++j)
                if (r->depends[j] != k) deps.append(r->depends[j]);
            validate_fits(p, deps, new_time);
        }
        MutexLocker lock(&R.mutex, "fitting::time_integrals");
        evalspace* w = &evalspaces::bound(p);
        evalcontext& ctx = w->contexts[2];
        ctx.solution = &p.values;
        ctx.derivative = p.derivative;
        ctx.time = new_time;
        ctx.cell = nullptr;
        w->points[2].set_element(&w->elements[2]);
        ctx.point = &w->points[2];
        tree* t = tree_for(p, k, 0);
        if (!t) t = request(p, k).first;
        double v = treeval::eval_root(ctx, t);
        dpoint3& last = R.points[std::size_t(k)];
        R.scalars[k] += 0.5 * (v + last.x) * (new_time - old_time);
        last.x = v;
        last.y = new_time;
        ++R.serial[std::size_t(k)];
        R.set_valid(k, true);
    }
}

namespace {

// The solver thread's fit context (its workspace's third context) bound to
// the values and the time, with the integral rules and a point in a cell
// record of the mesh basis: what the projections and the whole-mesh
// integrals evaluate in.  The caller holds the fit results' lock.
evalcontext& solver_fit_context(pdedat& p, dvector2* values, double time) {
    evalspace* w = &evalspaces::bound(p);
    evalcontext& ctx = w->contexts[2];
    integral_rules(p, ctx);
    ctx.solution = values;
    ctx.derivative = p.derivative;
    ctx.time = time;
    fem::element& e = w->elements[2];
    if (e.basis != p.mesh->basis || !e.shape) e.setup(fem::basis_selector(p.mesh->basis));
    w->points[2].set_element(&e);
    ctx.point = &w->points[2];
    return ctx;
}

}  // namespace

void project(pdedat& p, int selection, double time, const treevector& trees, tree* weight, dvector& out) {
    QV_TRACE("fitting::project");
    fit_results& R = p.fitres;
    MutexLocker lock(&R.mutex, "fitting::project");
    evalcontext& ctx = solver_fit_context(p, p.solution ? p.solution : &p.values, time);
    lvector none;
    dvector none_values;
    mass_matrix(p, selection, weight, ctx, none, true);
    fit(p, out, selection, ctx, trees, none, none_values, nullptr);
    ++R.projections;
}

void smooth(pdedat& p, int variable, double length, const lvector& fixed, const std::vector<std::uint8_t>* regions,
            double time) {
    QV_TRACE("fitting::smooth");
    if (!p.mesh || variable < 1 || variable > p.values.count()) return;
    fit_results& R = p.fitres;
    MutexLocker lock(&R.mutex, "fitting::smooth");
    // The variable's values are read from a copy: the fit writes into them.
    dvector2 start;
    start.Create(p.values.count(), p.values.count());
    for (int v = 1; v <= p.values.count(); ++v) start[v].copy_serial(p.values[v]);
    evalcontext& ctx = solver_fit_context(p, &start, time);
    tree* value = trees::make_node(ops::varble, variable);
    tree* weight = trees::make_constant(length);
    treevector one;
    one.create(1, 1);
    one[1] = value;
    dvector fixed_values(fixed.count());
    dvector& out = p.values[variable];
    for (int i = 1; i <= fixed.count(); ++i) {
        int n = fixed[i];
        fixed_values[i] = n >= 1 && n <= out.count() ? out[n] : 0;
    }
    try {
        mass_matrix(p, 0, weight, ctx, fixed, false, regions);
        fit(p, out, 0, ctx, one, fixed, fixed_values, nullptr);
    } catch (...) {
        one[1] = nullptr;
        trees::destruct_tree(&value);
        trees::destruct_tree(&weight);
        R.mask.clear();
        throw;
    }
    one[1] = nullptr;
    trees::destruct_tree(&value);
    trees::destruct_tree(&weight);
    R.mask.clear();
    ctx.solution = p.solution ? p.solution : &p.values;
    ++R.projections;
}

void integral_galerkin(pdedat& p, int k, const treevector& trees, dvector& out) {
    QV_TRACE("fitting::integral_galerkin");
    compmesh& m = *p.mesh;
    const fit_cover* cov = cover_of(p, k);
    const bool boundary = k >= 1 && std::size_t(k) <= p.fits.size() && request(p, k).op == ops::bdryint;
    evalspace* w = &evalspaces::bound(p);
    evalcontext& ctx = w->contexts[2];
    integral_rules(p, ctx);
    ctx.solution = p.solution ? p.solution : &p.values;
    ctx.derivative = p.derivative;
    ctx.time = p.time;
    fem::element& e = w->elements[2];
    if (e.basis != m.basis || !e.shape) e.setup(fem::basis_selector(m.basis));
    w->points[2].set_element(&e);
    ctx.point = &w->points[2];
    out.create(m.NODES);
    cell_loader L(p, ctx);
    tree* node = trees::make_node(ops::integral);
    tree* side = trees::make_node(ops::bintegral);
    dvector v;
    try {
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            int g = m.CELLREG[c];
            if (!region_selected(cov, g)) continue;
            tree* t = trees.count == 1 ? trees[1] : trees.at(g);
            if (!t) continue;
            if (!boundary) {
                L.load(c, false);
                node->operand(1) = t;
                treeval::cell_galerkin(ctx, v, node);
                node->operand(1) = nullptr;
                for (int a = 1; a <= v.count() && a <= m.nodes_per_cell; ++a) out[m.NODIX(c, a)] += v[a];
                continue;
            }
            if (m.cell_dim != 2) continue;
            bool loaded = false;
            for (int s = 1; s <= 3; ++s) {
                int b = m.BDID(c, s);
                if (b <= 0 || (cov && !cov->boundaries.empty() && !cov->boundary(b))) continue;
                if (!loaded) L.load(c, true), loaded = true;
                side->operand(1) = t;
                treeval::side_galerkin(ctx, v, side, s);
                side->operand(1) = nullptr;
                // As in the integral itself: a side met from two selected cells
                // (a jump partner, given negative, included) counts half from each.
                int nb = m.NABOR(c, s);
                int q = nb < 0 ? -nb : nb;
                double half = q > 0 && m.cell_live(q) && region_selected(cov, m.CELLREG[q]) ? 0.5 : 1.0;
                for (int a = 1; a <= v.count() && a <= m.nodes_per_cell; ++a) out[m.NODIX(c, a)] += half * v[a];
            }
        }
    } catch (...) {
        node->operand(1) = side->operand(1) = nullptr;
        trees::destruct_tree(&node);
        trees::destruct_tree(&side);
        throw;
    }
    trees::destruct_tree(&node);
    trees::destruct_tree(&side);
}

void advance_time_fits(pdedat& p, double old_time, double new_time) {
    QV_TRACE("fitting::advance_time_fits");
    time_integrals(p, p.time_integral_fits, old_time, new_time);
    if (p.time_integral_fits.count() == 0) invalidate_fits(p, 3);
    nvector extrema;
    for (int k = 1; k <= int(p.fits.size()); ++k) {
        int op = request(p, k).op;
        if (op == ops::timemin || op == ops::timemax) extrema.append(k);
    }
    fit_results& R = p.fitres;
    R.advancing = 1;
    try {
        validate_fits(p, extrema, new_time);
    } catch (...) {
        R.advancing = 0;
        throw;
    }
    R.advancing = 0;
}

bool has_bpos(pdedat& p, int k) {
    if (k < 1 || std::size_t(k) > p.fits.size()) return false;
    int op = request(p, k).op;
    return op == ops::bxposop || op == ops::byposop || op == ops::bzposop;
}

namespace {

// The position along the axis of record k's selected faces of tetrahedra at the point's other two coordinates.
double face_position(pdedat& p, int k, int axis, const double at[3]) {
    compmesh& m = *p.mesh;
    const fit_cover* cov = cover_of(p, k);
    const int u = axis == 1 ? 1 : 0, v = axis == 3 ? 1 : 2, w = axis - 1;  // the other two coordinates and the axis
    for (int c = 1; c <= m.NCELLS; ++c) {
        if ((c & 0xff) == 0) p.test_interrupt();
        if (!m.cell_live(c) || !region_selected(cov, m.CELLREG[c])) continue;
        for (int s = 1; s <= 4; ++s) {
            int b = m.BDID(c, s);
            if (b <= 0 || (cov && !cov->faces.empty() && !cov->face(b))) continue;
            const dpoint3* corner[3];
            for (int i = 0; i < 3; ++i) corner[i] = &m.POS[m.NODIX(c, meshbasis::tet_faces[s - 1][i])];
            auto coord = [](const dpoint3& q, int i) { return i == 0 ? q.x : i == 1 ? q.y : q.z; };
            double ax = coord(*corner[0], u), ay = coord(*corner[0], v);
            double bx = coord(*corner[1], u) - ax, by = coord(*corner[1], v) - ay;
            double cx = coord(*corner[2], u) - ax, cy = coord(*corner[2], v) - ay;
            double det = bx * cy - by * cx;
            if (det == 0) continue;  // a face seen edge-on
            double px = at[u] - ax, py = at[v] - ay;
            double l2 = (px * cy - py * cx) / det, l3 = (bx * py - by * px) / det, l1 = 1 - l2 - l3;
            const double tol = 0.001;
            if (l1 < -tol || l2 < -tol || l3 < -tol) continue;
            return l1 * coord(*corner[0], w) + l2 * coord(*corner[1], w) + l3 * coord(*corner[2], w);
        }
    }
    return 0;
}

}  // namespace

double find_bpos(pdedat& p, int k, int axis, double x, double y, double z) {
    if (!has_bpos(p, k) || !p.mesh) return 0;
    compmesh& m = *p.mesh;
    // A position given in the call (XBOUNDARY(name, y)) is the record's point; else the caller's point.
    const tree* given = request(p, k).first;
    if (given && given->op == ops::pointval) {
        evalspace* w = &evalspaces::bound(p);
        evalcontext& ctx = w->contexts[2];
        // The context may be in use further up this thread's stack: its point and cell are put back.
        localize* point = ctx.point;
        element* cell = ctx.cell;
        ctx.cell = nullptr;
        ctx.point = nullptr;
        double c[3] = {0, 0, 0};
        for (int i = 1; i <= 3 && i <= given->arity; ++i) c[i - 1] = treeval::eval_scalar(ctx, given->operand(i));
        ctx.point = point;
        ctx.cell = cell;
        x = c[0], y = c[1], z = c[2];
    }
    if (m.cell_dim == 3) {
        const double at[3] = {x, y, z};
        return face_position(p, k, axis, at);
    }
    if (m.cell_dim != 2) return 0;
    const fit_cover* cov = cover_of(p, k);
    static const int ends[4][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}};  // side s lies opposite vertex s
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c) || !region_selected(cov, m.CELLREG[c])) continue;
        for (int s = 1; s <= 3; ++s) {
            int b = m.BDID(c, s);
            if (b <= 0 || (cov && !cov->boundaries.empty() && !cov->boundary(b))) continue;
            const dpoint3& A = m.POS[m.NODIX(c, ends[s][0])];
            const dpoint3& B = m.POS[m.NODIX(c, ends[s][1])];
            if (axis == 1) {
                if (y < std::min(A.y, B.y) || y > std::max(A.y, B.y)) continue;
                if (A.y == B.y) return A.x;
                return A.x + (B.x - A.x) * (y - A.y) / (B.y - A.y);
            }
            if (axis == 2) {
                if (x < std::min(A.x, B.x) || x > std::max(A.x, B.x)) continue;
                if (A.x == B.x) return A.y;
                return A.y + (B.y - A.y) * (x - A.x) / (B.x - A.x);
            }
        }
    }
    return 0;
}

double integrate_trees(pdedat& p, const treevector& trees, double time) {
    QV_TRACE("fitting::integrate_trees");
    if (!p.mesh || trees.count < 1) return 0;
    fit_results& R = p.fitres;
    MutexLocker lock(&R.mutex, "fitting::integrate_trees");
    evalcontext& ctx = solver_fit_context(p, p.solution ? p.solution : &p.values, time);
    ServiceThreadVector* pool = p.worker_pool();
    if (pool && pool->count() > 1 && !in_pool_job()) p.test_interrupt();
    return volint_sum(p, 0, &trees, ctx, pool, "fitting::integrate_trees");
}

}  // namespace fitting
