// Validity checks of a mesh and the grid report.
//
// The checks verify that the redundant tables (node rows, node-cell lists,
// neighbours, boundary ids) agree.  The first fault met while armed is
// written to the thread's log stream as an "EEK!" line with the grid report
// of the whole mesh, and the mesh's pause/quit question asks whether to go
// on; later faults of the same run of checks are passed over.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "base/text/bstring.h"
#include "mesh/model/coremesh.h"
#include "mesh/model/meshdebug.h"
#include "status/dialog.h"

using namespace meshbasis;

namespace {

// printf into a std::string.
template <class... A>
std::string fmt(const char* f, A... a) {
    // The first snprintf call, given no buffer, only measures the text; the second writes it. A
    // negative result from a failed format gives an empty string. The arguments go through a C
    // variadic call, so callers pass c_str() and not a std::string.
    int n = std::snprintf(nullptr, 0, f, a...);
    std::string s(std::size_t(n > 0 ? n : 0), '\0');
    // The size passed is one more than the string's length because snprintf also writes a
    // terminating zero, which lands on the string's own terminator. Passing s.size() alone would
    // cut off the last character.
    if (n > 0) std::snprintf(s.data(), s.size() + 1, f, a...);
    return s;
}

// The number text of the report columns.
std::string number(double x) {
    bstring b;
    b.assign_double(x);
    // The text is copied into a std::string because b ends with this function. A null text becomes
    // an empty string.
    return b.text ? std::string(b.text) : std::string();
}

FILE* log_stream() { return current_context()->log_stream; }

}  // namespace

// ---- fault reporters ----

dpoint3 coremesh::vertex_centroid(int c) const {
    // Averages the corner nodes only: a triangle uses slots 1..3 even if it has side nodes.
    // Corners outside 1..NODES are left out of both sum and count, so a cell with a damaged row
    // still gets a usable place to report. Corners (0,0), (3,0) and (0,3) give (1,1). With no
    // valid corner the division is skipped.
    dpoint3 s;
    int v = 0;
    for (int k = 1; k <= cell_dim + 1 && k <= nodes_per_cell; ++k) {
        int m = NODIX(c, k);
        if (m < 1 || m > NODES) continue;
        s = s + POS[m];
        ++v;
    }
    return v ? (1.0 / v) * s : s;
}

// The message is written both before and after the grid report, so it can be found from either end
// of a long log. The position p is used only when ask is set. Only the ask path reaches
// report_tangle, which disarms further reports; a call with ask false leaves report_faults as it
// was.
void coremesh::report_fault(const char* message, const char* heading, const dpoint3& p, bool flush, bool ask) {
    QV_TRACE("coremesh::report_fault");
    FILE* f = log_stream();
    std::fprintf(f, "EEK! %s\n", message);
    print(f, heading, 0);
    std::fprintf(f, "EEK! %s\n", message);
    if (flush) std::fflush(f);
    if (ask) report_tangle(message, p);
}

// Clears report_faults before asking, so the eek_ reporters and report_bdids return at once from
// here until check_mesh arms them again. Returns the answer of pause_quit, which report_fault does
// not use.
int coremesh::report_tangle(const char* message, const dpoint3& p) {
    QV_TRACE("coremesh::report_tangle");
    std::string s = cell_dim == 3 ? fmt("%s\nMesh is tangled near (%g,%g,%g)!", message, p.x, p.y, p.z)
                                  : fmt("%s\nMesh is tangled near (%g,%g)!", message, p.x, p.y);
    report_faults = 0;
    return pause_quit(s.c_str());
}

void coremesh::eek_nabor(int c, int n) {
    // The eek_ reporters share this guard: once a fault has been asked about, they return before
    // formatting anything, so the checks may go on calling them for every further fault.
    if (!report_faults) return;
    std::string m = fmt("Cell %d Nabor %d Nonreciprocal!", c, n);
    report_fault(m.c_str(), "BAD NABOR", vertex_centroid(c), true, true);
}

void coremesh::eek_nodix(int c, int n) {
    if (!report_faults) return;
    std::string m = fmt("Cell %d Vertex %d Nonreciprocal!", c, n);
    // n comes straight from a cell's row and may be 0 or out of range, so the position is read
    // only after a range test. For n = 0 the question is not asked, which also means report_faults
    // stays set and a later fault can still be reported.
    dpoint3 p = n >= 1 && n <= NODES ? POS[n] : dpoint3{};
    report_fault(m.c_str(), "BAD NODIX", p, true, n != 0);
}

