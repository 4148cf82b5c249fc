// Node relaxation by optimisation (see relaxer.h).
#include "mesh/improve/relaxer.h"

#include <algorithm>
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/servicethread.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/safemove.h"

relaxer::relaxer(double a) : ratio(a) {
    double t = 1;
    // t <- t + f(t)/g(t) with f(t) = e^(2t)/A - 2t e^t + 1 and
    // g(t) = 2e^t(1 - t) - (1 + t), from t = 1, until a step is at most 0.001.
    for (int i = 0; i < 100; ++i) {
        const double e = std::exp(t);
        const double f = e * e / a - 2 * t * e + 1;
        const double g = 2 * e * (1 - t) - (1 + t);
        if (g == 0 || !std::isfinite(f / g)) break;
        const double step = f / g;
        t += step;
        if (std::fabs(step) <= 0.001) break;
    }
    barrier = t;
    weight = 0.5 * t * std::exp(-t);
    minimum = std::exp(-t) + weight;
}

namespace {

// The live cells round node n appended to out (with the node's slot in each when slots is given);
// nothing is appended when a cell's row does not hold the node.
void collect_cells(const compmesh& m, int n, std::vector<int>& out, std::vector<std::uint8_t>* slots) {
    const size_t start = out.size();
    const lvector& cells = m.NODECELLS[n];
    const int count = cells.count();
    for (int i = 1; i <= count; ++i) {
        const int c = cells[i];
        if (!m.cell_live(c)) continue;
        const int j = m.vertex_index(c, n);
        if (j < 1 || j > m.cell_dim + 1) {
            out.resize(start);
            if (slots) slots->resize(start);
            return;
        }
        out.push_back(c);
        if (slots) slots->push_back(std::uint8_t(j));
    }
}

}  // namespace

void relaxer::collect(int n, std::vector<int>& out) const { collect_cells(*mesh, n, out, nullptr); }

void relaxer::collect(int n, std::vector<int>& out, std::vector<std::uint8_t>& slots) const {
    collect_cells(*mesh, n, out, &slots);
}

