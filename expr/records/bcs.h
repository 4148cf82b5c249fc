// The boundary-condition store: every distinct condition of the script once
// (kind, variable, formula, the regions beside it and the per-region forms
// of the analysis), and the BC tag table through which joints, edges and
// faces name their conditions.  Tag t is a list of one condition index per
// variable (0 none); tag 0 stands for no condition at all.  Records and tags
// are only ever added, so numbers held elsewhere stay valid for the run.
//
// The store is a member of the run's analysed problem (formulas): the
// reader and the domain fill it, the equation analysis adds the per-region
// terms, and the domain's joint, edge and face queries read it through the
// tags.  None of its operations needs the domain itself, so it lives with
// the analysis that every later stage already depends on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "base/text/bstring.h"
#include "base/text/bstringvector.h"
#include "expr/records/recordlist.h"
#include "expr/trees/treevector.h"

class tree;

// Condition kinds.
enum bc_kind : int {
    bc_natural = 1,   // "NATURAL", "LOAD" on a path
    bc_value = 2,     // "VALUE" on a path
    bc_normal = 4,    // normal component
    bc_tangent = 5,   // tangential component
    bc_vpoint = 6,    // "POINT" "VALUE"
    bc_lpoint = 7,    // "POINT" "LOAD"
    bc_jump = 8,      // "CONTACT"
    bc_fix = 9,       // "FREEZE"
    bc_velocity = 10, // "VELOCITY" on a path
    bc_velpoint = 11, // "POINT" "VELOCITY"
};
// The kinds of the value type (1 << kind), and of load points and jumps.
inline constexpr std::uint32_t bc_value_mask = 0xe44;
inline constexpr std::uint32_t bc_load_jump_mask = 0x180;
// Whether the kind is of the value type.
inline bool bc_is_value(int kind) { return kind >= 0 && kind < 32 && (bc_value_mask >> kind) & 1; }
// The dump abbreviation of a kind ("nat", ..., "???"), lower or upper case.
const char* bc_kind_name(int kind, bool upper);

// One condition.
struct bcrec {
    bstring text1, text2;  // spare texts
    tree* formula = nullptr;  // the expression as read (owned)
    lvector REGIONS;       // regions beside it, ascending, no duplicates (filled by the analysis)
    int kind = 0;          // bc_kind
    std::uint8_t coupled = 0;  // set by the analysis: the condition is an equation of its variable
    int varno = 0;         // the variable
    int seq = 0;           // specificity: the higher wins in merges
    treevector regeq;      // per region: the region's prepared form of the formula (owned)
    treevector regterms;   // per region: the analysed residual term (owned)
    treevector2 regjac1;   // [region position][variable]: the Jacobian row (owned)
    treevector2 regjac2;   // [region position][variable]: the time-Jacobian row, velocity kinds (owned)
    nvector regflags;      // per region: analysis words
    nvector depends;       // parameter numbers the formula uses, ascending (set by the analysis)

    bcrec() = default;
    bcrec(const bcrec&) = delete;
    bcrec& operator=(const bcrec&) = delete;
    // Destroys the trees.
    ~bcrec();
};

// The store.
class bcs : public record_list<bcrec, 8> {
public:
    nvector2 tags;  // the tag table: tag t lists one condition index per variable

    // An empty store.
    bcs() = default;
    // Destroys every record, then the tag table.
    ~bcs();

    // A new empty record; returns its index.
    int new_bc();
    // Replaces the record's formula (owned from now) and sets its numbers.
    void set_bc(int index, tree* formula, int kind, int variable, int seq);
    // The lowest equal record, or a new one that takes the formula.  When an
    // equal record exists the formula stays with the caller.
    int find_bc(tree* formula, int kind, int variable, int seq);
    // The tag of a per-variable list (0 for an all-zero list), interned once.
    int new_tag(const nvector& list);
    // Merges list from into list into by kind precedence; returns the conflicts.
    int merge_bclist(nvector& into, const nvector& from) const;
    // The tag of b's conditions merged into a's.
    int merge_tags(int a, int b);
    // The 1-based position of the region in the record's REGIONS (internal error when absent).
    int lookup_region_bc(int index, int region) const;
    // The condition index of variable v under tag t (0 when none).
    int tag_entry(int tag, int v) const {
        if (tag < 1 || tag > tags.count()) return 0;
        const nvector& l = tags[tag];
        return v >= 1 && v <= l.count() ? l[v] : 0;
    }
    // The debug dump of the tags and the formulas.
    void print_tables(FILE* f, const bstringvector& names) const;
};
