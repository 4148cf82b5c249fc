// The boundary-condition store: records, tag interning, merge precedence,
// region lookup and the debug dump.
#include "expr/records/bcs.h"

#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/trees/treecse.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/trees.h"

// Stores each distinct boundary condition once and refers to it by index from per-variable lists,
// which are themselves interned as numbered tags. A condition enters through find_bc, which reuses
// an equal record or appends one; its index goes into a list that new_tag turns into a tag.
// merge_tags combines two tags by running merge_bclist on a copy and interning the result, so
// existing tags keep their meaning. Index 0 and tag 0 both mean that no condition is set.
const char* bc_kind_name(int kind, bool upper) {
    static const char* const lower[] = {"???", "nat", "val", "???", "nrm", "tan",
                                        "vpt", "lpt", "jmp", "fix", "vel", "velpt"};
    static const char* const higher[] = {"???", "NAT", "VAL", "???", "NRM", "TAN",
                                         "VPT", "LPT", "JMP", "FIX", "VEL", "VELPT"};
    if (kind < 0 || kind > 11) return "???";
    return upper ? higher[kind] : lower[kind];
}

bcrec::~bcrec() {
    trees::destruct_tree(&formula);
    regeq.release(true);
    regterms.release(true);
    regjac1.Release(true);
    regjac2.Release(true);
}

bcs::~bcs() {
    release();
    tags.Release(true);
}

int bcs::new_bc() { return append_new(); }

void bcs::set_bc(int index, tree* formula, int kind, int variable, int seq) {
    QV_TRACE("bcs::set_bc");
    bcrec& r = (*this)[index];
    // Setting the same formula again must not destroy it, since the record goes on using that
    // pointer.
    if (r.formula != formula) trees::destruct_tree(&r.formula);
    r.formula = formula;
    r.kind = kind;
    r.varno = variable;
    r.seq = seq;
}

int bcs::find_bc(tree* formula, int kind, int variable, int seq) {
    QV_TRACE("bcs::find_bc");
    for (int i = 1; i <= count; ++i) {
        const bcrec& r = (*this)[i];
        // The cheap number comparisons come first, so the trees are compared only when kind,
        // variable and seq already agree.
        if (r.kind == kind && r.varno == variable && r.seq == seq && trees::tree_equal(r.formula, formula))
            return i;
    }
    int n = new_bc();
    set_bc(n, formula, kind, variable, seq);
    return n;
}

int bcs::new_tag(const nvector& list) {
    QV_TRACE("bcs::new_tag");
    bool any = false;
    for (int v = 1; v <= list.count(); ++v) any = any || list[v] != 0;
    if (!any) return 0;
    for (int t = 1; t <= tags.count(); ++t) {
        const nvector& l = tags[t];
        // Lists of different length never share a tag, even if the extra entries are all 0: (3)
        // and (3, 0) get two tags.
        if (l.count() != list.count()) continue;
        bool same = true;
        for (int v = 1; v <= l.count() && same; ++v) same = l[v] == list[v];
        if (same) return t;
    }
    int n = tags.count() + 1;
    // Capacity grows in steps of 8 with the count unchanged; the next call then adds the one new
    // entry.
    if (n > tags.capacity()) tags.Resize(tags.count(), tags.capacity() + 8);
    tags.Resize(n);
    tags[n].copy(list);
    return n;
}

