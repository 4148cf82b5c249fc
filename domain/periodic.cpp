// The periodic table: growth, copy through an edge map, release and dump.
#include "domain/periodic.h"

#include <algorithm>

#include "base/runtime/rtcontext.h"
#include "expr/trees/treeprint.h"
#include "expr/trees/trees.h"

pairing::~pairing() {
    // Both maps are owned, which is why the header deletes copying: two pairings holding one tree
    // would destroy it twice.
    trees::destruct_tree(&PMAP);
    VMAP.release(true);
}

void periodic::resize(int n, int c) {
    // Capacity never shrinks; a request within it changes only the count.
    int cap = std::max(n, c);
    if (cap > capacity) {
        // Numbering starts at 1, so slot 0 stays unused. The empty parentheses null every pointer,
        // which lets destruct skip slots that were never filled.
        pairing** s = new pairing*[std::size_t(cap) + 1]();
        count_allocated(std::int64_t(sizeof(pairing*)) * (cap + 1));
        // Only pointers move, so a reference to a pairing survives growth.
        for (int i = 1; i <= count && i <= capacity; ++i) s[i] = slots[i];
        if (slots) {
            delete[] slots;
            count_allocated(-std::int64_t(sizeof(pairing*)) * (capacity + 1));
        }
        slots = s;
        capacity = cap;
    }
    count = n;
}

int periodic::one_more() {
    QV_TRACE("periodic::one_more");
    int n = count + 1;
    // From an empty table the capacity goes 0, 4, 8, 13. The old count is passed, so the new
    // number counts only once its slot is filled.
    if (n > capacity) resize(count, capacity * 6 / 5 + 4);
    slots[n] = new pairing();
    count_allocated(std::int64_t(sizeof(pairing)));
    count = n;
    return n;
}

void periodic::destruct() {
    for (int i = 1; i <= count; ++i)
        if (slots[i]) {
            delete slots[i];
            count_allocated(-std::int64_t(sizeof(pairing)));
        }
    if (slots) {
        delete[] slots;
        count_allocated(-std::int64_t(sizeof(pairing*)) * (capacity + 1));
    }
    slots = nullptr;
    // Zeroing everything makes a second call harmless, such as the destructor's after an explicit
    // release.
    count = capacity = 0;
}

static void map_edges(lvector& to, const lvector& from, const lvector& map) {
    to.set_count(0);
    for (int k = 1; k <= from.count(); ++k) {
        int e = from[k];
        // With the map (2, 0, 5) the list 1, 2, 3, 4 becomes 2, 5: edge 2 maps to 0 and edge 4
        // lies past the map's end, so both are dropped.
        if (map.empty()) {
            to.append(from[k]);
        } else if (e >= 1 && e <= map.count() && map[e] != 0) {
            to.append(map[e]);
        }
    }
}

void periodic::copy(const periodic& source, bool clear_edges, const nvector& edge_map) {
    lvector wide;
    wide.resize(edge_map.count());
    for (int k = 1; k <= edge_map.count(); ++k) wide[k] = edge_map[k];
    copy(source, clear_edges, wide);
}

void periodic::copy(const periodic& source, bool clear_edges, const lvector& edge_map) {
    QV_TRACE("periodic::copy");
    // Copying onto itself would release the source before it is read.
    if (&source == this) return;
    destruct();
    // The slots are null after this, and the loop fills each one up to the source's count.
    resize(source.count, source.capacity);
    for (int i = 1; i <= source.count; ++i) {
        slots[i] = new pairing();
        count_allocated(std::int64_t(sizeof(pairing)));
        pairing& d = *slots[i];
        const pairing& s = source[i];
        d.layered = s.layered;
        d.sign = s.sign;
        d.PMAP = trees::copy_tree(s.PMAP);
        d.VMAP.copy(s.VMAP);
        // The flag leaves out the face lists as well as the edge lists.
        if (!clear_edges) {
            map_edges(d.FromEdge, s.FromEdge, edge_map);
            map_edges(d.ToEdge, s.ToEdge, edge_map);
            d.FromFace.copy(s.FromFace);
            d.ToFace.copy(s.ToFace);
        }
    }
}

void periodic::print(FILE* f, const char* title) const {
    if (!f) return;
    std::fprintf(f, "\n        %s\n", title ? title : "");
    for (int i = 1; i <= count; ++i) {
        const pairing& p = (*this)[i];
        std::fprintf(f, "PERIODIC %d \n", i);
        p.FromEdge.print_list(f, "FromEdge", 7, 10);
        p.ToEdge.print_list(f, "ToEdge", 7, 10);
        p.FromFace.print_list(f, "FromFace", 7, 10);
        p.ToFace.print_list(f, "ToFace", 7, 10);
        trees::print_tree(p.PMAP, f, "PMAP");
        for (int v = 1; v <= p.VMAP.count; ++v) {
            std::fprintf(f, "VAR %d ", v);
            trees::print_tree(p.VMAP[v], f, "VMAP");
        }
        p.warpfrom.print(f, "WARP FROM");
        p.warpto.print(f, "WARP TO");
    }
}
