// The two-dimensional mesh pipeline: the front or table mesh, boundary ids,
// midside nodes, periodic links and the grid builder of a plane run.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/front2d/nodefront2finish.h"
#include "mesh/model/impmesh.h"

namespace {

int material_of(const domain& d, int r) {
    if (r >= 1 && r <= d.materials.count()) return d.materials[r];
    if (r >= 1 && r <= d.regions.count) return d.regions[r].material;
    return 0;
}

// Cuts a polygon (positions in the plan, counter-clockwise) into triangles
// by ears, the best shaped first; an ear must turn left and hold no other
// vertex of the polygon.  Points on a straight run (a crossing on a side)
// are never a corner of a flat triangle.  Appends index triples to out.
void cut_ears(const std::vector<dpoint>& p, std::vector<std::array<int, 3>>& out) {
    std::vector<int> ring(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) ring[i] = int(i);
    double scale = 0;
    for (const dpoint& q : p) scale = std::max({scale, std::fabs(q.x - p[0].x), std::fabs(q.y - p[0].y)});
    const double flat = 1e-9 * scale * scale;
    auto turn = [&](int a, int b, int c) {
        return (p[size_t(b)].x - p[size_t(a)].x) * (p[size_t(c)].y - p[size_t(a)].y) -
               (p[size_t(b)].y - p[size_t(a)].y) * (p[size_t(c)].x - p[size_t(a)].x);
    };
    // Each cut removes one vertex, so the loop ends within the ring's size.
    while (ring.size() >= 3) {
        const std::size_t n = ring.size();
        int best = -1;
        double best_q = -1;
        for (std::size_t i = 0; i < n; ++i) {
            const int a = ring[(i + n - 1) % n], b = ring[i], c = ring[(i + 1) % n];
            const double area2 = turn(a, b, c);
            if (!(area2 > flat)) continue;
            bool empty = true;
            for (std::size_t k = 0; k < n && empty; ++k) {
                const int q = ring[k];
                if (q == a || q == b || q == c) continue;
                empty = !(turn(a, b, q) >= -flat && turn(b, c, q) >= -flat && turn(c, a, q) >= -flat);
            }
            if (!empty) continue;
            auto d2 = [&](int u, int v) {
                const double dx = p[size_t(u)].x - p[size_t(v)].x, dy = p[size_t(u)].y - p[size_t(v)].y;
                return dx * dx + dy * dy;
            };
            const double q = area2 / (d2(a, b) + d2(b, c) + d2(c, a));
            if (q > best_q) best_q = q, best = int(i);
        }
        if (best < 0) return;  // nothing left but flat runs
        const std::size_t i = std::size_t(best);
        out.push_back({ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n]});
        ring.erase(ring.begin() + std::ptrdiff_t(i));
    }
}

}  // namespace

drawing* mesh_front_host::debug_drawing() { return m_.pde ? m_.pde->debug_drawing() : nullptr; }

bool mesh_front_host::debug_grid() const { return m_.pde && m_.pde->debug_grid(); }

void mesh_front_host::progress_start(const char* title, int total) {
    if (m_.pde) m_.pde->progress_start(title, total);
}

void mesh_front_host::progress_update(int count) {
    if (m_.pde) m_.pde->progress_update(count);
}

void mesh_front_host::report_counts(int nodes, int cells) {
    if (m_.pde) m_.pde->report_counts(nodes, cells);
}

void mesh_front_host::pause_quit(const char* message) {
    if (m_.pde) m_.pde->pause_quit(message);
    else front_host::pause_quit(message);
}

void mesh_front_host::test_interrupt() { m_.test_interrupt(); }

bool mesh_front_host::spacing_unset(int region, const nvector*) const {
    if (!m_.dom) return true;
    const domain& d = *m_.dom;
    const bool own = region >= 1 && region <= d.regions.count && d.regions[region].spaces.count() > 0;
    return d.globalspace == 0 && !own;
}

double mesh_front_host::user_spacing(int region, const nvector* exprs, const dpoint3& p, double start) {
    // Without a domain-wide or region spacing expression there is nothing to
    // evaluate: the front asks this at every step of its spacing integrals.
    if (spacing_unset(region, exprs)) return start;
    return std::min(start, m_.dom->user_feature(dpoint{p.x, p.y}, region, 0));
}

