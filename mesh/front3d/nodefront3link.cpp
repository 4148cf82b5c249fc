// Sheet links of the three-dimensional front: a thin layer between two
// sheet surfaces, thinner than a tenth of the spacing, is filled by prisms
// of three cells before the growth, since an advance could never fit a
// node into it.
//
// Each prism stands on a face of the lower sheet under a face of the upper
// one.  The first prisms are those at the layer's rim, where a wall face
// stands upright on the sheet face; each prism leaves its inner sides on
// the front, upright in their turn, so passes work inward until a pass
// makes nothing.  A prism is cut into three cells along the diagonals that
// its sides already have on the front; a prism whose cells would not all
// be positive, or whose sides fit no cut (a twisted prism, which needs a
// node inside), is left to the growth and noted in the log.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/front3d/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "numeric/geometry/tetvolume.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// A face's vertices rotated to start at the least.
std::array<int, 3> canonical(int a, int b, int c) {
    if (b < a && b < c) return {b, c, a};
    if (c < a && c < b) return {c, a, b};
    return {a, b, c};
}

}  // namespace

int nodefront3::simple_taco(int a, int b, int c, int d) {
    QV_TRACE("nodefront3::simple_taco");
    const int f = find_face(a, b, c), g = find_face(b, d, c);
    if (f == 0 || g == 0) return 0;
    if (!(tet_volume6(P(a), P(b), P(c), P(d)) > 0)) return 0;
    if (pinches(a, b, c, d)) return pinchout(a, b, c, d, f, g, 2);
    fold_taco(f, g, a, b, c, d, 2);
    for (int x : {a, b, c, d}) {
        vertex& v = V_[size_t(x)];
        if (v.faces.empty()) v.alive = 0;
        if (!v.alive) continue;
        order_fan(x);
        ++v.stamp;
    }
    return 1;
}

void nodefront3::report_sheet_link(int code) {
    char text[64];
    std::snprintf(text, sizeof text, "SHEET_LINK %03x FAILED!", code);
    if (host_) host_->pause_quit(text);
}

int nodefront3::sheet_link(int a1, int a2, int a3, int u1, int u2, int u3) {
    QV_TRACE("nodefront3::sheet_link");
    auto linked = [&](int x, int y) {
        for (int f : V_[size_t(x)].faces)
            if (F_[size_t(f)].alive && face_has(f, y)) return true;
        return false;
    };
    int A[3] = {a1, a2, a3}, U[3] = {u1, u2, u3};
    auto digit = [&](int i, int j) {  // the side of A_i A_j U_j U_i
        return linked(A[j], U[i]) ? 1 : linked(A[i], U[j]) ? 2 : 0;
    };
    int last = 0;
    for (int turn = 0; turn < 3; ++turn) {
        const int code = digit(1, 2) << 8 | digit(2, 0) << 4 | digit(0, 1);
        if (turn == 0) last = code;
        const int A1 = A[0], A2 = A[1], A3 = A[2], U1 = U[0], U2 = U[1], U3 = U[2];
        std::vector<std::array<int, 4>> calls;
        switch (code) {
            case 0x100: case 0x110: case 0x112:
                calls = {{A1, A2, A3, U2}, {A1, U2, A3, U3}, {A1, U2, U3, U1}};
                break;
            case 0x200: case 0x210: case 0x212:
                calls = {{A1, A2, A3, U3}, {A1, A2, U3, U2}, {A1, U2, U3, U1}};
                break;
            case 0x120: case 0x121:
                calls = {{A2, A3, A1, U1}, {U1, A2, A3, U2}, {U1, U2, A3, U3}};
                break;
            case 0x220: case 0x221:
                calls = {{A2, A3, A1, U1}, {A2, A3, U1, U3}, {A2, U3, U1, U2}};
                break;
            default:
                break;  // a twisted prism (0x111, 0x222) needs a node inside: left to the growth
        }
        if (!calls.empty()) {
            // Play the cut on the faces around the prism first: every taco
            // must be on the front and every cell positive, or nothing is built.
            std::vector<std::array<int, 3>> faces;
            for (int x : {a1, a2, a3, u1, u2, u3})
                for (int f : V_[size_t(x)].faces) {
                    const face& F = F_[size_t(f)];
                    if (F.alive) faces.push_back(canonical(F.v[0], F.v[1], F.v[2]));
                }
            std::sort(faces.begin(), faces.end());
            faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
            auto take = [&](int x, int y, int z) {
                auto it = std::find(faces.begin(), faces.end(), canonical(x, y, z));
                if (it == faces.end()) return false;
                faces.erase(it);
                return true;
            };
            auto put = [&](int x, int y, int z) {
                if (!take(x, z, y)) faces.push_back(canonical(x, y, z));
            };
            bool fits = true;
            for (const auto& c : calls) {
                if (!(tet_volume6(P(c[0]), P(c[1]), P(c[2]), P(c[3])) > 0) || !take(c[0], c[1], c[2]) ||
                    !take(c[1], c[3], c[2])) {
                    fits = false;
                    break;
                }
                put(c[0], c[1], c[3]);
                put(c[0], c[3], c[2]);
            }
            if (fits) {
                // A pinch-out on the way changes the faces the rest of the
                // cut was played on: what is left of the prism goes to the growth.
                int made = 0;
                bool lost = false;
                for (const auto& c : calls) {
                    const int one = simple_taco(c[0], c[1], c[2], c[3]);
                    made += one;
                    if (one == 0) {
                        lost = !find_face(c[0], c[1], c[2]) || !find_face(c[1], c[3], c[2]);
                        break;
                    }
                }
                if (lost) {
                    if (FILE* log = current_context()->log_stream)
                        std::fprintf(log, "SHEET_LINK %03x LEFT TO THE GROWTH AFTER %d CELLS\n", code, made);
                } else if (made != int(calls.size())) {
                    report_sheet_link(code);
                }
                return made;
            }
        }
        std::rotate(A, A + 1, A + 3);
        std::rotate(U, U + 1, U + 3);
    }
    // A twisted prism (the diagonals of its sides turn one way round) has
    // no cut into three cells: when its eight faces close it on the front,
    // a node at its centre makes eight cells.
    if (last == 0x111 || last == 0x222) {
        const int made = prism_star(a1, a2, a3, u1, u2, u3);
        if (made > 0) return made;
    }
    // Left to the growth: noted in the log only.
    if (FILE* log = current_context()->log_stream) std::fprintf(log, "SHEET_LINK %03x FAILED!\n", last);
    return 0;
}