// Reads POS[n] without a range test, so n must lie in 1..NODES. The caller passes its own loop
// index over the nodes, while c is whatever number the list holds.
void coremesh::eek_twice(int n, int c) {
    if (!report_faults) return;
    std::string m = fmt("Node %d Cell %d Listed Twice!\n", n, c);
    report_fault(m.c_str(), "BAD NODECELL", POS[n], true, true);
}

void coremesh::eek_nodecell(int n, int c) {
    if (!report_faults) return;
    std::string m = fmt("Node %d Cell %d Nonreciprocal!\n", n, c);
    report_fault(m.c_str(), "BAD NODECELL", POS[n], true, true);
}

void coremesh::eek_inverted(int c) {
    if (!report_faults) return;
    std::string m = fmt("Cell %d Is Inverted!", c);
    // Only tetrahedral cells are handed to the debug view, and this happens before report_fault
    // writes the log and asks its question.
    if (cell_dim == 3) meshdebug::show_cell(this, c, m.c_str());
    report_fault(m.c_str(), "BAD AREA", vertex_centroid(c), false, true);
}

void coremesh::eek_duplicate(int a, int b) {
    if (!report_faults) return;
    std::string m = fmt("Node %d Duplicates Node %d!", a, b);
    report_fault(m.c_str(), "DUPLICATE NODE", POS[a], false, true);
}

void coremesh::eek_skewed(int c, int a, int b) {
    if (!report_faults) return;
    std::string m = fmt("Cell %d Node (%d,%d) Segment is Unbalanced!", c, a, b);
    report_fault(m.c_str(), "SKEWED NODE", POS[a], false, true);
}

// Handles the whole list of cells in one report. Unlike the eek_ reporters it does not go through
// report_tangle, so report_faults stays set and the checks that follow can still report a fault of
// their own.
void coremesh::report_bdids(const lvector& list) {
    QV_TRACE("coremesh::report_bdids");
    if (!report_faults) return;
    std::string m = fmt("%d Cells have Inconsistent Boundary Identifiers!\nBoundary Conditions may be mis-applied.",
                        list.count());
    FILE* f = log_stream();
    std::fprintf(f, "%s\n", m.c_str());
    FILE* run = current_context()->message_stream;
    // The summary goes to the message stream as well, unless that is the same stream as the log,
    // where the line would appear twice.
    if (run && run != f) std::fprintf(run, "%s\n", m.c_str());
    lvector shown;
    for (int i = 1; i <= list.count(); ++i) {
        show_cell(f, list[i]);
        // Neighbouring cells share nodes, so each node is collected once in the order first met
        // and printed after all the cells. Empty slots, holding 0, are left out.
        for (int k = 1; k <= nodes_per_cell; ++k)
            if (NODIX(list[i], k) > 0 && !shown.find(NODIX(list[i], k))) shown.append(NODIX(list[i], k));
    }
    for (int i = 1; i <= shown.count(); ++i) print_node(f, shown[i]);
    if (!no_dialogs.load()) Dialog::editcontinue(question_title(), m.c_str());
}

// ---- the checks ----