void compmesh2::infer_bdid2(compmesh& m, int c) {
    m.CELLFLAGS[c] &= std::uint16_t(~cell_bc_side);
    for (int k = 1; k <= 3; ++k) m.BDID(c, k) = 0;
    int boundary = 0;
    for (int k = 1; k <= 3; ++k) boundary += m.NODEKIND[m.NODIX(c, k)] != 0;
    if (boundary >= 2) {
        m.BDID(c, 1) = m.common_edge(m.NODIX(c, 2), m.NODIX(c, 3));
        m.BDID(c, 2) = m.common_edge(m.NODIX(c, 3), m.NODIX(c, 1));
        m.BDID(c, 3) = m.common_edge(m.NODIX(c, 1), m.NODIX(c, 2));
        if (m.BDID(c, 1) > 0 || m.BDID(c, 2) > 0 || m.BDID(c, 3) > 0) m.CELLFLAGS[c] |= cell_bc_side;
    }
    if (m.curve_all) m.XBASIS[c] = m.basis;
    if (boundary >= 2 && m.curved && m.dom) {
        for (int k = 1; k <= 3 && m.XBASIS[c] != m.basis; ++k) {
            int e = m.BDID(c, k);
            if (e <= 0 || e > m.dom->edges.count || m.dom->edges[e].shape == 0) continue;
            m.XBASIS[c] = m.basis;
            for (int j : {k % 3 + 1, (k + 1) % 3 + 1}) {
                int nb = m.NABOR(c, j);
                if (nb > 0) m.XBASIS[nb] = m.basis;
            }
        }
    }
}

void compmesh2::link_periodic_sides(compmesh& m, int e, int a, int f, int b) {
    int c = 0, k = 0, d = 0, j = 0;
    const lvector& ca = m.NODECELLS[a];
    for (int i = 1; i <= ca.count() && !c; ++i)
        for (int s = 1; s <= 3; ++s)
            if (m.BDID(ca[i], s) == e && m.NODIX(ca[i], s % 3 + 1) == a) {
                c = ca[i];
                k = s;
                break;
            }
    const lvector& cb = m.NODECELLS[b];
    for (int i = 1; i <= cb.count() && !d; ++i)
        for (int s = 1; s <= 3; ++s)
            if (m.BDID(cb[i], s) == f && m.NODIX(cb[i], (s + 1) % 3 + 1) == b) {
                d = cb[i];
                j = s;
                break;
            }
    if (!c || !d) return;
    m.NABOR(c, k) = -d;
    m.NABOR(d, j) = -c;
}

void compmesh2::map_periodics(compmesh& m) {
    QV_TRACE("compmesh2::map_periodics");
    domain& d = *m.dom;
    m.edge_blist(m.BLIST);
    for (int p = 1; p <= d.periodics.count; ++p) {
        const pairing& pr = d.periodics[p];
        if (pr.layered || pr.point) continue;
        int pairs = std::min(pr.FromEdge.count(), pr.ToEdge.count());
        for (int jj = 1; jj <= pairs; ++jj) {
            int e = std::abs(int(pr.FromEdge[jj])), f = std::abs(int(pr.ToEdge[jj]));
            if (e < 1 || f < 1 || e > m.BLIST.count() || f > m.BLIST.count()) continue;
            const lvector& Le = m.BLIST[e];
            const lvector& Lf = m.BLIST[f];
            if (Le.count() != Lf.count()) {
                if (FILE* lf = current_context()->log_stream) std::fprintf(lf, "IMAGE EDGES %d AND %d HAVE DIFFERENT NODE COUNTS (%d,%d)\n",
                             e, f, Le.count(), Lf.count());
                Thrower::internal_error("IMAGE LIST MISMATCH");
            }
            const edgerec& E = d.edges[e];
            const edgerec& F = d.edges[f];
            // The image edge runs against its source when the source's end
            // maps nearer to the image's start than the source's start does
            // (by position: a corner of two pairings names one partner only).
            dpoint3 s1, s2;
            pr.warpfrom.apply(s1, d.joints[E.joint1].xyz());
            pr.warpfrom.apply(s2, d.joints[E.joint2].xyz());
            const dpoint3 f1 = d.joints[F.joint1].xyz();
            bool opposite = norm(s2 - f1) < norm(s1 - f1);
            const int n = Le.count();
            for (int k = 1; k <= n; ++k) {
                int a = Le[k], b = opposite ? Lf[n + 1 - k] : Lf[k];
                dpoint3 q;
                pr.warpfrom.apply(q, m.POS[a]);
                double dist = norm(q - m.POS[b]);
                if (dist > d.bounds.fuzz) {
                    if (FILE* lf = current_context()->log_stream) std::fprintf(lf, "NODES %d AND %d DON'T IMAGE: DISTANCE=%g FUZZ=%g\n", a,
                                 b, dist, d.bounds.fuzz);
                    Thrower::internal_error("IMAGE LIST MISMATCH");
                }
                m.IMAGE[a] = b;
                m.IMAGE[b] = a;
                link_periodic_sides(m, e, a, f, b);
            }
        }
    }
}

