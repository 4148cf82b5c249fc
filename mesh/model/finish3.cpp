// Three-dimensional mesh finishing (see finish3.h).
#include "mesh/model/finish3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "mesh/model/meshdebug.h"

namespace {

// Edge slot 5 + e joins these vertices (the tet20 slot 11 + e as well).
const int slot_ends[6][2] = {{2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};
// The two faces holding edge slot 5 + e.
const int slot_faces[6][2] = {{1, 4}, {2, 4}, {3, 4}, {2, 3}, {1, 3}, {1, 2}};
// The edge (0..5, as in slot_ends) joining vertex slots i and j, either way.
const int slot_edge[5][5] = {{-1, -1, -1, -1, -1}, {-1, -1, 2, 1, 3}, {-1, 2, -1, 0, 4}, {-1, 1, 0, -1, 5}, {-1, 3, 4, 5, -1}};

bool on_boundary(const compmesh& m, int n) { return m.NODEKIND[n] != 0; }

double spacing_of(const compmesh& m, int n, double fallback) {
    return n <= m.SCALE.count() && m.SCALE[n] > 0 ? m.SCALE[n] : fallback;
}

void set_scale(compmesh& m, int n, double s) {
    if (n <= m.SCALE.count()) m.SCALE[n] = s;
}

// The shape of a sidewall face's plan edge, -1 when unknown.  The face's
// entity numbers an edge of the plan, not of the built domain the mesh
// works on; the built edges along the face's foot and head are the copies
// of that plan edge's pieces on the two surfaces and carry its shape.
int plan_edge_shape(const domain& d, const facerec& face) {
    for (int i = 1; i <= face.loops.count(); ++i) {
        const looprec* loop = d.loops.at(face.loops[i]);
        for (int k = 1; loop && k <= loop->edges.count(); ++k) {
            const edgerec* e = d.edges.at(std::abs(loop->edges[k]));
            if (e && e->shape != shape_vline && e->base.count() && e->base[1] == face.entity) return e->shape;
        }
    }
    return -1;
}

// Whether a domain face makes a cell on it curved: a sidewall over a plan
// edge that is not a line (by its curved flag when its edges do not tell),
// or a surface face not known to be flat.
bool face_bends(const compmesh& m, int f) {
    const domain& d = *m.dom;
    const facerec* face = d.faces.at(f);
    if (!face) return false;
    if (face->type == 2) {
        const int shape = plan_edge_shape(d, *face);
        return shape < 0 ? face->curved != 0 : shape != shape_line;
    }
    return !face->straight;
}

// Whether the cell may still turn curved: a curved mesh of higher order whose cell is straight so far.
bool may_curve(const compmesh& m, int c) {
    return m.basis != meshbasis::tet4 && m.curved && m.XBASIS[c] != m.basis;
}

int boundary_vertices(const compmesh& m, int c) {
    int n = 0;
    for (int k = 1; k <= 4; ++k) n += on_boundary(m, m.NODIX(c, k));
    return n;
}

// Moves a point onto a boundary entity: an edge (kind 2), else a face.
void move_onto(compmesh& m, int kind, int entity, dpoint3& p, double step) {
    if (!m.dom) return;
    if (kind == 2) {
        if (m.dom->edges.at(entity)) m.dom->lift_to_edge(entity, p);
    } else if (kind == 3) {
        if (m.dom->faces.at(entity)) m.dom->push_to_face(entity, p, step);
    }
}

// The point at arc length s along the traced points.
dpoint3 along(const dvector& lengths, const dpoint3vector& points, double s) {
    const int n = lengths.count();
    for (int i = 2; i <= n; ++i)
        if (s <= lengths[i] || i == n) {
            const double piece = lengths[i] - lengths[i - 1];
            const double t = piece > 0 ? std::clamp((s - lengths[i - 1]) / piece, 0.0, 1.0) : 0.0;
            return (1 - t) * points[i - 1] + t * points[i];
        }
    return points[n];
}

// The weight of a curved tetrahedron's local node with natural
// coordinates L in its map at natural point nat, and the weight's
// derivatives by L1..L4 (order 2 or 3 Lagrange).
double node_weight(int order, const double L[4], const double nat[4], double d[4]) {
    int on[3], n = 0;
    for (int i = 0; i < 4; ++i) {
        d[i] = 0;
        if (L[i] > 1e-9 && n < 3) on[n++] = i;
    }
    if (order == 2) {
        if (n == 1) {
            const double l = nat[on[0]];
            d[on[0]] = 4 * l - 1;
            return l * (2 * l - 1);
        }
        d[on[0]] = 4 * nat[on[1]], d[on[1]] = 4 * nat[on[0]];
        return 4 * nat[on[0]] * nat[on[1]];
    }
    if (n == 1) {
        const double l = nat[on[0]];
        d[on[0]] = 0.5 * (27 * l * l - 18 * l + 2);
        return 0.5 * l * (3 * l - 1) * (3 * l - 2);
    }
    if (n == 2) {
        const int p = L[on[0]] > L[on[1]] ? on[0] : on[1], q = p == on[0] ? on[1] : on[0];
        const double lp = nat[p], lq = nat[q];
        d[p] = 4.5 * lq * (6 * lp - 1), d[q] = 4.5 * lp * (3 * lp - 1);
        return 4.5 * lp * lq * (3 * lp - 1);
    }
    const double a = nat[on[0]], b = nat[on[1]], c = nat[on[2]];
    d[on[0]] = 27 * b * c, d[on[1]] = 27 * a * c, d[on[2]] = 27 * a * b;
    return 27 * a * b * c;
}

// Whether the curved map of a tetrahedron (per slots at x, natural
// coordinates of the slots in L) keeps the straight cell's orientation
// with a margin (a fiftieth of the straight cell's determinant) on two
// lattices: the quadrature points of the integration lie among them.
bool map_positive(int order, int per, const dpoint3* x, const double (*L)[4]) {
    const dpoint3 e1 = x[1] - x[4], e2 = x[2] - x[4], e3 = x[3] - x[4];
    const double straight = dot(e1, cross(e2, e3));
    if (straight == 0) return true;
    // The closed lattice of sixths (corners, edges and faces as well) and
    // the interior one of eighths.
    for (const int den : {6, 8}) {
        const int from = den == 6 ? 0 : 1;
        for (int i = from; i <= den - 3 * from; ++i)
            for (int j = from; i + j <= den - 2 * from; ++j)
                for (int k = from; i + j + k <= den - from; ++k) {
                    const int l = den - i - j - k;
                    const double nat[4] = {double(i) / den, double(j) / den, double(k) / den, double(l) / den};
                    dpoint3 g[3] = {};
                    double d[4];
                    for (int s = 1; s <= per; ++s) {
                        node_weight(order, L[s], nat, d);
                        for (int r = 0; r < 3; ++r) g[r] = g[r] + (d[r] - d[3]) * x[s];
                    }
                    if (dot(g[0], cross(g[1], g[2])) * straight <= 0.02 * straight * straight) return false;
                }
    }
    return true;
}

}  // namespace

void compmesh3::keep_positive(compmesh& m) {
    QV_TRACE("compmesh3::keep_positive");
    const int order = m.basis == meshbasis::tet20 ? 3 : m.basis == meshbasis::tet10 ? 2 : 0;
    if (!order) return;
    const int per = meshbasis::nodes[m.basis];
    double L[21][4] = {};
    for (int s = 1; s <= per; ++s) meshbasis::node_natural(m.basis, s, L[s]);
    dpoint3 x[21], chord[21];
    // A node pulled toward its chord in one cell only straightens the cells
    // beside it; a few passes settle every cell.
    for (int pass = 0; pass < 8; ++pass) {
        int pulled = 0;
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            bool bent = false;
            const double tiny = 1e-9 * norm(m.POS[m.NODIX(c, 1)] - m.POS[m.NODIX(c, 2)]);
            for (int s = 1; s <= per; ++s) {
                x[s] = m.POS[m.NODIX(c, s)];
                chord[s] = dpoint3{};
                for (int v = 0; v < 4; ++v) chord[s] = chord[s] + L[s][v] * m.POS[m.NODIX(c, v + 1)];
                bent = bent || (s > 4 && norm(x[s] - chord[s]) > tiny);
            }
            if (!bent || map_positive(order, per, x, L)) continue;
            // Halve the pushed nodes' sag until the cell is positive; at the
            // end the cell is straight.
            dpoint3 y[21];
            double t = 1;
            for (int k = 0; k < 12; ++k) {
                t = k < 11 ? t * 0.5 : 0;
                for (int s = 1; s <= per; ++s) y[s] = s <= 4 ? x[s] : chord[s] + t * (x[s] - chord[s]);
                if (map_positive(order, per, y, L)) break;
            }
            for (int s = 5; s <= per; ++s) m.POS[m.NODIX(c, s)] = y[s];
            ++pulled;
        }
        if (!pulled) break;
        m.test_interrupt();
    }
}