void coremesh::check_mesh(selector b, int flags) {
    QV_TRACE("coremesh::check_mesh");
    // Arms the reporters for this run. The first report that asks its question clears the flag
    // again.
    report_faults = 1;
    // A large mesh's tables are tested on the pool first; only a mesh with a
    // fault goes through the checks that report, so the reports are the same.
    ServiceThreadVector* pool = check_workers();
    // tables_sound only answers yes or no and writes nothing. A false answer, a small mesh or a
    // pool with fewer than two workers all lead to check_tables, which finds the faults again in
    // serial order and reports them.
    if (!(pool && pool->count() > 1 && NCELLS >= ServiceThreadVector::min_pass_size && tables_sound(b, flags, pool)))
        check_tables(b, flags);
    // Coincident nodes: the lowest pair (i, j) closer than the tolerance,
    // found by a sweep along x instead of testing every pair.
    if (flags & 128) {
        // Armed again because a fault in check_tables may have cleared the flag; coincident nodes
        // are therefore reported even after a table fault.
        report_faults = 1;
        // The tolerance is relative to the diagonal of the bounding box: a diagonal of 5 gives
        // 5e-6. The comparisons with it are strict, so a zero diagonal matches no pair.
        double tol = 1e-6 * norm(bounds.max - bounds.min);
        lvector by_x;
        dvector xs(NODES);
        for (int i = 1; i <= NODES; ++i) xs[i] = POS[i].x;
        xs.sort_index(by_x);
        int best_i = 0, best_j = 0;
        for (int a = 1; a <= NODES; ++a) {
            int i = by_x[a];
            if (!node_live(i)) continue;
            // The distance between two nodes is at least their difference in x, so once that
            // difference reaches tol no later node in the sorted order can be close enough and the
            // inner loop may stop. This depends on by_x being in ascending x.
            for (int q = a + 1; q <= NODES && POS[by_x[q]].x - POS[i].x < tol; ++q) {
                int j = by_x[q];
                if (!node_live(j) || !(norm(POS[i] - POS[j]) < tol)) continue;
                // The sweep meets pairs in x order, not index order, so each pair is put lowest
                // index first and the lexicographically smallest is kept. If (3,7) is met first
                // and (3,5) later, (3,5) wins because the first indices tie and 5 < 7. The report
                // then doesn't depend on how nodes with equal x were sorted.
                int lo = std::min(i, j), hi = std::max(i, j);
                if (!best_i || lo < best_i || (lo == best_i && hi < best_j)) best_i = lo, best_j = hi;
            }
        }
        if (best_i) eek_duplicate(best_i, best_j);
    }
    // Even spacing of the edge nodes of curved cells.
    if ((flags & 256) && cell_dim >= 2 && (b == tri6 || b == tri9 || b == tet10 || b == tet20)) {
        int ord = order[b];
        // The fraction of the edge length that each part should have: one half for two parts, one
        // third for three.
        double f = ord == 2 ? 0.5 : 1.0 / 3;
        for (int c = 1; c <= NCELLS; ++c) {
            if (!cell_live(c)) continue;
            for (int e = 1; e <= edge_count(b); ++e) {
                const std::uint8_t* u = edge_nodes(b, e);
                double d[4] = {}, D = 0;
                // The parts are straight distances between successive nodes along the edge, and D
                // is their sum, so a curved edge is measured along its chain of nodes and not from
                // end to end.
                for (int j = 0; j < ord; ++j) {
                    d[j] = norm(POS[NODIX(c, u[j])] - POS[NODIX(c, u[j + 1])]);
                    D += d[j];
                }
                for (int j = 0; j < ord; ++j) {
                    // An edge of two parts with lengths 0.6 and 0.4 gives fractions 0.6 and 0.4,
                    // both more than 0.001 from 0.5, so both parts are logged. An edge of zero
                    // length gets fraction 0 instead of a division by zero and is logged too.
                    double frac = D > 0 ? d[j] / D : 0;
                    if (std::fabs(frac - f) <= 0.001) continue;
                    // This line is written for each uneven part whether or not reporting is armed.
                    // Only the full report in eek_skewed depends on report_faults, which this pass
                    // does not set again.
                    std::fprintf(log_stream(), "CELL %d EDGE %d PART %d NODES (%d,%d) DIST %g FRAC %g\n", c, e, j + 1,
                                 u[j], u[j + 1], d[j], frac);
                    eek_skewed(c, NODIX(c, u[j]), NODIX(c, u[j + 1]));
                }
            }
        }
    }
}

// Returns how many faults the link from c to v has, without reporting, so that check_tables and
// tables_sound judge links by the same rule. v must be nonzero and its cell live; both callers
// test this first. No side pointing back counts as one fault.
int coremesh::nabor_faults(int c, int v, int flags, int nb, int ns) const {
    const int s = cell_dim + 1;
    const int n = std::abs(v);
    bool match = false;
    int faults = 0;
    for (int j = 1; j <= s; ++j) {
        // The sign must agree in both directions: if cell 5 holds 8, some side of 8 must hold 5,
        // and if cell 5 holds -8, some side of 8 must hold -5.
        if (NABOR(n, j) != (v > 0 ? c : -c)) continue;
        match = true;
        // Only positive links are tested for shared nodes. Every node of c is compared with every
        // node of n, and the number of matches must equal the node count of one side in this
        // basis. A link to a cell that merely touches at a corner fails here even when it is
        // reciprocal.
        if (v > 0 && (flags & 1)) {
            int shared = 0;
            for (int i = 1; i <= nb; ++i)
                for (int q = 1; q <= nb; ++q)
                    if (NODIX(c, i) == NODIX(n, q)) ++shared;
            if (shared != ns) ++faults;
        }
    }
    return match ? faults : 1;
}

