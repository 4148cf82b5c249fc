// Fit evaluation sets and the mesh nodes of named points.
#include "solve/fits/fitsets.h"

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/evalat.h"
#include "expr/eval/treeval.h"
#include "expr/records/identity.h"
#include "expr/records/params.h"
#include "expr/trees/optable.h"
#include "reader/grammar/idrec.h"
#include "solve/evalspace.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runhost.h"

namespace fitting {

namespace {

// The domain whose regions and faces the mesh's cells name: in three
// dimensions the built domain's bricks and faces, else the run's domain.
const ::domain& cell_domain(const pdedat& p) {
    if (p.dimension == 3 && p.built_domain) return *p.built_domain;
    return p.domain;
}

// The name at selector position k (null when there is none or it is empty).
const bstring* name_at(const fit_request& f, int k) {
    // Selector positions count from 1. An absent name and an empty one both come back as null, so
    // callers need a single test.
    if (k < 1 || k > f.names.count()) return nullptr;
    const bstring& n = f.names[k];
    return n.length ? &n : nullptr;
}

bool is_word(const bstring* n, const char* word) { return n && n->casecmp(word) == 0; }

// Puts the name in place of the first %s, or nothing when name is null, and raises at the
// request's source position. It does not return, so the checks need no result after it.
[[noreturn]] void fail(const fit_request& f, const char* format, const bstring* name) {
    std::string text = format;
    std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name ? name->c_str() : "");
    Thrower::parse_error(f.source, text.c_str());
}

// Assigning replaces the length and every flag, so a set that is mapped again keeps nothing from
// before. A negative count gives an empty set.
void sized(std::vector<std::uint8_t>& v, int n) { v.assign(std::size_t(n > 0 ? n : 0), 0); }

bool empty(const std::vector<std::uint8_t>& v) {
    for (std::uint8_t b : v)
        if (b) return false;
    return true;
}

// An empty selection: Continue keeps it; Abort, and any run without dialogs, is the script error.
void empty_selection(pdedat& p, const fit_request& f, const char* format) {
    // BLINDINTEGRALS accepts an empty selection before a message is built or a question asked.
    if (p.run.blindintegrals) return;
    std::string text = format;
    // The format must contain %s, because replace throws std::out_of_range when find returns npos.
    text.replace(text.find("%s"), 2, op_row(std::uint32_t(f.op)).description);
    // The question needs a solver thread that is neither silent nor headless, and a run that is
    // not a batch entry. Otherwise control falls through to the script error.
    bool ask = p.thread && !p.thread->options().silent && !p.thread->options().headless && !p.batch_entry;
    if (ask && p.thread->host()->ask_choice(p.thread, "Error", text.c_str(), "Continue", "Abort", nullptr) != 0)
        return;
    Thrower::parse_error(f.source, text.c_str());
}

// Number n has its flag at n - 1. Numbers outside the set are ignored, so a caller may pass a side
// number of 0.
void set(std::vector<std::uint8_t>& v, int n) {
    if (n >= 1 && std::size_t(n) <= v.size()) v[std::size_t(n - 1)] = 1;
}

}  // namespace

namespace {

// Notes that the name at position k has been matched.
void mark(selector_marks* used, int k) {
    // Marks are indexed by the position itself, unlike the evaluation sets, so slot 0 stays unused
    // and the vector grows to k + 1 entries.
    if (!used || k < 1) return;
    if (used->size() <= std::size_t(k)) used->resize(std::size_t(k) + 1, 0);
    (*used)[std::size_t(k)] = 1;
}

}  // namespace

int check_fit_region(pdedat& p, const fit_request& f, int k, bool required, selector_marks* used) {
    const bstring* n = name_at(f, k);
    if (!n || is_word(n, "ALL")) return 0;
    int r = p.domain.find_region_name(*n);
    if (r >= 1 && r <= p.domain.regions.count) {
        // This is raised even when required is false: the name was found, so it cannot be left for
        // another kind of selector to match.
        if (p.domain.regions[r].kind != includereg) fail(f, "%s Does not Enclose a REGION", n);
        mark(used, k);
        return r;
    }
    if (required) fail(f, "Can't Find Region %s", n);
    return 0;
}

int check_fit_path(pdedat& p, const fit_request& f, int k, bool required, selector_marks* used) {
    const bstring* n = name_at(f, k);
    if (!n) return 0;
    int path = p.domain.loops.find_name(*n);
    if (path == 0 && required) fail(f, "Can't Find Boundary %s", n);
    if (path > 0) mark(used, k);
    return path;
}