int nodefront3::prism_star(int a1, int a2, int a3, int u1, int u2, int u3) {
    const int corners[6] = {a1, a2, a3, u1, u2, u3};
    auto corner = [&](int x) { return std::find(corners, corners + 6, x) != corners + 6; };
    std::vector<int> faces;
    for (int x : corners)
        for (int f : V_[size_t(x)].faces) {
            const face& F = F_[size_t(f)];
            if (F.alive && corner(F.v[0]) && corner(F.v[1]) && corner(F.v[2]) &&
                std::find(faces.begin(), faces.end(), f) == faces.end())
                faces.push_back(f);
        }
    if (faces.size() != 8) return 0;
    // Closed: every directed edge of the eight has its reverse among them.
    for (int f : faces)
        for (int k = 0; k < 3; ++k) {
            const int x = F_[size_t(f)].v[k], y = F_[size_t(f)].v[(k + 1) % 3];
            int reverse = 0;
            for (int g : faces)
                for (int j = 0; j < 3; ++j) reverse += F_[size_t(g)].v[j] == y && F_[size_t(g)].v[(j + 1) % 3] == x;
            if (reverse != 1) return 0;
        }
    dpoint3 centre{0, 0, 0};
    double h = 0;
    for (int x : corners) centre = centre + P(x), h += V_[size_t(x)].scale;
    centre = (1.0 / 6) * centre;
    for (int f : faces) {
        const face& F = F_[size_t(f)];
        if (!(tet_volume6(P(F.v[0]), P(F.v[1]), P(F.v[2]), centre) > 0)) return 0;
    }
    const int tx = new_target_node(centre, h / 6);
    move_ = 4;
    for (int f : faces) {
        const face& F = F_[size_t(f)];
        make_tet(V_[size_t(F.v[0])].target, V_[size_t(F.v[1])].target, V_[size_t(F.v[2])].target, tx, F.bdid);
    }
    for (int f : faces) kill_face(f);
    for (int x : corners)
        if (V_[size_t(x)].alive) {
            order_fan(x);
            ++V_[size_t(x)].stamp;
        }
    return 8;
}

int nodefront3::sheet_links() {
    QV_TRACE("nodefront3::sheet_links");
    if (sheet_face1 <= 0 || sheet_face2 <= 0) return 0;
    int total = 0;
    // Every pass that makes cells fills at least one prism; the prisms are
    // bounded by the sheet faces at the start.
    const int passes_limit = live_faces_ + 1;
    for (int pass = 0; pass < passes_limit; ++pass) {
        int links = 0;
        const size_t nf = F_.size();
        for (size_t f = 1; f < nf; ++f) {
            if (!F_[f].alive) continue;
            const int bd = F_[f].bdid;
            if (bd != sheet_face1 && bd != sheet_face2) continue;
            const int other = bd == sheet_face1 ? sheet_face2 : sheet_face1;
            for (int k = 0; k < 3 && F_[f].alive; ++k) {
                const int x1 = F_[f].v[k], x2 = F_[f].v[(k + 1) % 3], x3 = F_[f].v[(k + 2) % 3];
                // The face across x2-x3 (side k + 1) stands upright on f.
                int g = 0;
                const double angle = taco_angle(int(f), k + 1, g);
                if (g == 0 || std::fabs(angle - pi / 2) > 0.1) continue;
                int w = 0;
                for (int y : F_[size_t(g)].v)
                    if (y != x2 && y != x3) w = y;
                if (w == 0) continue;
                const double dist = dot(F_[f].normal, P(w) - P(x1));
                if (!(dist > 0) || !(dist < 0.1 * std::min(V_[size_t(w)].scale, V_[size_t(x1)].scale))) continue;
                // The face of the other sheet at w whose vertices stand over
                // x1, x2, x3 (its order reversed: it faces down).
                const double near = 1.1 * dist;
                int found[3] = {0, 0, 0};
                for (int h : V_[size_t(w)].faces) {
                    const face& H = F_[size_t(h)];
                    if (!H.alive || H.bdid != other) continue;
                    for (int r = 0; r < 3 && !found[0]; ++r) {
                        const int y1 = H.v[r], y2 = H.v[(r + 2) % 3], y3 = H.v[(r + 1) % 3];
                        if (norm(P(y1) - P(x1)) < near && norm(P(y2) - P(x2)) < near && norm(P(y3) - P(x3)) < near)
                            found[0] = y1, found[1] = y2, found[2] = y3;
                    }
                    if (found[0]) break;
                }
                if (!found[0]) continue;
                const int made = sheet_link(x1, x2, x3, found[0], found[1], found[2]);
                links += made;
                if (made > 0) break;
            }
        }
        total += links;
        if (links == 0) break;
    }
    return total;
}