void coremesh::check_tables(selector b, int flags) {
    QV_TRACE("coremesh::check_tables");
    const int s = cell_dim + 1;
    // Limited by nodes_per_cell so that the loops over a row never read past its width when b has
    // more nodes than the mesh stores per cell.
    const int nb = std::min<int>(known(b) ? nodes[b] : 0, nodes_per_cell);
    const int ns = known(b) ? side_nodes[b] : 0;

    // Neighbour reciprocity.
    for (int c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        for (int k = 1; k <= s; ++k) {
            int v = NABOR(c, k);
            if (v == 0) continue;
            int n = std::abs(v);
            // A link to a dead cell is reported and left at that, since the rows of a dead cell
            // say nothing about reciprocity.
            if (!cell_live(n)) {
                eek_nabor(c, v);
                continue;
            }
            for (int f = nabor_faults(c, v, flags, nb, ns); f > 0; --f) eek_nabor(c, v);
        }
    }
    // Node rows against node-cell lists, and the lists against the rows.
    // A first pass counts, without reporting: the live cells at each live
    // node by the rows, and the sound entries of each node's list (a live
    // cell that holds the node, not listed before).  With no fault in the
    // lists and equal counts, every row's node lists its cell, and the
    // reporting loops below are skipped; otherwise they run as written.
    std::vector<int> by_rows(size_t(NODES) + 1, 0), by_lists(size_t(NODES) + 1, 0);
    bool rows_fault = false, lists_fault = false;
    for (int c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        for (int k = 1; k <= nb; ++k) {
            int m = NODIX(c, k);
            // A live cell with an empty slot is a fault by itself. Dead nodes are not counted, as
            // the pass below skips their lists as well.
            if (m == 0) rows_fault = true;
            else if (node_live(m)) ++by_rows[size_t(m)];
        }
    }
    for (int n = 1; n <= NODES; ++n) {
        if (!node_live(n)) continue;
        const lvector& l = NODECELLS[n];
        for (int i = 1; i <= l.count(); ++i) {
            int c = l[i];
            bool found = false;
            if (c >= 1 && c <= NCELLS)
                for (int k = 1; k <= nb; ++k) found = found || NODIX(c, k) == n;
            if (!found) lists_fault = true;
            // Dead cells are left out of the sound count because by_rows counted live cells only;
            // the two numbers must be taken over the same cells to be comparable.
            if (!cell_live(c)) continue;
            bool twice = false;
            for (int j = 1; j < i; ++j) twice = twice || l[j] == c;
            if (twice) lists_fault = true;
            else if (found) ++by_lists[size_t(n)];
        }
        // A node named by three live cells but listed with only two of them gives 2 against 3 and
        // sets the flag. A cell naming the same node twice adds 2 to by_rows but at most 1 here,
        // so the reporting loops then run and may find nothing to report.
        if (by_lists[size_t(n)] != by_rows[size_t(n)]) rows_fault = true;
    }
    if (rows_fault || lists_fault) {
        for (int c = 1; c <= NCELLS; ++c) {
            if (!cell_live(c)) continue;
            for (int k = 1; k <= nb; ++k) {
                int m = NODIX(c, k);
                if (m == 0) eek_nodix(c, 0);
                else if (node_live(m) && !NODECELLS[m].find(c)) eek_nodix(c, m);
            }
        }
    }
    if (lists_fault) {
        for (int n = 1; n <= NODES; ++n) {
            if (!node_live(n)) continue;
            const lvector& l = NODECELLS[n];
            for (int i = 1; i <= l.count(); ++i) {
                int c = l[i];
                if (cell_live(c))
                    for (int j = 1; j < i; ++j)
                        if (l[j] == c) eek_twice(n, c);
                bool found = false;
                if (c >= 1 && c <= NCELLS)
                    for (int k = 1; k <= nb; ++k) found = found || NODIX(c, k) == n;
                if (!found) eek_nodecell(n, c);
            }
        }
    }
    // Boundary ids and inverted cells.
    lvector inconsistent;
    cell_record rec;
    for (int c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        // Collects cells by two rules. A side with an id must carry the same id in the neighbour
        // that links back, or both cells are listed. A side without an id must face a live cell of
        // the same region, so an outer side or a side between regions 1 and 2 with id 0 puts its
        // cell on the list.
        if (flags & 4) {
            for (int k = 1; k <= s; ++k) {
                int d = BDID(c, k), v = NABOR(c, k);
                if (d != 0) {
                    int j = v > 0 ? nabor_index(v, c) : 0;
                    if (j && BDID(v, j) != d) {
                        if (!inconsistent.find(c)) inconsistent.append(c);
                        if (!inconsistent.find(v)) inconsistent.append(v);
                    }
                } else if (!(v > 0 && cell_live(v) && CELLREG[v] == CELLREG[c])) {
                    if (!inconsistent.find(c)) inconsistent.append(c);
                }
            }
        }
        if (flags & 8) {
            load_element(rec, c, b, POS);
            // A measure of exactly zero counts as inverted too, so flat cells are reported along
            // with those turned the wrong way.
            if (rec.measure(space_dim) <= 0) eek_inverted(c);
        }
    }
    // The cells are gathered first so that one report covers them all. It is dropped if an earlier
    // fault has already disarmed reporting.
    if (inconsistent.count() > 0) report_bdids(inconsistent);
    // Neighbours against the node-cell lists.
    if (flags & 32) {
        lvector common;
        for (int c = 1; c <= NCELLS; ++c) {
            if (!cell_live(c)) continue;
            if (cell_dim == 2) {
                for (int k = 1; k <= 3; ++k) {
                    // Side k lies opposite vertex k: k = 1 gives vertices 2 and 3, k = 2 gives 3
                    // and 1, k = 3 gives 1 and 2.
                    int p = NODIX(c, k % 3 + 1), q = NODIX(c, (k + 1) % 3 + 1);
                    int x = common_cell(p, q);
                    // The lookup may return c itself, so a second one is made from the other end.
                    // If both give c, no other cell was found on this side and a positive
                    // neighbour is a fault. Otherwise the cell that is not c must be the stored
                    // neighbour and must list c in return.
                    int y = x == c ? last_common_cell(p, q) : x;
                    if (x == c && y == c) {
                        if (NABOR(c, k) > 0) eek_nabor(c, k);
                        continue;
                    }
                    int o = x == c ? y : x;
                    if (NABOR(c, k) != o || !nabor_index(o, c)) eek_nabor(c, k);
                }
            } else if (cell_dim == 3) {
                for (int k = 1; k <= 4; ++k) {
                    int a = NODIX(c, tet_face[k - 1][0]), bb = NODIX(c, tet_face[k - 1][1]),
                        d = NODIX(c, tet_face[k - 1][2]);
                    // Exactly two cells holding all three corners make an inner face. With any
                    // other count only a positive neighbour is a fault; zero and negative entries
                    // pass.
                    if (common_cells3(common, a, bb, d) != 2) {
                        if (NABOR(c, k) > 0) eek_nabor(c, k);
                        continue;
                    }
                    // One of the two is c, so the other is the expected neighbour. For c = 4 and
                    // common cells 4 and 9, the entry must be 9 if cell 9 lists 4, and -9 if it
                    // does not.
                    int o = common[1] == c ? common[2] : common[1];
                    bool lists = nabor_index(o, c) != 0;
                    if (!((lists && NABOR(c, k) == o) || (!lists && NABOR(c, k) == -o))) eek_nabor(c, k);
                }
            }
        }
    }
}