int compmesh3::common_face(const compmesh& m, int a, int b) {
    if (!m.dom || a <= 0 || b <= 0 || m.NODEKIND[a] == 0 || m.NODEKIND[b] == 0) return 0;
    return m.dom->common_face(m.NODEKIND[a], m.KINDEX[a], m.NODEKIND[b], m.KINDEX[b]);
}

int compmesh3::common_face3(compmesh& m, int a, int b, int c, int d) {
    QV_TRACE("compmesh3::common_face3");
    if (!m.dom || !on_boundary(m, a) || !on_boundary(m, b) || !on_boundary(m, c)) return 0;
    domain& dom = *m.dom;
    const int r = m.CELLREG[d];
    // Across a region boundary: the one face the two regions share.
    const int s = m.face_side2(d, a, b, c);
    const int e = s ? m.NABOR(d, s) : 0;
    if (e > 0 && m.CELLREG[e] != r && dom.regions.at(r) && dom.regions.at(m.CELLREG[e])) {
        const lvector& mine = dom.regions[r].faces;
        const lvector& theirs = dom.regions[m.CELLREG[e]].faces;
        lvector shared;
        for (int i = 1; i <= mine.count(); ++i)
            for (int j = 1; j <= theirs.count(); ++j)
                if (std::abs(mine[i]) == std::abs(theirs[j])) shared.enlist(std::abs(mine[i]));
        const int count = shared.count(), found = count ? shared[1] : 0;
        if (count == 1) return found;
    }
    // The faces all three nodes lie on, of this cell's region.
    const int n = dom.common_face(m.NODEKIND[a], m.KINDEX[a], m.NODEKIND[b], m.KINDEX[b], m.NODEKIND[c], m.KINDEX[c]);
    int answer = 0, kept = 0;
    for (int i = 1; i <= n; ++i) {
        const facerec* f = dom.faces.at(dom.commonfaces[i]);
        if (!f || (f->region1 != r && f->region2 != r) || dom.commonfaces[i] == answer) continue;
        ++kept;
        answer = dom.commonfaces[i];
    }
    if (kept <= 1) return answer;
    const std::string message =
        "Ambiguous Common_Face (" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ")";
    std::fprintf(current_context()->log_stream, "%s\n", message.c_str());
    // The picture stops the run for a question: only under the grid debug switch.
    if (m.pde && m.pde->debug_grid()) meshdebug::show_nodes(&m, 3, a, b, c, true, message.c_str());
    return -1;
}