bool relaxer::gather(int n, const dvector& h, double& mean_height) {
    compmesh& m = *mesh;
    kept_valid_ = false;
    normals_.clear();
    offsets_.clear();
    heights_.clear();
    rises_.clear();
    ring_.clear();
    sides_.clear();
    const int* cells = nullptr;
    const int* faces = nullptr;
    const std::uint8_t* slots = nullptr;
    int count;
    const relaxer& laid = table_owner_ ? *table_owner_ : *this;
    if (n >= 1 && size_t(n) + 1 < laid.first_.size()) {
        count = laid.first_[n + 1] - laid.first_[n];
        if (!laid.faces_.empty()) {
            faces = laid.faces_.data() + 3 * size_t(laid.first_[n]);
        } else {
            cells = laid.table_.data() + laid.first_[n];
            if (laid.slot_.size() == laid.table_.size()) slots = laid.slot_.data() + laid.first_[n];
        }
    } else {
        own_.clear();
        collect(n, own_);
        cells = own_.data();
        count = int(own_.size());
    }
    if (count == 0) return false;
    const bool three = m.cell_dim == 3;
    for (int i = 0; i < count; ++i) {
        if (faces) {  // a tetrahedron's face laid out beforehand (its cell is not read again)
            sides_.push_back(side{0, faces[3 * i], faces[3 * i + 1], faces[3 * i + 2]});
            continue;
        }
        const int c = cells[i];
        const int j = slots ? int(slots[i]) : m.vertex_index(c, n);
        side e{c, 0, 0, 0};
        if (three) {
            const std::uint8_t* f = meshbasis::tet_faces[j - 1];
            e.a = m.NODIX(c, f[0]);
            e.b = m.NODIX(c, f[1]);
            e.s = m.NODIX(c, f[2]);
        } else {
            e.a = m.NODIX(c, j % 3 + 1);
            e.b = m.NODIX(c, (j + 1) % 3 + 1);
        }
        sides_.push_back(e);
    }
    const int nodes = h.count();
    auto spacing = [&](int k) { return k >= 1 && k <= nodes ? h[k] : 0.0; };
    auto enring = [&](int k) {
        if (std::find(ring_.begin(), ring_.end(), k) == ring_.end()) ring_.push_back(k);
    };
    double sum = 0;
    for (const side& e : sides_) {
        const int a = e.a, b = e.b, s = e.s;
        dpoint3 N;
        double hk;
        if (three) {
            N = cross(m.POS[b] - m.POS[a], m.POS[s] - m.POS[a]);
            hk = std::sqrt(spacing(n) * (spacing(a) + spacing(b) + spacing(s)) / 3);
        } else {
            const dpoint3 d = m.POS[b] - m.POS[a];
            N = dpoint3{-d.y, d.x, 0};
            hk = (spacing(n) + spacing(a) + spacing(b)) / 3;
        }
        const double len = norm(N);
        // A zero normal or a height that is not a positive number ends the node.
        if (!(len > 0) || !std::isfinite(len) || !(hk > 0) || !std::isfinite(hk)) return false;
        N = (1 / len) * N;
        normals_.push_back(N);
        offsets_.push_back(dot(N, m.POS[a]));
        if (three) rises_.push_back(dot(N, m.POS[n]) - offsets_.back());
        heights_.push_back(hk);
        enring(a);
        enring(b);
        if (three) enring(s);
        sum += hk;
    }
    mean_height = sum / double(heights_.size());
    // The height limit: no target above the spread of the ring across the side.
    if (three) {
        // The squared distances of the ring from each face plane, from the
        // ring's moments about the node (the face's own nodes lie on it and
        // count nothing).
        const dpoint3 o = m.POS[n];
        dpoint3 S{};
        double xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0;
        for (int q : ring_) {
            const dpoint3 d = m.POS[q] - o;
            S = S + d;
            xx += d.x * d.x, yy += d.y * d.y, zz += d.z * d.z;
            xy += d.x * d.y, xz += d.x * d.z, yz += d.y * d.z;
        }
        const double nring = double(ring_.size());
        for (size_t k = 0; k < heights_.size(); ++k) {
            const side& e = sides_[k];
            const dpoint3& N = normals_[k];
            const double c = offsets_[k] - dot(N, o);
            double s2 = N.x * (xx * N.x + xy * N.y + xz * N.z) + N.y * (xy * N.x + yy * N.y + yz * N.z) +
                        N.z * (xz * N.x + yz * N.y + zz * N.z) - 2 * c * dot(N, S) + nring * c * c;
            for (int q : {e.a, e.b, e.s}) {
                const double dq = dot(N, m.POS[q] - o) - c;
                s2 -= dq * dq;
            }
            if (nring > 3 && s2 > 0) heights_[k] = std::min(heights_[k], std::sqrt(s2 / (nring - 3)));
        }
        return true;
    }
    for (size_t k = 0; k < heights_.size(); ++k) {
        const side& e = sides_[k];
        double s2 = 0;
        int number = 0;
        for (int q : ring_) {
            if (q == e.a || q == e.b || (three && q == e.s)) continue;
            const double dq = dot(normals_[k], m.POS[q]) - offsets_[k];
            s2 += dq * dq;
            ++number;
        }
        if (number > 0) {
            const double lim = three ? std::sqrt(s2 / number) : std::sqrt(0.5 * s2 / number);
            if (lim > 0) heights_[k] = std::min(heights_[k], lim);
        }
    }
    return true;
}

bool relaxer::keeps_cells(int n, const dpoint3& p) const {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    // A tetrahedron's volume goes as the node's distance from the opposite
    // face: the planes of the gather give each cell's share at once.
    if (rises_.size() == sides_.size() && mesh->cell_dim == 3) {
        for (size_t k = 0; k < rises_.size(); ++k) {
            const double was = rises_[k], now = dot(normals_[k], p) - offsets_[k];
            if (was > 0 ? now <= safemove::keep_fraction * was : now < was) return false;
        }
        return true;
    }
    for (const side& e : sides_)
        if (!safemove::keeps_cell(*mesh, e.cell, n, p)) return false;
    return true;
}