namespace {

// Runs f(lo, hi, worker) over 1..n in one range per worker of the pool.
template <class F>
void share_out(ServiceThreadVector* pool, int n, F& f, const char* label) {
    // A lambda without captures converts to the plain function pointer the pool takes, and f
    // travels as its untyped argument. All workers use the same f, and the callers read its
    // results straight after, so run must not return before every range is done.
    pool->run([](void* a, int lo, int hi, int w) { (*static_cast<F*>(a))(lo, hi, w); }, &f, n, label);
}

}  // namespace

// The quiet twin of the checks in check_tables. Any test added there must be added here as well,
// or large meshes would pass without it. The reverse is less strict: a false answer only costs the
// serial pass.
bool coremesh::tables_sound(selector b, int flags, ServiceThreadVector* pool) const {
    QV_TRACE("coremesh::tables_sound");
    const int s = cell_dim + 1;
    const int nb = std::min<int>(known(b) ? nodes[b] : 0, nodes_per_cell);
    const int ns = known(b) ? side_nodes[b] : 0;
    // One flag per worker: set when its range holds something check_tables would report.
    std::vector<char> fault(std::size_t(ServiceThreadVector::max_workers) + 1, 0);
    auto any_fault = [&] {
        for (char f : fault)
            if (f) return true;
        return false;
    };
    // Per cell: neighbour reciprocity, a vertex 0, boundary ids, measure, neighbours against the lists.
    auto cells = [&](int lo, int hi, int w) {
        // Declared inside the range function so that each worker has its own scratch record and
        // list.
        cell_record rec;
        lvector common;
        // A worker stops at its first fault, since one is enough for the answer. It reads only its
        // own flag; the others finish their ranges or stop by themselves.
        for (int c = lo; c <= hi && !fault[std::size_t(w)]; ++c) {
            if (!cell_live(c)) continue;
            bool bad = false;
            for (int k = 1; k <= s && !bad; ++k) {
                const int v = NABOR(c, k);
                if (v == 0) continue;
                const int n = std::abs(v);
                if (!cell_live(n)) {
                    bad = true;
                    break;
                }
                if (nabor_faults(c, v, flags, nb, ns) != 0) bad = true;
            }
            for (int k = 1; k <= nb && !bad; ++k)
                if (NODIX(c, k) == 0) bad = true;
            if (flags & 4) {
                for (int k = 1; k <= s && !bad; ++k) {
                    const int d = BDID(c, k), v = NABOR(c, k);
                    if (d != 0) {
                        const int j = v > 0 ? nabor_index(v, c) : 0;
                        if (j && BDID(v, j) != d) bad = true;
                    } else if (!(v > 0 && cell_live(v) && CELLREG[v] == CELLREG[c])) {
                        bad = true;
                    }
                }
            }
            // The more costly tests run only while the cell is still good, as one fault already
            // settles the answer.
            if ((flags & 8) && !bad) {
                load_element(rec, c, b, POS);
                if (rec.measure(space_dim) <= 0) bad = true;
            }
            if ((flags & 32) && !bad) {
                if (cell_dim == 2) {
                    for (int k = 1; k <= 3 && !bad; ++k) {
                        const int p = NODIX(c, k % 3 + 1), q = NODIX(c, (k + 1) % 3 + 1);
                        const int x = common_cell(p, q);
                        const int y = x == c ? last_common_cell(p, q) : x;
                        if (x == c && y == c) {
                            if (NABOR(c, k) > 0) bad = true;
                            continue;
                        }
                        const int o = x == c ? y : x;
                        if (NABOR(c, k) != o || !nabor_index(o, c)) bad = true;
                    }
                } else if (cell_dim == 3) {
                    for (int k = 1; k <= 4 && !bad; ++k) {
                        const int a = NODIX(c, tet_face[k - 1][0]), bb = NODIX(c, tet_face[k - 1][1]),
                                  d = NODIX(c, tet_face[k - 1][2]);
                        if (common_cells3(common, a, bb, d) != 2) {
                            if (NABOR(c, k) > 0) bad = true;
                            continue;
                        }
                        const int o = common[1] == c ? common[2] : common[1];
                        const bool lists = nabor_index(o, c) != 0;
                        if (!((lists && NABOR(c, k) == o) || (!lists && NABOR(c, k) == -o))) bad = true;
                    }
                }
            }
            // Each worker writes only its own element, and chars are separate memory locations, so
            // no lock is needed. A std::vector<bool> packs its flags into shared words and would
            // make these writes race.
            if (bad) fault[std::size_t(w)] = 1;
        }
    };
    share_out(pool, NCELLS, cells, "coremesh::check_mesh");
    if (any_fault()) return false;
    // Rows against lists: the live cells at each live node by the rows ...
    std::vector<int> by_rows(std::size_t(NODES) + 1, 0);
    // Counted on the calling thread because cells of different ranges share nodes and would
    // increment the same counter. An empty slot cannot turn up in a live cell here, since the cell
    // pass has already returned false for it.
    for (int c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        for (int k = 1; k <= nb; ++k) {
            const int m = NODIX(c, k);
            if (node_live(m)) ++by_rows[std::size_t(m)];
        }
    }
    // ... against each list's entries: every one a live cell holding the node, none twice.
    auto lists = [&](int lo, int hi, int w) {
        for (int n = lo; n <= hi && !fault[std::size_t(w)]; ++n) {
            if (!node_live(n)) continue;
            const lvector& l = NODECELLS[n];
            int sound = 0;
            for (int i = 1; i <= l.count(); ++i) {
                const int c = l[i];
                bool found = false;
                if (c >= 1 && c <= NCELLS)
                    for (int k = 1; k <= nb; ++k) found = found || NODIX(c, k) == n;
                // Stricter than check_tables, which passes over a dead cell that still holds the
                // node. Here such an entry sends the mesh to the serial checks, which then decide
                // whether there is anything to report.
                if (!found || !cell_live(c)) {
                    fault[std::size_t(w)] = 1;
                    break;
                }
                for (int j = 1; j < i; ++j)
                    if (l[j] == c) fault[std::size_t(w)] = 1;
                ++sound;
            }
            // The entries counted are distinct live cells that hold n, so a count equal to that
            // from the rows means no cell is missing from the list.
            if (sound != by_rows[std::size_t(n)]) fault[std::size_t(w)] = 1;
        }
    };
    share_out(pool, NODES, lists, "coremesh::check_mesh");
    return !any_fault();
}