void compmesh3::cell_bdids(compmesh& m, int c) {
    QV_TRACE("compmesh3::cell_bdids");
    for (int k = 1; k <= 4; ++k) m.BDID(c, k) = 0;
    m.CELLFLAGS[c] &= std::uint16_t(~cell_bc_side);
    m.XBASIS[c] = m.curve_all ? m.basis : meshbasis::selector(meshbasis::tet4);
    if (!m.dom || boundary_vertices(m, c) < 2) return;
    for (int k = 1; k <= 4; ++k) {
        const auto& t = coremesh::tet_face[k - 1];
        const int f = common_face3(m, m.NODIX(c, t[0]), m.NODIX(c, t[1]), m.NODIX(c, t[2]), c);
        m.BDID(c, k) = f;
        if (f <= 0) continue;
        m.CELLFLAGS[c] |= cell_bc_side;
        if (may_curve(m, c) && face_bends(m, f)) m.XBASIS[c] = m.basis;
    }
    for (int e = 0; e < 6 && may_curve(m, c); ++e) {
        const int a = m.NODIX(c, slot_ends[e][0]), b = m.NODIX(c, slot_ends[e][1]);
        const int edge = m.common_edge(a, b);
        if (edge > 0) {
            const int shape = m.dom->edges[edge].shape;
            if (shape != shape_line && shape != shape_vline) m.XBASIS[c] = m.basis;
        } else if (const int f = common_face(m, a, b); f > 0 && face_bends(m, f)) {
            m.XBASIS[c] = m.basis;
        }
    }
}