int check_fit_feature(pdedat& p, const fit_request& f, int k, bool required, selector_marks* used) {
    const bstring* n = name_at(f, k);
    if (!n || is_word(n, "ALL")) return 0;
    int r = p.domain.find_region_name(*n);
    if (r < 1 || r > p.domain.regions.count) {
        if (required) fail(f, "Can't Find FEATURE %s", n);
        return 0;
    }
    // The mark comes before the test of the kind, so a name that labels an ordinary region counts
    // as matched although the result is 0.
    mark(used, k);
    if (p.domain.regions[r].kind != featurereg) {
        if (required) fail(f, "%s Does not Label a BOUNDARY", n);
        return 0;
    }
    return r;
}

int check_fit_layer(pdedat& p, const fit_request& f, int k, bool required, selector_marks* used) {
    const bstring* n = name_at(f, k);
    if (!n || is_word(n, "ALL")) return 0;
    int layer = p.domain.find_layer_name(*n);
    if (layer > 0) {
        mark(used, k);
        return layer;
    }
    if (required) fail(f, "Can't Find Layer %s", n);
    return 0;
}

int check_fit_surface(pdedat& p, const fit_request& f, int k, bool required) {
    const bstring* n = name_at(f, k);
    if (!n) return 0;
    int surface = p.domain.find_sheet_name(*n);
    if (surface <= 0 && required) fail(f, "Can't Find Surface %s", n);
    return surface > 0 ? surface : 0;
}

int check_fit_upper(const fit_request& f, int k, selector_marks* used) {
    const bstring* n = name_at(f, k);
    int u = is_word(n, "UPPER") ? 2 : is_word(n, "LOWER") ? 1 : 0;
    if (u) mark(used, k);
    return u;
}

void map_fit_regions(pdedat& p, const fit_request& f, fit_cover& out) {
    QV_TRACE("fitting::map_fit_regions");
    int count = cell_domain(p).regions.count;
    sized(out.regions, count);
    // A number in the request takes precedence over a name. In three dimensions an unknown first
    // name is no error yet, since it may name a layer.
    int r = f.n1 > 0 ? f.n1 : check_fit_region(p, f, 1, p.dimension < 3);
    if (p.dimension < 3) {
        for (int g = 1; g <= count; ++g)
            if (r == 0 || r == g) set(out.regions, g);
    } else {
        // A layered domain: the region records of two-dimensional region r (or all) in layer L (or all).
        int L = f.n2 > 0 ? f.n2 : check_fit_layer(p, f, 2, false);
        // With neither region nor layer found, position 1 is tried again as a layer, now required.
        // A single name that finds layer 3 thus selects the region records of layer 3, "ALL"
        // leaves both selectors 0 and selects everything, and an unknown name raises.
        if (L == 0 && r == 0) L = check_fit_layer(p, f, 1, true);
        for (int g = 1; g <= count; ++g) {
            const regionrec& R = cell_domain(p).regions[g];
            // A record without a base region stands for itself. A record 7 with base region 2 in
            // layer 3 is selected by r = 2 when L is 0 or 3, but not when L is 1.
            int base = R.baseregion > 0 ? R.baseregion : g;
            if ((r == 0 || base == r) && (L == 0 || R.layer == L)) set(out.regions, g);
        }
    }
    if (empty(out.regions)) empty_selection(p, f, "No Evaluation Regions Found for %s");
}

namespace {

// The two-dimensional region of a region record of a layered domain.
int base_of(const pdedat& p, int g) {
    const ::domain& K = cell_domain(p);
    // A number outside the domain gives 0, which equals no chosen region because callers compare
    // only with R >= 1.
    if (g < 1 || g > K.regions.count) return 0;
    int b = K.regions[g].baseregion;
    return b > 0 ? b : g;
}

// Whether region record g is missing (0) or a void layer region.
bool void_side(const pdedat& p, int g) {
    const ::domain& K = cell_domain(p);
    if (g < 1 || g > K.regions.count) return true;
    const regionrec& R = K.regions[g];
    return R.kind == voidreg || R.flags[0] != 0;
}

// Whether boundary path P runs along the plan edge of a sidewall face.
bool path_holds(const pdedat& p, int P, int edge) {
    if (P < 1 || P > p.domain.loops.count || edge == 0) return false;
    // A path lists its edges with a sign, so both signs of the plan edge count as a match.
    const lvector& list = p.domain.loops[P].edges;
    for (int i = 1; i <= list.count(); ++i)
        if (list[i] == edge || list[i] == -edge) return true;
    return false;
}

}  // namespace