void compmesh2::midsides2(compmesh& m, meshbasis::selector b) {
    QV_TRACE("compmesh2::midsides2");
    m.set_basis(b);
    int per = 0;
    double frac[2] = {0.5, 0};
    if (b == meshbasis::tri6) {
        per = 1;
    } else if (b == meshbasis::tri9) {
        per = 2;
        frac[0] = 1.0 / 3;
        frac[1] = 2.0 / 3;
    } else {
        Thrower::internal_error("ILLEGAL ORDER");
    }
    const int cells = m.NCELLS;
    // The node arrays sized once for the side nodes (one side of each pair
    // of neighbours makes them), not grown a node at a time.
    long long sides = 0;
    for (int c = 1; c <= cells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int nb = m.NABOR(c, k);
            sides += nb >= 1 && nb < c ? 0 : 1;
        }
    }
    const long long wanted = m.NODES + per * sides;
    if (wanted > m.node_cap && wanted < 0x7fff0000LL) m.grow_nodes(m.NODES, int(wanted));
    for (int c = 1; c <= cells; ++c) {
        if (!m.cell_live(c)) continue;
        infer_bdid2(m, c);
        for (int k = 1; k <= 3; ++k) {
            int nb = m.NABOR(c, k);
            if (nb >= 1 && nb < c) {
                int j = m.nabor_index(nb, c);
                for (int t = 1; t <= per; ++t) m.NODIX(c, 3 + k + 3 * (t - 1)) = m.NODIX(nb, 3 + j + 3 * (per - t));
                continue;
            }
            int a = m.NODIX(c, k % 3 + 1), q = m.NODIX(c, (k + 1) % 3 + 1);
            for (int t = 1; t <= per; ++t) {
                double f = frac[t - 1];
                const dpoint3 pa = m.POS[a], pq = m.POS[q];
                double sa = m.SCALE[a], sq = m.SCALE[q];
                int n = m.new_node_xy((1 - f) * pa.x + f * pq.x, (1 - f) * pa.y + f * pq.y, m.CELLREG[c]);
                if (m.keep_scale) m.SCALE[n] = (1 - f) * sa + f * sq;
                m.NODIX(c, 3 + k + 3 * (t - 1)) = n;
                m.new_nodecell2(n, c, nb);
                if (m.NODEKIND[a] != 0 && m.NODEKIND[q] != 0) {
                    int e = m.common_edge(a, q);
                    if (e > 0) {
                        m.NODEKIND[n] = 2;
                        m.KINDEX[n] = e;
                        if (m.curved && m.dom && m.dom->edges[e].shape != 0) {
                            dpoint p{m.POS[n].x, m.POS[n].y};
                            edges::push_to_bdry(m.dom->edges[e], p);
                            m.POS[n].x = p.x;
                            m.POS[n].y = p.y;
                        }
                    }
                }
            }
        }
    }
    // Side nodes moved onto curved edges after they were made.
    m.forget_node_grid();
    if (m.pde) m.pde->node_plot_add(m.NODES, m.NCELLS);
}