// ---- the grid report ----

void coremesh::print(FILE* f, const char* heading, int region) {
    // Region 0 stands for the whole mesh. For another region a node is printed if at least one
    // cell in its list belongs to it, so nodes on an interface appear in the reports of both
    // regions.
    QV_TRACE("coremesh::print");
    std::fprintf(f, " %s  GRID REPORT   %s (%s)\n\n %d NODES   %d CELLS\n\n", heading ? heading : "", label(basis),
                 label(target_basis), NODES, NCELLS);
    std::string h = " node  |";
    for (int i = 0; i < space_dim; ++i) h += std::string(11, ' ');
    h += " | bdry |    scale   | image | ( #)  cells\n";
    std::fputs(h.c_str(), f);
    std::string rule(std::size_t(9 + 11 * space_dim + 57), '-');
    std::fprintf(f, "%s\n", rule.c_str());
    // Reset here because print_node adds to it for each dead node it is given, including calls
    // from outside this report.
    dead_nodes = 0;
    for (int n = 1; n <= NODES; ++n) {
        if (region != 0) {
            bool in = false;
            for (int c : NODECELLS[n]) in = in || (c >= 1 && c <= NCELLS && CELLREG[c] == region);
            if (!in) continue;
        }
        print_node(f, n);
        if (n % 256 == 0) test_interrupt();
    }
    std::fprintf(f, "%s\n", rule.c_str());
    std::fprintf(log_stream(), "%6d DEAD NODES", dead_nodes);
    print_cells(f, region);
    if (region == 0) print_extra(f);
}