// Settles the selectors first, then makes one pass over the faces, flagging each chosen face and
// the region on one of its sides, and lastly reports unmatched names and empty sets.
void map_fit_faces(pdedat& p, const fit_request& f, fit_cover& out) {
    QV_TRACE("fitting::map_fit_faces");
    const domainspec& d = p.domain;
    const ::domain& K = cell_domain(p);  // its faces and bricks
    sized(out.regions, K.regions.count);
    sized(out.faces, K.faces.count);
    selector_marks used;
    // The selectors: surface S, region R, layer L, path P and side U (2 upper, 1 lower).
    int S = 0, R = 0, L = 0, P = 0, U = 0;
    // Only a zero n1 is looked up by name. A negative one gives no surface, and the path, feature
    // and region checks follow.
    S = f.n1 > 0 ? f.n1 : (f.n1 == 0 ? check_fit_surface(p, f, 1, false) : 0);
    // The surface check keeps no marks, so its match is noted here; otherwise the last loop would
    // report the name as undefined.
    if (S > 0 && f.n1 == 0) mark(&used, 1);
    if (S >= 1) {
        R = f.n2 > 0 ? f.n2 : (f.n2 == 0 ? check_fit_region(p, f, 2, false, &used) : 0);
        // The layer or side word comes after the region if there is one. A surface followed by
        // "LOWER" reads it at position 2; a surface and a region followed by "LOWER" read it at
        // position 3.
        int at = R >= 1 ? 3 : 2;
        L = check_fit_layer(p, f, at, false, &used);
        // A side word is looked for only without a layer, as a layer already decides which side of
        // the surface is meant.
        if (L == 0) U = check_fit_upper(f, at, &used);
    } else {
        // The first name is tried as a path, then as a feature, and last as a region, so a path
        // wins over a region of the same name. A feature stands for the path of its first loop.
        P = check_fit_path(p, f, 1, false, &used);
        if (P == 0) {
            int feature = check_fit_feature(p, f, 1, false, &used);
            if (feature > 0 && d.regions[feature].loops.count() >= 1) P = int(d.regions[feature].loops[1]);
        }
        if (P >= 1) {
            // After a path the layer comes second, and a region is read from position 3 only when
            // a layer was given.
            L = f.n2 > 0 ? f.n2 : check_fit_layer(p, f, 2, false, &used);
            if (L >= 1) R = check_fit_region(p, f, 3, false, &used);
        } else {
            R = check_fit_region(p, f, 1, false, &used);
            L = f.n2 > 0 ? f.n2 : check_fit_layer(p, f, 2, false, &used);
        }
    }
    for (int n = 1; n <= K.faces.count; ++n) {
        const facerec& F = K.faces[n];
        const int A = F.region1, B = F.region2;
        const bool voidA = void_side(p, A), voidB = void_side(p, B);
        int region = 0;
        if (S >= 1) {
            // Faces of type 1 are the surfaces between layers, and R narrows them by the region
            // they carry.
            if (F.type != 1 || F.level != S || (R != 0 && F.surfregion != R)) continue;
            set(out.faces, n);
            // Without a layer the side that is not void supplies the region. Between two solid
            // sides it is region2, or region1 with "LOWER".
            if (L == 0) {
                if (voidA) region = B;
                else if (voidB) region = A;
                else region = U == 1 ? A : B;
            } else if (L == F.level) {
                // Surface n is the lower face of layer n and the upper face of layer n - 1. For a
                // face of level 3, L = 3 takes region2 and L = 2 takes region1; another layer adds
                // no region, though the face stays selected.
                region = B;
            } else if (F.level == L + 1) {
                region = A;
            }
        } else if (P >= 1) {
            if (F.type != 2 || !path_holds(p, P, F.entity) || (L != 0 && F.level != L)) continue;
            set(out.faces, n);
            // R does not narrow the sidewalls; it only picks the side whose region is taken. If
            // neither side belongs to R, the side that is not void is used, or the higher number
            // when both are solid.
            if (R >= 1 && base_of(p, B) == R) region = B;
            else if (R >= 1 && base_of(p, A) == R) region = A;
            else region = voidA ? B : voidB ? A : std::max(A, B);
        } else if (R == 0) {
            // The outside of the domain.
            if (voidB) {
                set(out.faces, n);
                region = A;
            } else if (voidA) {
                set(out.faces, n);
                region = B;
            }
        } else {
            auto chosen = [&](int g) {
                return g > 0 && base_of(p, g) == R && (L == 0 || K.regions[g].layer == L);
            };
            bool a = chosen(A), b = chosen(B);
            // A face with both sides chosen lies inside the selection, and one with neither lies
            // away from it. Where two layers of region R meet, the face is skipped for L = 0 but
            // kept when L names one of them.
            if (a == b) continue;
            set(out.faces, n);
            region = a ? A : B;
        }
        if (region > 0) set(out.regions, region);
    }
    // This runs before the tests for empty sets, so a misspelt name is reported by name and not as
    // an empty selection. The marks may be shorter than the list of names, hence the size test.
    for (int k = 1; k <= f.names.count(); ++k) {
        const bstring* n = name_at(f, k);
        if (n && (std::size_t(k) >= used.size() || !used[std::size_t(k)])) fail(f, "The Selector %s is Undefined", n);
    }
    if (empty(out.faces)) empty_selection(p, f, "No Evaluation Faces Found for %s");
    if (empty(out.regions)) empty_selection(p, f, "No Evaluation Regions Found for %s");
}