void compmesh3::cell_xbasis(compmesh& m, int c) {
    QV_TRACE("compmesh3::cell_xbasis");
    m.XBASIS[c] = m.curve_all ? m.basis : meshbasis::selector(meshbasis::tet4);
    m.CELLFLAGS[c] &= std::uint16_t(~cell_bc_side);
    if (!m.dom || boundary_vertices(m, c) < 2) return;
    for (int k = 1; k <= 4; ++k) {
        const int f = m.BDID(c, k);
        if (f <= 0) continue;
        m.CELLFLAGS[c] |= cell_bc_side;
        const facerec* face = m.dom->faces.at(f);
        if (may_curve(m, c) && face && face->curved) m.XBASIS[c] = m.basis;
    }
    for (int e = 0; e < 6 && may_curve(m, c); ++e) {
        const int a = m.NODIX(c, slot_ends[e][0]), b = m.NODIX(c, slot_ends[e][1]);
        const int edge = m.common_edge(a, b);
        if (edge > 0) {
            const edgerec& er = m.dom->edges[edge];
            if (er.shape == shape_line) {
                for (int i = 1; i <= er.faces.count(); ++i) {
                    const facerec* face = m.dom->faces.at(er.faces[i]);
                    if (face && face->curved) m.XBASIS[c] = m.basis;
                }
            } else if (er.shape != shape_vline) {
                m.XBASIS[c] = m.basis;
            }
        } else if (const int f = common_face(m, a, b); f > 0 && face_bends(m, f)) {
            m.XBASIS[c] = m.basis;
        }
    }
}

int compmesh3::edge_node3(compmesh& m, int a, int b, int c, int slot, double f, int per_cell, int p, int q) {
    if (m.NODIX(c, slot) > 0) return m.NODIX(c, slot);
    const dpoint3 P = (1 - f) * m.POS[a] + f * m.POS[b];
    const dpoint3 chord = m.POS[a] - m.POS[b];
    const double L2 = dot(chord, chord);
    // The node a neighbour around the edge made already: a cell of both ends'
    // lists, in the order of a's, with the edge among its own; the edge test
    // comes first, so b's list is searched only for the few cells that pass it.
    // The edge of a cell is found from the vertex slots of a and b in it.
    const int around = a > 0 && b > 0 ? m.NODECELLS[a].count() : 0;
    for (int i = 1; i <= around; ++i) {
        const int x = m.NODECELLS[a][i];
        if (x == c || !m.cell_live(x)) continue;
        int ia = 0, ib = 0;
        for (int k = 1; k <= 4; ++k) {
            const int n = m.NODIX(x, k);
            if (n == a && !ia) ia = k;
            else if (n == b && !ib) ib = k;
        }
        if (!ia || !ib || !m.NODECELLS[b].find(x)) continue;
        const int e = slot_edge[ia][ib];
        int found = 0;
        if (per_cell == 10) {
            found = m.NODIX(x, 5 + e);
        } else {
            for (int s : {5 + e, 11 + e}) {
                const int n = m.NODIX(x, s);
                if (n <= 0 || found) continue;
                const dpoint3 d = m.POS[n] - P;
                if (dot(d, d) < 0.0001 * L2) found = n;
            }
        }
        if (found > 0) {
            m.NODIX(c, slot) = found;
            m.new_nodecell(found, c);
            return found;
        }
    }
    const int n = m.new_node(P, m.CELLREG[c]);
    set_scale(m, n, std::sqrt(L2));
    m.NODIX(c, slot) = n;
    m.new_nodecell(n, c);
    if (on_boundary(m, p) && on_boundary(m, q)) {
        const int e = (slot - 5) % 6;
        if (const int edge = m.common_edge(p, q); edge > 0) {
            m.NODEKIND[n] = 2;
            m.KINDEX[n] = edge;
        } else {
            int face = m.BDID(c, slot_faces[e][0]);
            if (face <= 0) face = m.BDID(c, slot_faces[e][1]);
            if (face <= 0) face = common_face(m, p, q);
            if (face > 0) {
                m.NODEKIND[n] = 3;
                m.KINDEX[n] = face;
            }
        }
    }
    return n;
}