double relaxer::energy(const dpoint3& x, dpoint3* grad, double* hess) const {
    const double t = barrier, c = weight;
    double e = 0;
    if (grad) *grad = dpoint3{};
    if (hess) std::fill(hess, hess + 9, 0.0);
    // A trial point keeps its terms; the Newton step that takes it asks for
    // the derivatives at the same point and reads them back (the same numbers).
    const bool reuse = grad && kept_valid_ && x.x == kept_at_.x && x.y == kept_at_.y && x.z == kept_at_.z;
    const bool keep = !grad;
    if (keep) {
        kept_r_.resize(heights_.size());
        kept_e_.resize(heights_.size());
        kept_at_ = x;
    }
    kept_valid_ = false;
    for (size_t k = 0; k < heights_.size(); ++k) {
        const dpoint3& N = normals_[k];
        const double hk = heights_[k];
        double r, E;
        if (reuse) {
            r = kept_r_[k];
            E = kept_e_[k];
        } else {
            r = (dot(N, x) - offsets_[k]) / hk;
            E = std::exp(-t * r);
        }
        if (keep) {
            kept_r_[k] = r;
            kept_e_[k] = E;
        }
        e += c * r * r + E;
        if (grad) *grad = *grad + ((2 * c * r - t * E) / hk) * N;
        if (hess) {
            const double S = (2 * c + t * t * E) / (hk * hk);
            const double v[3] = {N.x, N.y, N.z};
            // A plane node's step reads the x-y block alone.
            for (int i = 0; i < hess_dim_; ++i)
                for (int j = 0; j < hess_dim_; ++j) hess[3 * i + j] += S * v[i] * v[j];
        }
    }
    kept_valid_ = keep;
    return e;
}

namespace {

// Solves the 2 x 2 (x and y) or 3 x 3 system H s = -g by Cramer's rule;
// false when it is singular or not finite.
bool newton_step(const double* H, const dpoint3& g, bool plane, dpoint3& s) {
    if (plane) {
        const double det = H[0] * H[4] - H[1] * H[3];
        if (det == 0 || !std::isfinite(det)) return false;
        s = dpoint3{(-g.x * H[4] + g.y * H[1]) / det, (-g.y * H[0] + g.x * H[3]) / det, 0};
    } else {
        const double a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], p = H[6], q = H[7], r = H[8];
        const double det = a * (e * r - f * q) - b * (d * r - f * p) + c * (d * q - e * p);
        if (det == 0 || !std::isfinite(det)) return false;
        const double x = -g.x, y = -g.y, z = -g.z;
        s.x = (x * (e * r - f * q) - b * (y * r - f * z) + c * (y * q - e * z)) / det;
        s.y = (a * (y * r - f * z) - x * (d * r - f * p) + c * (d * z - y * p)) / det;
        s.z = (a * (e * z - y * q) - b * (d * z - y * p) + x * (d * q - e * p)) / det;
    }
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z);
}

}  // namespace

bool relaxer::minimise(int n, double mean_height, bool plane) {
    compmesh& m = *mesh;
    const dpoint3 start = m.POS[n];
    dpoint3 x = start;
    hess_dim_ = plane ? 2 : 3;
    double H[9];
    dpoint3 g;
    double e = energy(x, &g, H);
    if (!std::isfinite(e)) return false;
    iterations = 0;
    while (iterations < max_newton) {
        ++iterations;
        dpoint3 s;
        if (!newton_step(H, g, plane, s)) break;
        // Damped: the step is halved until the energy does not rise and no cell turns over.
        bool taken = false;
        double length = 0;
        for (int half = 0; half < 12 && !taken; ++half, s = 0.5 * s) {
            const dpoint3 y = x + s;
            const double ey = energy(y, nullptr, nullptr);
            if (!std::isfinite(ey) || ey > e) continue;
            if (!keeps_cells(n, y)) continue;
            x = y;
            e = ey;
            length = norm(s);
            taken = true;
        }
        if (!taken) break;
        m.POS[n] = x;
        if (length <= 0.001 * mean_height) break;
        e = energy(x, &g, H);
    }
    m.POS[n] = x;
    return !(x.x == start.x && x.y == start.y && x.z == start.z);
}

bool relaxer::meshmin2(int n, const dvector& spacing) {
    double mean = 0;
    if (!gather(n, spacing, mean)) return false;
    return minimise(n, mean, true);
}

bool relaxer::meshmin3(int n, const dvector& spacing) {
    double mean = 0;
    if (!gather(n, spacing, mean)) return false;
    return minimise(n, mean, false);
}