void map_fit_boundaries(pdedat& p, const fit_request& f, fit_cover& out) {
    QV_TRACE("fitting::map_fit_boundaries");
    sized(out.regions, p.domain.regions.count);
    sized(out.boundaries, p.domain.edges.count);
    int path = f.n1 > 0 ? f.n1 : check_fit_path(p, f, 1, false);
    if (path == 0) {
        // The name was no path, so it must be a feature and an unknown one raises here. No name,
        // or "ALL", gives 0 and leads to path 1.
        int feature = check_fit_feature(p, f, 1, true);
        if (feature > 0 && p.domain.regions[feature].loops.count() >= 1)
            path = int(p.domain.regions[feature].loops[1]);
        if (path == 0) path = 1;  // the outer boundary
    }
    int r = f.n2 > 0 ? f.n2 : check_fit_region(p, f, 2, false);
    // A selected region is flagged even if no edge of the path touches it.
    if (r > 0) set(out.regions, r);
    if (path < 1 || path > p.domain.loops.count) return;
    const lvector& list = p.domain.loops[path].edges;
    for (int i = 1; i <= list.count(); ++i) {
        // The sign of a listed edge is dropped, as the set is indexed by edge number.
        int e = list[i] < 0 ? -list[i] : list[i];
        if (e < 1 || e > p.domain.edges.count) continue;
        const edgerec& E = p.domain.edges[e];
        if (r != 0 && !E.regions.find(r)) continue;
        set(out.boundaries, e);
        // Without a region selector each edge adds one region: side1, or side2 when side1 is 0.
        // Sides 3 and 4 add only region 3; sides 0 and 4 add region 4.
        if (r == 0) {
            if (E.side1 == 0) {
                if (E.side2 > 0) set(out.regions, E.side2);
            } else if (E.side1 > 0) {
                set(out.regions, E.side1);
            }
        }
    }
}

void map_fits(pdedat& p, std::vector<fit_cover>& covers) {
    QV_TRACE("fitting::map_fits");
    covers.clear();
    covers.resize(p.fits.size());
    for (std::size_t k = 0; k < p.fits.size(); ++k) {
        const fit_request& f = *p.fits[k];
        int op = f.op;
        // The dimension decides how an operator is mapped, since bxposop and byposop occur in
        // both. A request that meets no branch keeps vectors of length zero.
        if (op == ops::volint) map_fit_regions(p, f, covers[k]);
        else if ((op == ops::bdryint || op == ops::bxposop || op == ops::byposop) && p.dimension == 2)
            map_fit_boundaries(p, f, covers[k]);
        else if ((op == ops::surfint || op == ops::bzposop || op == ops::bxposop || op == ops::byposop) &&
                 p.dimension == 3)
            map_fit_faces(p, f, covers[k]);
    }
}

void map_constraint_fits(pdedat& p, constraint& c) {
    QV_TRACE("fitting::map_constraint_fits");
    c.regions.create(cell_domain(p).regions.count);
    c.regions2.create(cell_domain(p).regions.count);
    c.faces.create(cell_domain(p).faces.count);
    c.edges.create(p.domain.edges.count);
    // The search only adds flags, so the sets must be sized and cleared before it, and
    // p.fit_covers must already hold the covers of the fits.
    find_integrals(p, c, c.residual);
}