int compmesh3::face_node3(compmesh& m, int a, int b, int c, int d, int slot, int k) {
    if (m.NODIX(d, slot) > 0) return m.NODIX(d, slot);
    if (const int e = m.NABOR(d, k); e > 0) {
        const int j = m.face_side(e, c, b, a);
        if (j && m.NODIX(e, 16 + j) > 0) {
            const int n = m.NODIX(e, 16 + j);
            m.NODIX(d, slot) = n;
            m.new_nodecell(n, d);
            return n;
        }
    }
    const dpoint3 P = (1.0 / 3) * (m.POS[a] + m.POS[b] + m.POS[c]);
    const int n = m.new_node(P, m.CELLREG[d]);
    set_scale(m, n, norm(m.POS[a] - m.POS[b]));
    m.NODIX(d, slot) = n;
    m.new_nodecell(n, d);
    if (const int f = common_face3(m, a, b, c, d); f > 0) {
        m.NODEKIND[n] = 3;
        m.KINDEX[n] = f;
    }
    return n;
}

void compmesh3::midsides3(compmesh& m, meshbasis::selector b) {
    QV_TRACE("compmesh3::midsides3");
    if (b != meshbasis::tet10 && b != meshbasis::tet20) Thrower::internal_error("ILLEGAL ORDER");
    const bool cubic = b == meshbasis::tet20;
    const double f1 = cubic ? 1.0 / 3 : 0.5;
    // The rows take the new columns first (the old ones are kept).
    m.set_basis(b);
    const int per = meshbasis::nodes[b];
    const int cells = m.NCELLS;
    int done = 0;
    for (int c = 1; c <= cells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int e = 0; e < 6; ++e) {
            const int a = m.NODIX(c, slot_ends[e][0]), z = m.NODIX(c, slot_ends[e][1]);
            edge_node3(m, a, z, c, 5 + e, f1, per, a, z);
        }
        if (cubic) {
            for (int e = 0; e < 6; ++e) {
                const int a = m.NODIX(c, slot_ends[e][0]), z = m.NODIX(c, slot_ends[e][1]);
                edge_node3(m, a, z, c, 11 + e, 2.0 / 3, per, m.NODIX(c, 5 + e), z);
            }
            for (int k = 1; k <= 4; ++k) {
                const auto& t = coremesh::tet_face[k - 1];
                face_node3(m, m.NODIX(c, t[0]), m.NODIX(c, t[1]), m.NODIX(c, t[2]), c, 16 + k, k);
            }
        }
        if (++done % 4096 == 0) {
            m.test_interrupt();
            if (m.pde) {
                m.pde->node_plot_add(m.NODES, m.NCELLS);
                m.pde->report_counts(m.NODES, m.NCELLS);
            }
        }
    }
    if (m.curved) {
        push_nodes(m);
        keep_positive(m);
    }
    m.forget_node_grid();
    if (m.pde) m.pde->node_plot_add(m.NODES, m.NCELLS);
}