void compmesh2::tablemesh(compmesh& m, const char* title, int surface) {
    QV_TRACE("compmesh2::tablemesh");
    (void)title;
    (void)surface;
    domain& d = *m.dom;
    const dvector& X = d.tablecoords[1];
    const dvector& Y = d.tablecoords[2];
    const int nx = X.count(), ny = Y.count();
    if (nx < 2 || ny < 2) Thrower::internal_error("TABLE MESH NEEDS TWO VALUES ON EACH AXIS");
    const int base = m.NODES;
    std::vector<int> N(size_t(nx) * size_t(ny), -1);
    auto at = [&](int i, int j) -> int& { return N[size_t(i - 1) * size_t(nx) + size_t(j - 1)]; };
    auto half = [](const dvector& v, int i) {
        int n = v.count();
        if (i == 1) return v[2] - v[1];
        if (i == n) return v[n] - v[n - 1];
        return (v[i + 1] - v[i - 1]) / 2;
    };
    for (int i = 1; i <= ny; ++i)
        for (int j = 1; j <= nx; ++j) {
            double hy = half(Y, i), hx = half(X, j);
            double z = (d.tablevalues2.count() >= i && d.tablevalues2[i].count() >= j) ? d.tablevalues2[i][j] : 0;
            dpoint3 p{X[j], Y[i], z};
            int r = d.find_region(dpoint{p.x, p.y}, 0.01 * hx, 0.01 * hy);
            if (r <= 0) continue;
            double s = std::sqrt(hx * hx + hy * hy);
            int n = m.unique_node_xy(p, 0.001 * s, base);
            at(i, j) = n;
            if (m.KINDEX[n] == 0) {
                m.KINDEX[n] = r;
                m.SCALE[n] = s;
            }
        }
    auto centre_region = [&](int a, int b, int c) {
        dpoint3 g = (1.0 / 3) * (m.POS[a] + m.POS[b] + m.POS[c]);
        return d.find_region(dpoint{g.x, g.y});
    };
    // The boundary nodes laid out before (where the edges cross the table's
    // lines, and the joints) by the table cells whose closure holds them.
    auto cell_of = [&](int i, int j) { return size_t(i - 2) * size_t(nx - 1) + size_t(j - 1); };
    std::vector<std::vector<int>> border(size_t(ny - 1) * size_t(nx - 1));
    const double fuzz = 1e-9 * std::max({1.0, X[nx] - X[1], Y[ny] - Y[1]});
    auto span = [&](const dvector& v, double t, int& lo, int& hi) {
        // The cells k (between lines k and k + 1) whose closure holds t.
        lo = 1, hi = 0;
        const int n = v.count();
        if (t < v[1] - fuzz || t > v[n] + fuzz) return;
        int k = int(std::upper_bound(&v[1], &v[1] + n, t) - &v[1]);  // lines at or below t
        k = std::clamp(k, 1, n - 1);
        lo = hi = k;
        if (k > 1 && std::fabs(t - v[k]) <= fuzz) lo = k - 1;
        if (k + 1 < n && std::fabs(t - v[k + 1]) <= fuzz) hi = k + 1;
    };
    for (int n = 1; n <= base; ++n) {
        if (!m.node_live(n) || m.NODEKIND[n] == 0) continue;
        int x0, x1, y0, y1;
        span(X, m.POS[n].x, x0, x1);
        span(Y, m.POS[n].y, y0, y1);
        for (int i = y0 + 1; i <= y1 + 1; ++i)
            for (int j = x0; j <= x1; ++j) border[cell_of(i, j)].push_back(n);
    }
    // Whether node n bounds region r: a table point lies in its region, an
    // edge node beside its edge's two regions, a joint beside those of its edges.
    auto beside = [&](int n, int r) {
        const int k = m.KINDEX[n];
        auto edge_beside = [&](int e) {
            e = std::abs(e);
            return e >= 1 && e <= d.edges.count && (d.edges[e].side1 == r || d.edges[e].side2 == r);
        };
        switch (m.NODEKIND[n]) {
        case 0:
            return k == r;
        case 2:
            return edge_beside(k);
        case 1:
            if (k < 1 || k > d.joints.count) return false;
            for (int i = 1; i <= d.joints[k].edges.count(); ++i)
                if (edge_beside(d.joints[k].edges[i])) return true;
            return false;
        default:
            return false;
        }
    };
    std::vector<std::array<int, 3>> ears;
    std::vector<dpoint> ring;
    std::vector<int> ring_nodes;
    for (int i = 2; i <= ny; ++i)
        for (int j = 1; j <= nx - 1; ++j) {
            int a = at(i - 1, j), b = at(i - 1, j + 1), c = at(i, j + 1), dd = at(i, j);
            std::vector<int>& own = border[cell_of(i, j)];
            bool whole = a > 0 && b > 0 && c > 0 && dd > 0;
            for (int n : own) whole = whole && (n == a || n == b || n == c || n == dd);
            if (whole) {
                m.new_triangle(a, b, c, centre_region(a, b, c));
                m.new_triangle(a, c, dd, centre_region(a, c, dd));
                continue;
            }
            // A cell the boundary passes through: for each region, the part
            // of the cell inside it, bounded by the table points inside and
            // the boundary nodes on the cell, is cut into triangles.
            std::vector<int> pts;
            for (int n : {a, b, c, dd})
                if (n > 0) pts.push_back(n);
            for (int n : own) pts.push_back(n);
            std::sort(pts.begin(), pts.end());
            pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
            if (pts.size() < 3) continue;
            for (int r = 1; r <= d.regions.count; ++r) {
                if (d.regions[r].kind != includereg) continue;
                ring_nodes.clear();
                for (int n : pts)
                    if (beside(n, r)) ring_nodes.push_back(n);
                if (ring_nodes.size() < 3) continue;
                // The part is ordered round the centre of its points; at a
                // corner of the boundary inside the cell (the part may turn
                // in there) round that corner, from which every point of
                // the part is seen, starting after the widest gap.
                int apex = 0;
                for (int n : ring_nodes) {
                    const dpoint3& q = m.POS[n];
                    if (m.NODEKIND[n] == 1 && q.x > X[j] + fuzz && q.x < X[j + 1] - fuzz && q.y > Y[i - 1] + fuzz &&
                        q.y < Y[i] - fuzz)
                        apex = apex == 0 ? n : -1;
                }
                dpoint g{0, 0};
                if (apex > 0) {
                    g = dpoint{m.POS[apex].x, m.POS[apex].y};
                } else {
                    for (int n : ring_nodes) g.x += m.POS[n].x, g.y += m.POS[n].y;
                    g.x /= double(ring_nodes.size()), g.y /= double(ring_nodes.size());
                }
                auto angle = [&](int n) { return std::atan2(m.POS[n].y - g.y, m.POS[n].x - g.x); };
                if (apex > 0) ring_nodes.erase(std::find(ring_nodes.begin(), ring_nodes.end(), apex));
                std::sort(ring_nodes.begin(), ring_nodes.end(), [&](int u, int v) {
                    const double au = angle(u), av = angle(v);
                    return au < av || (au == av && u < v);
                });
                if (apex > 0) {
                    // The gap round the corner that looks out of the region
                    // (the widest when none is seen to).
                    const double step = 1e-3 * std::min(X[j + 1] - X[j], Y[i] - Y[i - 1]);
                    std::size_t widest = 0, out = ring_nodes.size();
                    double gap = -1;
                    for (std::size_t k = 0; k < ring_nodes.size(); ++k) {
                        const double from = angle(ring_nodes[k]);
                        double to = angle(ring_nodes[(k + 1) % ring_nodes.size()]);
                        if (to <= from) to += 2 * 3.14159265358979323846;
                        if (to - from > gap) gap = to - from, widest = k;
                        const double mid = 0.5 * (from + to);
                        if (out == ring_nodes.size() &&
                            d.find_region(dpoint{g.x + step * std::cos(mid), g.y + step * std::sin(mid)}) != r)
                            out = k;
                    }
                    if (out < ring_nodes.size()) widest = out;
                    std::rotate(ring_nodes.begin(), ring_nodes.begin() + std::ptrdiff_t(widest + 1), ring_nodes.end());
                    ring_nodes.insert(ring_nodes.begin(), apex);
                }
                ring.clear();
                for (int n : ring_nodes) ring.push_back(dpoint{m.POS[n].x, m.POS[n].y});
                ears.clear();
                cut_ears(ring, ears);
                for (const auto& t : ears) {
                    const int u = ring_nodes[size_t(t[0])], v = ring_nodes[size_t(t[1])], w = ring_nodes[size_t(t[2])];
                    // Only the triangles of this region (a region's points
                    // need not bound a convex part of the cell).
                    if (centre_region(u, v, w) != r) continue;
                    m.new_triangle(u, v, w, r);
                }
            }
        }
    m.resolve_nabors2();
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        m.CELLMAT[c] = material_of(d, m.CELLREG[c]);
        infer_bdid2(m, c);
    }
    m.check_mesh(meshbasis::tri3, 13);
}