double relaxer::node_energy(int n, const dvector& spacing) {
    double mean = 0;
    if (!gather(n, spacing, mean)) return 0;
    return energy(mesh->POS[n], nullptr, nullptr);
}

int relaxer::relax(compmesh& m, double tolerance, int filter, const dvector& spacing) {
    QV_TRACE("relaxer::relax");
    mesh = &m;
    m.forget_node_grid();
    const bool three = m.cell_dim == 3;
    sweeps = 0;
    rms = 0;
    // The nodes that move, and their sides laid out once in node order.
    auto movable = [&](int n) {
        if (!m.node_live(n) || m.NODEKIND[n] != 0) return false;
        if (filter != 0 && m.KINDEX[n] != filter) return false;
        const double hn = n <= spacing.count() ? spacing[n] : 0;
        return hn > 0;
    };
    // Sized from the list lengths first: a table grown by doubling would set
    // the peak memory of the whole mesh pipeline.  A large plane mesh counts
    // each node's cells and then lays them out on the pool.
    ServiceThreadVector* pool = m.check_workers();
    first_.assign(size_t(m.NODES) + 2, 0);
    table_.clear();
    slot_.clear();
    if (!three && pool && pool->count() > 1 && m.NODES >= coloured_nodes) {
        struct layout {
            relaxer* r;
            const decltype(movable)* moves;
            bool fill;
        } job{this, &movable, false};
        auto pass = [](void* a, int lo, int hi, int w) {
            layout& q = *static_cast<layout*>(a);
            relaxer& r = *q.r;
            std::vector<int>& out = r.crew_scratch_[size_t(w)];
            for (int n = lo; n <= hi; ++n) {
                if (!(*q.moves)(n)) continue;
                out.clear();
                r.collect(n, out);
                if (!q.fill) {
                    r.first_[size_t(n) + 1] = int(out.size());
                } else {
                    std::copy(out.begin(), out.end(), r.table_.begin() + r.first_[size_t(n)]);
                }
            }
        };
        crew_scratch_.assign(size_t(pool->count()) + 1, {});
        pool->run(pass, &job, m.NODES, "relaxer::layout");
        for (int n = 1; n <= m.NODES; ++n) first_[size_t(n) + 1] += first_[size_t(n)];
        table_.assign(size_t(first_[size_t(m.NODES) + 1]), 0);
        job.fill = true;
        pool->run(pass, &job, m.NODES, "relaxer::layout");
        crew_scratch_.clear();
        crew_scratch_.shrink_to_fit();
    } else {
        size_t entries = 0;
        for (int n = 1; n <= m.NODES; ++n)
            if (movable(n)) entries += size_t(m.NODECELLS[n].count());
        table_.reserve(entries);
        slot_.reserve(entries);
        for (int n = 1; n <= m.NODES; ++n) {
            first_[n] = int(table_.size());
            if (movable(n)) collect(n, table_, slot_);
        }
        first_[m.NODES + 1] = int(table_.size());
    }
    struct forget {
        relaxer& r;
        ~forget() {
            r.first_.clear();
            r.first_.shrink_to_fit();
            r.table_.clear();
            r.table_.shrink_to_fit();
            r.slot_.clear();
            r.slot_.shrink_to_fit();
        }
    } forget_table{*this};
    if (!three) {
        int moving = 0;
        for (int n = 1; n <= m.NODES; ++n) moving += first_[n + 1] > first_[n];
        if (moving >= coloured_nodes) return coloured_sweeps(tolerance, spacing, m.check_workers());
    }
    for (int sweep = 1; sweep <= 20; ++sweep) {
        double sum = 0;
        int count = 0;
        for (int n = 1; n <= m.NODES; ++n) {
            if (!movable(n)) continue;
            const double hn = spacing[n];
            const dpoint3 old = m.POS[n];
            if (three) meshmin3(n, spacing);
            else meshmin2(n, spacing);
            const dpoint3 d = m.POS[n] - old;
            sum += dot(d, d) / (hn * hn);
            ++count;
        }
        rms = sum > 0 ? std::sqrt(sum / count) : 0;
        sweeps = sweep;
        m.test_interrupt();
        if (rms <= tolerance) break;
    }
    return sweeps;
}