int bcs::merge_bclist(nvector& into, const nvector& from) const {
    if (into.count() < from.count()) {
        int old = into.count();
        into.resize(from.count());
        // The added slots must read as 0, because the loop below takes them as the old indices.
        for (int v = old + 1; v <= from.count(); ++v) into[v] = 0;
    }
    int conflicts = 0;
    for (int v = 1; v <= from.count(); ++v) {
        int oldi = into[v], newi = from[v];
        if (newi == 0 || newi == oldi) continue;
        const bcrec* nr = at(newi);
        const bcrec* orr = oldi ? at(oldi) : nullptr;
        if (!nr || nr->kind > 11) continue;
        int okind = orr ? orr->kind : 0, oseq = orr ? orr->seq : 0;
        bool replace = false;
        switch (nr->kind) {
        case bc_value:
        case bc_vpoint:
        case bc_fix:
        case bc_velocity:
        case bc_velpoint:
            if (bc_is_value(okind)) {
                // Between two value kinds the higher seq wins: seq 2 replaces seq 1. On a tie or a
                // lower seq the old entry stays and a conflict is counted.
                if (oseq < nr->seq)
                    replace = true;
                else
                    ++conflicts;
            } else if (okind != bc_jump) {
                replace = true;
            }
            break;
        case bc_natural:
            // A natural condition fills an empty entry or replaces a natural one of lower seq; it
            // never displaces another kind.
            replace = oldi == 0 || (okind == bc_natural && oseq < nr->seq);
            break;
        case bc_lpoint:
        case bc_jump:
            // Load points and jumps win regardless of seq, so the order in which lists are merged
            // matters for them.
            replace = true;
            break;
        default:
            break;
        }
        if (replace) into[v] = std::uint16_t(newi);
    }
    return conflicts;
}

int bcs::merge_tags(int a, int b) {
    QV_TRACE("bcs::merge_tags");
    if (a == 0) return b;
    if (b == 0 || a == b) return a;
    nvector merged;
    // Work on a copy: tags[a] may be in use elsewhere and must keep its contents. Swapping a and b
    // can change the result, since ties keep a's entry.
    merged.copy(tags[a]);
    merge_bclist(merged, tags[b]);
    return new_tag(merged);
}

int bcs::lookup_region_bc(int index, int region) const {
    const bcrec& r = (*this)[index];
    for (int p = 1; p <= r.REGIONS.count(); ++p)
        if (r.REGIONS[p] == region) return p;
    // The region list is written to the log before throwing, as the error text itself names
    // neither the region nor the record's regions.
    std::string s = "UNLISTED REGION " + std::to_string(region) + " OF " + std::to_string(r.REGIONS.count()) + ":";
    for (int p = 1; p <= r.REGIONS.count(); ++p) s += " " + std::to_string(r.REGIONS[p]);
    s += "\n";
    std::fputs(s.c_str(), current_context()->log_stream);
    Thrower::internal_error("Look Up BC in Unlisted Region");
}

void bcs::print_tables(FILE* f, const bstringvector& names) const {
    if (!f) return;
    std::fprintf(f, "\nBOUNDARY CONDITION TAGS with associated BC INDEX\n");
    for (int t = 1; t <= tags.count(); ++t) {
        // Pads the number to three columns: tag 7 gets two spaces, tag 12 one, and 1000 none.
        std::string s = "BC TAG " + std::string(3 - std::min<std::size_t>(3, std::to_string(t).size()), ' ') +
                        std::to_string(t) + ":";
        const nvector& l = tags[t];
        for (int v = 1; v <= l.count(); ++v) {
            int i = l[v];
            const bcrec* r = i ? at(i) : nullptr;
            // An empty entry is printed as nat(0), so the index tells it apart from a stored
            // natural condition.
            const char* k = i == 0 ? "nat" : bc_kind_name(r ? r->kind : 0, false);
            s += " " + std::string(k) + "(" + std::to_string(i) + ")";
        }
        s += "\n";
        std::fputs(s.c_str(), f);
    }
    std::fprintf(f, "\nBOUNDARY CONDITION FORMULAS [BCINDEX]\n");
    for (int i = 1; i <= count; ++i) {
        const bcrec& r = (*this)[i];
        std::string title = "BC INDEX " + std::to_string(i) + " " + bc_kind_name(r.kind, true) + "(";
        if (r.varno >= 1 && r.varno <= names.count()) title += names[r.varno].c_str();
        title += ")";
        trees::print_tree(r.formula, f, title.c_str());
        r.REGIONS.print(f, "REGIONS", 7, 10);
    }
}