void compmesh3::push_nodes(compmesh& m) {
    QV_TRACE("compmesh3::push_nodes");
    if (!m.dom) return;
    const bool cubic = m.basis == meshbasis::tet20;
    bvector moved(m.NODES);
    int done = 0;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int e = 0; e < 6; ++e) {
            const int n1 = m.NODIX(c, 5 + e), n2 = cubic ? m.NODIX(c, 11 + e) : 0;
            if (n1 <= 0 || moved[n1] || !on_boundary(m, n1)) continue;
            const int a = m.NODIX(c, slot_ends[e][0]), b = m.NODIX(c, slot_ends[e][1]);
            moved[n1] = 1;
            if (!cubic) {
                push_mid_node(m, n1, a, b, m.NODEKIND[n1], m.KINDEX[n1]);
            } else if (n2 > 0 && !moved[n2]) {
                moved[n2] = 1;
                push_third_nodes(m, n1, n2, a, b, m.NODEKIND[n1], m.KINDEX[n1]);
            }
        }
        // A cubic cell's face centres on a curved face go onto it as well.
        for (int k = 1; cubic && k <= 4; ++k) {
            const int n = m.NODIX(c, 16 + k);
            if (n <= 0 || moved[n] || m.NODEKIND[n] != 3) continue;
            moved[n] = 1;
            move_onto(m, 3, m.KINDEX[n], m.POS[n], spacing_of(m, n, 1));
        }
        if (++done % 4096 == 0) m.test_interrupt();
    }
}

void compmesh3::push_node(compmesh& m, int n, double step) {
    if (n < 1 || n > m.NODES) return;
    move_onto(m, m.NODEKIND[n], m.KINDEX[n], m.POS[n], step);
}

void compmesh3::push_mid_node(compmesh& mesh, int m, int a, int b, int kind, int entity) {
    dvector lengths;
    dpoint3vector points;
    trace_edge(mesh, a, b, kind, entity, lengths, points);
    mesh.POS[m] = along(lengths, points, 0.5 * lengths[lengths.count()]);
    // The point between two traced points goes back onto the boundary.
    move_onto(mesh, kind, entity, mesh.POS[m], spacing_of(mesh, a, norm(mesh.POS[a] - mesh.POS[b])));
}

void compmesh3::push_third_nodes(compmesh& mesh, int m1, int m2, int a, int b, int kind, int entity) {
    dvector lengths;
    dpoint3vector points;
    trace_edge(mesh, a, b, kind, entity, lengths, points);
    const double total = lengths[lengths.count()];
    const double step = spacing_of(mesh, a, norm(mesh.POS[a] - mesh.POS[b]));
    mesh.POS[m1] = along(lengths, points, total / 3);
    mesh.POS[m2] = along(lengths, points, 2 * total / 3);
    move_onto(mesh, kind, entity, mesh.POS[m1], step);
    move_onto(mesh, kind, entity, mesh.POS[m2], step);
}

void compmesh3::trace_edge(compmesh& m, int a, int b, int kind, int entity, dvector& lengths, dpoint3vector& points) {
    QV_TRACE("compmesh3::trace_edge");
    const dpoint3 A = m.POS[a], B = m.POS[b];
    const double chord = norm(A - B);
    const double step = spacing_of(m, a, chord);
    points.create(5);
    points[1] = A;
    points[5] = B;
    for (int i = 2; i <= 4; ++i) {
        points[i] = A + (0.25 * (i - 1)) * (B - A);
        move_onto(m, kind, entity, points[i], step);
    }
    auto measure = [&]() {
        lengths.create(points.count());
        lengths[1] = 0;
        double longest = 0;
        for (int i = 2; i <= points.count(); ++i) {
            const double l = norm(points[i] - points[i - 1]);
            lengths[i] = lengths[i - 1] + l;
            longest = std::max(longest, l);
        }
        return longest;
    };
    const double longest = measure();
    // Five points do when the trace is within 1% of the chord's length and
    // no piece is longer than 0.1 of the chord (so in practice nine are traced).
    if (lengths[5] <= 1.01 * chord && longest <= 0.1 * chord) return;
    dpoint3vector fine(9);
    for (int i = 1; i <= 5; ++i) fine[2 * i - 1] = points[i];
    for (int i = 1; i <= 4; ++i) {
        fine[2 * i] = 0.5 * (points[i] + points[i + 1]);
        move_onto(m, kind, entity, fine[2 * i], step);
    }
    points.move(fine);
    measure();
}

void compmesh3::stretch_mesh3(compmesh& m, double tolerance, int region) {
    if (m.SCALE.count() < m.NODES) Thrower::internal_error("STRETCH_MESH3 WITHOUT SCALE");
    m.coremesh::stretch_mesh3(tolerance, region, m.SCALE);
}
