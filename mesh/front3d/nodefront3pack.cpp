// Compaction of the three-dimensional front: the vertices and faces that
// the growth has closed are dropped between linkup cycles, so that a front
// that has swept through a large region holds records for what is left of
// it, not for everything it ever was.  Numbers are kept in order, so every
// tie that goes to the lower number goes the same way after a compaction.
#include <algorithm>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "mesh/front3d/nodefront3.h"

namespace {

// Renumbers the entries of a list through map, dropping those mapped to 0, keeping order.
void renumber(std::vector<int>& list, const std::vector<int>& map) {
    size_t k = 0;
    for (int x : list) {
        const int y = x > 0 && size_t(x) < map.size() ? map[size_t(x)] : 0;
        if (y > 0) list[k++] = y;
    }
    list.resize(k);
}

template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

void nodefront3::compress(std::vector<int>& vmap, std::vector<int>& fmap) {
    QV_TRACE("nodefront3::compress");
    const size_t nv = V_.size(), nf = F_.size();
    vmap.assign(nv, 0);
    fmap.assign(nf, 0);
    int live_v = 0, live_f = 0;
    for (size_t n = 1; n < nv; ++n)
        if (V_[n].alive) vmap[n] = ++live_v;
    for (size_t f = 1; f < nf; ++f)
        if (F_[f].alive) {
            fmap[f] = ++live_f;
            for (int v : F_[f].v)
                if (vmap[size_t(v)] == 0) Thrower::internal_error("Live Face Of A Dead Vertex");
        }
    // Records move down in order (a record never moves up).
    for (size_t n = 1; n < nv; ++n)
        if (vmap[n] > 0 && size_t(vmap[n]) != n) V_[size_t(vmap[n])] = std::move(V_[n]);
    V_.resize(size_t(live_v) + 1);
    V_.shrink_to_fit();
    for (size_t f = 1; f < nf; ++f)
        if (fmap[f] > 0 && size_t(fmap[f]) != f) F_[size_t(fmap[f])] = F_[f];
    F_.resize(size_t(live_f) + 1);
    F_.shrink_to_fit();
    for (size_t f = 1; f < F_.size(); ++f)
        for (int& v : F_[f].v) v = vmap[size_t(v)];
    for (size_t n = 1; n < V_.size(); ++n) {
        vertex& v = V_[n];
        renumber(v.faces, fmap);
        const size_t ring = v.ring.size();
        renumber(v.ring, vmap);
        if (v.ring.size() != ring) v.fan = 0, v.ring.clear();
        v.faces.shrink_to_fit();
        v.ring.shrink_to_fit();
    }
    // Per-vertex and per-face side records follow their entries.
    auto move_down = [](auto& records, const std::vector<int>& map, size_t count) {
        for (size_t i = 1; i < map.size() && i < records.size(); ++i)
            if (map[i] > 0 && size_t(map[i]) != i) records[size_t(map[i])] = records[i];
        if (records.size() > count) records.resize(count);
        records.shrink_to_fit();
    };
    move_down(touched_, vmap, V_.size());
    move_down(memo_, vmap, V_.size());
    // The pairs are made anew: a live face past the end of the old list has
    // no partner, and an entry must never keep a number of the old order.
    if (!partner_.empty()) {
        std::vector<int> pairs(std::min(partner_.size(), F_.size()), 0);
        for (size_t f = 1; f < fmap.size() && f < partner_.size(); ++f) {
            const size_t to = size_t(fmap[f]), g = size_t(std::max(partner_[f], 0));
            if (to > 0 && to < pairs.size() && g < fmap.size()) pairs[to] = fmap[g];
        }
        partner_.swap(pairs);
    }
    if (!taco_angles_.empty() || !taco_flags_.empty()) {
        for (size_t f = 1; f < fmap.size(); ++f) {
            const size_t to = size_t(fmap[f]);
            if (to == 0 || to == f) continue;
            for (size_t s = 0; s < 4; ++s) {
                if (4 * f + s < taco_angles_.size()) taco_angles_[4 * to + s] = taco_angles_[4 * f + s];
                if (4 * f + s < taco_flags_.size()) taco_flags_[4 * to + s] = taco_flags_[4 * f + s];
            }
        }
        if (taco_angles_.size() > 4 * F_.size()) taco_angles_.resize(4 * F_.size());
        if (taco_flags_.size() > 4 * F_.size()) taco_flags_.resize(4 * F_.size());
        taco_angles_.shrink_to_fit();
        taco_flags_.shrink_to_fit();
    }
    // The vertex grid keeps each box's order.
    boxes_.renumber(vmap);
    // The searches and pickers start again; the lists of one move are renumbered.
    release(seen_);
    release(taco_heap_);
    release(vertex_heap_);
    release(parked_);
    release(late_);
    parked_next_ = 0;
    gathered_.clear();
    renumber(last_split_faces_, fmap);
    renumber(pinch_list, vmap);
    renumber(edge_faces, fmap);
    reported_links.clear();
    for (int* v : {&show_node, &show_node2})
        *v = *v > 0 && size_t(*v) < vmap.size() ? vmap[size_t(*v)] : 0;
    for (int& v : link_) v = v > 0 && size_t(v) < vmap.size() ? vmap[size_t(v)] : 0;
    for (int& v : link_extra_) v = v > 0 && size_t(v) < vmap.size() ? vmap[size_t(v)] : 0;
    for (int& f : show_face_) f = f > 0 && size_t(f) < fmap.size() ? fmap[size_t(f)] : 0;
    show_list_ = nullptr;
    ++compressions;
}

size_t nodefront3::record_bytes() const {
    size_t b = V_.capacity() * sizeof(vertex) + F_.capacity() * sizeof(face);
    for (const vertex& v : V_) b += (v.faces.capacity() + v.ring.capacity()) * sizeof(int);
    b += touched_.capacity() * sizeof(std::uint64_t) + memo_.capacity() * sizeof(step_memo);
    b += partner_.capacity() * sizeof(int) + seen_.capacity() * sizeof(std::uint32_t);
    b += taco_angles_.capacity() * sizeof(double) + taco_flags_.capacity();
    b += (taco_heap_.capacity() + vertex_heap_.capacity()) * sizeof(heap_item);
    b += (parked_.capacity() + late_.capacity()) * sizeof(parked_taco);
    b += boxes_.bytes();
    return b;
}