void find_integrals(pdedat& p, constraint& c, const tree* root) {
    QV_TRACE("fitting::find_integrals");
    // An explicit stack, and each parameter's definition searched once: deep
    // trees and parameters used many times cost no recursion and no repeats.
    std::vector<const tree*> stack{root};
    std::vector<std::uint8_t> seen;
    const paramtable* table = p.forms ? &p.forms->params : nullptr;
    auto cover_of = [&](const tree* t) -> const fit_cover* {
        int k = t->index;
        return k >= 1 && std::size_t(k) <= p.fit_covers.size() ? &p.fit_covers[std::size_t(k - 1)] : nullptr;
    };
    auto add = [](bitvector& to, const std::vector<std::uint8_t>& from) {
        for (std::size_t i = 0; i < from.size(); ++i)
            if (from[i]) to.set(int(i) + 1);
    };
    while (!stack.empty()) {
        const tree* t = stack.back();
        stack.pop_back();
        if (!t) continue;
        switch (t->op) {
            case ops::volint:
                // The operands of an integral are not pushed, so an integral nested in its
                // integrand adds nothing of its own.
                if (const fit_cover* f = cover_of(t)) add(c.regions, f->regions);
                continue;
            case ops::surfint:
            case ops::bdryint:
                if (const fit_cover* f = cover_of(t)) {
                    add(c.regions2, f->regions);
                    add(c.edges, f->boundaries);
                }
                continue;
            case ops::timeint: continue;
            case ops::param:
            case ops::stageparam: {
                int n = t->index;
                // A staged parameter's index is that of its first stage, and later stages follow
                // it. Index 12 in stage 3 reads parameter 14.
                if (t->op == ops::stageparam && p.stage > 0) n += p.stage - 1;
                if (!table || n < 1 || n > table->count) continue;
                if (seen.size() <= std::size_t(n)) seen.resize(std::size_t(n) + 1, 0);
                // Besides saving work, this ends the search when parameter definitions refer back
                // to one another.
                if (seen[std::size_t(n)]) continue;
                seen[std::size_t(n)] = 1;
                stack.push_back(params::param_tree(*table, n, 0));
                continue;
            }
            default:
                if (t->group == leafop || t->op == ops::subref) continue;  // leaves keep numbers, not operands
                for (int k = 1; k <= t->arity; ++k) stack.push_back(t->operand(k));
        }
    }
}

namespace {

// The mesh node of the last domain joint within the joint tolerance of the point; 0 when none.
int joint_node_at(pdedat& p, const double xyz[3]) {
    const compmesh* m = p.mesh.get();
    dpoint3 at{xyz[0], xyz[1], xyz[2]};
    int node = 0;
    for (int j = 1; j <= p.domain.joints.count; ++j) {
        if (!p.domain.joints[j].near(at, p.domain.bounds.lock)) continue;
        // A later joint replaces an earlier result even when it has no mesh node, so the answer
        // can return to 0.
        node = m && j <= m->JOINTNODE.count() ? m->JOINTNODE[j] : 0;
    }
    return node;
}

// The calling thread's first context, bound to the run at time 0 without a cell.
evalcontext& point_context(pdedat& p) {
    evalspace* w = evalspaces::of(current_context());
    if (!w) w = evalspaces::create(current_context());
    // The workspace is bound again only when it last served another problem.
    if (w->problem != &p) w->bind(p);
    evalcontext& ctx = w->contexts[0];
    ctx.time = 0;
    ctx.cell = nullptr;
    return ctx;
}

}  // namespace

void tag_movable_points(pdedat& p) {
    QV_TRACE("fitting::tag_movable_points");
    if (!p.forms) return;
    paramtable& table = p.forms->params;
    evalcontext& ctx = point_context(p);
    for (int n = 1; n <= table.count; ++n) {
        param& q = table[n];
        if (q.kind() != ids::PointParameter || !q.definition) continue;
        double xyz[3];
        // Definitions are evaluated at time 0 without a cell, so the node found belongs to the
        // point's initial position.
        treeval::eval_point(ctx, xyz, q.definition, p.dimension);
        q.point_node = joint_node_at(p, xyz);
    }
}

void tag_movable_atpoints(pdedat& p, const treevector& points, ivector& tags) {
    QV_TRACE("fitting::tag_movable_atpoints");
    evalcontext& ctx = point_context(p);
    for (int i = 1; i <= tags.count() && i <= points.count; ++i) {
        if (tags[i] <= 0 || !points[i]) continue;
        double xyz[3];
        treeval::eval_point(ctx, xyz, points[i], p.dimension);
        int node = joint_node_at(p, xyz);
        // Tags are 16 bits wide: node 32767 is kept, while node 40000 becomes 0.
        tags[i] = std::int16_t(node >= 1 && node <= 32767 ? node : 0);
    }
}

}  // namespace fitting