void coremesh::print_node(FILE* f, int n) {
    if (!node_live(n)) {
        dead_nodes += 1;
        return;
    }
    std::string s = fmt("%6d |", n);
    const double xyz[3] = {POS[n].x, POS[n].y, POS[n].z};
    for (int i = 0; i < space_dim && i < 3; ++i) s += fmt(i == 0 ? " %10s " : "%10s ", number(xyz[i]).c_str());
    int kind = NODEKIND[n];
    char letter = kind == 0 ? 'i' : kind == 1 ? 'j' : kind == 2 ? 'e' : kind == 3 ? 'f' : kind == 4 ? 'x' : kind == 5 ? 'p' : '?';
    s += fmt("| %c%3d ", letter, KINDEX[n]);
    std::fputs(s.c_str(), f);
    int w = print_node_extra(f, n);
    const lvector& l = NODECELLS[n];
    std::string t = fmt("| (%2d)", l.count());
    int col = (space_dim <= 1 ? 20 : space_dim == 2 ? 31 : 42) + w + 13;
    for (int i = 1; i <= l.count(); ++i) {
        t += fmt("%7d", l[i]);
        // The list wraps after every tenth cell: 23 cells take lines of 10, 10 and 3. The test i <
        // l.count() prevents an empty continuation line when the count is an exact multiple of
        // ten. The column includes w, the width reported by print_node_extra.
        if (i % 10 == 0 && i < l.count()) t += "\n" + std::string(std::size_t(col), ' ');
    }
    t += "\n";
    std::fputs(t.c_str(), f);
}