bool compmesh2::newmesh(compmesh& m, int, bool midsides, const char* title, int method, int relax_flag, int surface,
                        front_host* host) {
    QV_TRACE("compmesh2::newmesh");
    m.keep_scale = 1;
    domain& d = *m.dom;
    mesh_front_host own(m);
    front_host* h = host ? host : &own;
    if (d.tabulated) {
        tablemesh(m, title, surface);
    } else {
        front_target t{&m, &m.SCALE, &m.BLIST, &m.FIXEDPOINTS};
        nodefront2 front(h, t, &d, 1e36, 4.0);
        if (!front.meshgen(title, surface)) return false;
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            m.CELLMAT[c] = material_of(d, m.CELLREG[c]);
            infer_bdid2(m, c);
        }
        m.fill_holes();
        // The surface of a layered domain follows its creases; then the mesh is finished.
        smoothing_surface surf{m.dom, m.surf_expr, m.surf_grad, m.pde ? m.pde->eval_context() : nullptr};
        if (surface > 0 && m.pde && m.pde->breaks()) {
            // A surface meshed in its plan has its functions detached from
            // the mesh (nothing may push nodes onto it yet); its creases are
            // found all the same from the surface domain's own functions.
            smoothing_surface creases = surf;
            if (!creases.A) creases.A = &d.sheets, creases.B = &d.sheetgrads;
            front2finish::follow_breaks(m, creases);
        }
        if (h->relax()) front2finish::relax_mesh(front, m, h, method, relax_flag);
        m.check_mesh(meshbasis::tri3, 13);
        if (FILE* lf = current_context()->log_stream; lf && m.debug) m.print(lf, "RELAXED", 0);
    }
    for (int c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) infer_bdid2(m, c);
    if (midsides && m.target_basis != meshbasis::tri3) {
        midsides2(m, m.target_basis);
        if (FILE* lf = current_context()->log_stream; lf && m.debug) m.print(lf, "MIDSIDES", 0);
    }
    map_periodics(m);
    m.split_jumps();
    return true;
}