int relaxer::coloured_sweeps(double tolerance, const dvector& spacing, ServiceThreadVector* pool) {
    compmesh& m = *mesh;
    const int nodes = m.NODES;
    // Greedy colours in node order: each moving node takes the least colour
    // none of its lower-numbered moving neighbours has (a node whose cells
    // could not be laid out has no table entry and does not move).
    std::vector<int> colour(size_t(nodes) + 1, 0);
    std::vector<int> used, per_colour(1, 0);
    for (int n = 1; n <= nodes; ++n) {
        if (first_[n + 1] == first_[n]) continue;
        used.clear();
        for (int i = first_[n]; i < first_[n + 1]; ++i) {
            const int c = table_[size_t(i)];
            for (int k = 1; k <= 3; ++k) {
                const int v = m.NODIX(c, k);
                if (v != n && colour[size_t(v)] > 0) used.push_back(colour[size_t(v)]);
            }
        }
        std::sort(used.begin(), used.end());
        int pick = 1;
        for (int u : used) {
            if (u == pick) ++pick;
            else if (u > pick) break;
        }
        colour[size_t(n)] = pick;
        if (size_t(pick) >= per_colour.size()) per_colour.resize(size_t(pick) + 1, 0);
        ++per_colour[size_t(pick)];
    }
    // The moving nodes colour after colour, each colour in node order:
    // colour k holds order[start[k]] .. order[start[k + 1] - 1].
    std::vector<int> start(per_colour.size() + 1, 0);
    for (size_t k = 1; k < per_colour.size(); ++k) start[k + 1] = start[k] + per_colour[k];
    std::vector<int> order(size_t(start.back()), 0);
    {
        std::vector<int> put(start);
        for (int n = 1; n <= nodes; ++n)
            if (colour[size_t(n)] > 0) order[size_t(put[size_t(colour[size_t(n)])]++)] = n;
    }
    colour.clear();
    colour.shrink_to_fit();
    // One relaxer per worker with its own work vectors, all reading this table.
    const int workers = pool ? pool->count() : 1;
    std::vector<relaxer> crew(size_t(workers) + 1, relaxer(ratio));
    for (relaxer& r : crew) {
        r.mesh = &m;
        r.max_newton = max_newton;
        r.table_owner_ = this;
    }
    // Each node's squared step over its spacing, summed in colour order after the sweep.
    std::vector<double> moved(order.size(), 0.0);
    struct colour_pass {
        std::vector<relaxer>* crew;
        const std::vector<int>* order;
        std::vector<double>* moved;
        const dvector* spacing;
        int base;
    } pass{&crew, &order, &moved, &spacing, 0};
    auto job = [](void* a, int lo, int hi, int w) {
        colour_pass& q = *static_cast<colour_pass*>(a);
        relaxer& r = (*q.crew)[size_t(w)];
        compmesh& mm = *r.mesh;
        for (int i = lo; i <= hi; ++i) {
            const size_t at = size_t(q.base + i - 1);
            const int n = (*q.order)[at];
            const dpoint3 old = mm.POS[n];
            r.meshmin2(n, *q.spacing);
            const dpoint3 d = mm.POS[n] - old;
            const double hn = (*q.spacing)[n];
            (*q.moved)[at] = dot(d, d) / (hn * hn);
        }
    };
    for (int sweep = 1; sweep <= 20; ++sweep) {
        for (size_t k = 1; k + 1 < start.size(); ++k) {
            const int count = start[k + 1] - start[k];
            if (count == 0) continue;
            pass.base = start[k];
            if (pool && pool->count() > 1 && count >= ServiceThreadVector::min_pass_size / 4)
                pool->run(job, &pass, count, "relaxer::relax");
            else
                job(&pass, 1, count, 1);
        }
        double sum = 0;
        for (double d : moved) sum += d;
        rms = sum > 0 ? std::sqrt(sum / double(moved.size())) : 0;
        sweeps = sweep;
        m.test_interrupt();
        if (rms <= tolerance) break;
    }
    iterations = crew[1].iterations;
    return sweeps;
}

int relaxer::relax2(compmesh& m, double tolerance, int filter, const dvector& spacing) {
    relaxer r(4.0);
    return r.relax(m, tolerance, filter, spacing);
}

int relaxer::relax3(compmesh& m, double tolerance, int filter) { return relax3_from(m, tolerance, filter, nullptr); }