void coremesh::print_cells(FILE* f, int region) {
    QV_TRACE("coremesh::print_cells");
    const int s = cell_dim + 1;
    std::fprintf(f, "\n\n %d %s CELLS\n\n", NCELLS, label(basis));
    std::string h = " cell  |      nodes    ";
    for (int k = 2; k < nodes_per_cell; ++k) h += std::string(7, ' ');
    h += "| reg mat |     bdy ";
    for (int k = 2; k < s; ++k) h += std::string(4, ' ');
    h += "| g  |       neighbors     ";
    for (int k = 3; k < s; ++k) h += std::string(7, ' ');
    h += " | area";
    std::string rule(h.size() + 19, '-');
    std::fprintf(f, "%s\n%s\n", h.c_str(), rule.c_str());
    report_total = 0;
    report_cells = 0;
    report_rms = 0;
    dead_cells = 0;
    // The starting values lie beyond any ordinary cell size, so the first live cell printed
    // replaces both.
    report_min = 1e300;
    report_max = -1e300;
    for (int c = 1; c <= NCELLS; ++c) {
        if (region != 0 && CELLREG[c] != region) continue;
        // The record must be loaded before the call because print_cell takes the area from the
        // record it is given and not from the cell number. Dead cells need no load, as print_cell
        // only counts them.
        if (cell_live(c)) load_cell(elem3, c);
        print_cell(f, c, report_total, *local3);
        if (c % 256 == 0) test_interrupt();
    }
    std::fprintf(f, "%s\n", rule.c_str());
    std::fprintf(log_stream(), "%6d DEAD CELLS", dead_cells);
    int width = 7 + 7 * nodes_per_cell + 14 + 4 * s + 5 + 2 + 7 * s;
    std::fprintf(f, "%*s | %10s\n", width, "", number(report_total).c_str());
    // Until here report_rms holds the sum of squares gathered by print_cell. Sizes 3 and 4 give
    // sqrt(25 / 2), about 3.54. With no cell printed the division is skipped.
    if (report_cells > 0) report_rms = std::sqrt(report_rms / report_cells);
    std::fprintf(log_stream(), "AREA MIN(%d)=%g MAX(%d)=%g RMS(%d)=%g\n", report_min_cell, report_min,
                 report_max_cell, report_max, report_cells, report_rms);
    std::fprintf(f, "\n\n");
}

void coremesh::print_cell(FILE* f, int c, double& total, cell_point& r) {
    // Callers may pass any number: an index outside 1..NCELLS gives an ILLEGAL row before any
    // table is read. show_cell relies on this for entries it has not tested.
    if (c < 1 || c > NCELLS) {
        std::fprintf(f, "%6d | ILLEGAL\n", c);
        return;
    }
    if (!cell_live(c)) {
        dead_cells += 1;
        return;
    }
    const int s = cell_dim + 1;
    double a = r.cell_area(space_dim);
    std::string t = fmt("%6d |", c);
    // The record's element may have fewer nodes than a row has slots; only the slots in use are
    // printed.
    int slots = r.elem ? std::min(r.elem->nodes, nodes_per_cell) : nodes_per_cell;
    for (int k = 1; k <= slots; ++k) t += fmt("%7d", NODIX(c, k));
    t += fmt(" | %3d %3d |", CELLREG[c], CELLMAT[c]);
    for (int k = 1; k <= s; ++k) t += fmt("%4d", BDID(c, k));
    t += fmt(" | g%1d", cell_order(c));
    t += " |";
    for (int k = 1; k <= s; ++k) t += fmt("%7d", NABOR(c, k));
    t += fmt(" | %10s", number(a).c_str());
    std::fputs(t.c_str(), f);
    print_cell_extra(f, c);
    std::fputc('\n', f);
    report_cells += 1;
    total += a;
    // The minimum, maximum and RMS are taken from scale_size and not from the area itself, while
    // the total adds plain areas. The comparisons are strict, so among equal cells the first one
    // is named.
    double z = scale_size(c, a);
    if (z < report_min) report_min = z, report_min_cell = c;
    if (z > report_max) report_max = z, report_max_cell = c;
    report_rms += z * z;
}

void coremesh::show_cell(FILE* f, int c) {
    // The area goes into a throwaway total so that report_total is not changed. The other report
    // counters are still updated by print_cell; print_cells resets the counts, the sums and the
    // extreme values when it starts.
    double scratch = 0;
    if (c >= 1 && c <= NCELLS) load_cell(elem3, c);
    local3->set_element(&elem3);
    print_cell(f, c, scratch, *local3);
}

void coremesh::print_nodecells(FILE* f, int n) const {
    std::string t = " NODECELLS:";
    for (int c : NODECELLS[n]) t += fmt("%6d", c);
    std::fprintf(f, "%s\n", t.c_str());
}

void coremesh::print_nodix(FILE* f, int c, const char* label_text) const {
    std::string t = fmt("  %s ", label_text ? label_text : "");
    for (int k = 1; k <= nodes_per_cell; ++k) t += fmt("%6d", NODIX(c, k));
    std::fprintf(f, "%s\n", t.c_str());
}