int mesher2::grid2d(compmesh& m, front_host* host) {
    QV_TRACE("mesher2::grid2d");
    if (!m.dom) Thrower::internal_error("No Domain For The Mesh");
    domain& d = *m.dom;
    m.set_basis(meshbasis::tri3);
    m.target_basis = m.pde ? m.pde->basis_code() : meshbasis::selector(meshbasis::tri3);
    m.cellfinder.release();
    if (d.periodics.count > 0 || d.jumpedges.count() > 0) m.keep_image = 1;
    mesh_front_host own(m);
    front_host* h = host ? host : &own;
    bool ok;
    if (const mesh_import* source = m.pde ? m.pde->mesh_source() : nullptr) {
        // The run starts from the mesh of a transfer file.
        ok = impmesh::importmesh(m, *source);
    } else {
        int ngrid = m.pde ? m.pde->ngrid() : 10;
        if (m.pde) m.pde->build_features(d, ngrid);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        ok = compmesh2::newmesh(m, 1, ngrid != 0, m.title, h->relax_method(), 1, 0, h);
        if (ok && m.pde) m.pde->status_mesh(m, m.title ? m.title : "Mesh");
    }
    // The reason the front gave, on the lines after the report.
    if (!ok) Thrower::parse_error_noloc("Mesh Generation Failed", h->stop_reason.empty() ? nullptr : "\n",
                                        h->stop_reason.empty() ? nullptr : h->stop_reason.c_str());
    for (int k = 1; k <= d.joints.count; ++k) d.joints[k].number = k;
    if (FILE* lf = current_context()->log_stream; lf && (m.debug || (m.pde && m.pde->debug_grid())))
        m.print(lf, "FINAL", 0);
    m.check_mesh(m.basis, 127);
    if (m.pde && m.pde->domain_only()) m.pde->pause_quit("Final Mesh");
    m.BLIST.Create(0);
    return 6;
}
