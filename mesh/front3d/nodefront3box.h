// The lists of the three-dimensional front's vertex grid: one list of
// vertices per cubic box, the boxes held densely (at most 50 a side, so at
// most 125,000 lists), addressed by the key ix | iy << 8 | iz << 16 of
// 1-based box indices.  A look-up is an index, not a hash: a gather reads
// up to 125 boxes for every advance and link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class vertex_boxes {
public:
    // Lays out nx x ny x nz empty boxes (each at least 1).
    void lay_out(int nx, int ny, int nz) {
        nx_ = nx < 1 ? 1 : nx, ny_ = ny < 1 ? 1 : ny, nz_ = nz < 1 ? 1 : nz;
        lists_.assign(size_t(nx_) * size_t(ny_) * size_t(nz_), {});
    }
    // Drops every box and its storage.
    void clear() {
        std::vector<std::vector<int>>().swap(lists_);
        nx_ = ny_ = nz_ = 0;
    }
    bool empty() const { return lists_.empty(); }
    // The list of the box of a key; the key's indices lie within the grid.
    std::vector<int>& operator[](std::uint32_t key) { return lists_[slot(key)]; }
    const std::vector<int>& operator[](std::uint32_t key) const { return lists_[slot(key)]; }
    // The list of the box of a key; null when the key lies outside the grid
    // (a key stored under an earlier layout).
    std::vector<int>* find(std::uint32_t key) {
        return const_cast<std::vector<int>*>(at(int(key & 255), int(key >> 8 & 255), int(key >> 16 & 255)));
    }
    // The list of box (i, j, k), 1-based; null outside the grid.
    const std::vector<int>* at(int i, int j, int k) const {
        if (i < 1 || j < 1 || k < 1 || i > nx_ || j > ny_ || k > nz_) return nullptr;
        return &lists_[size_t(i - 1) + size_t(nx_) * (size_t(j - 1) + size_t(ny_) * size_t(k - 1))];
    }
    // The list of box (i, j, 1) and the step between boxes (i, j, k) and
    // (i, j, k + 1): a gather walks a column of boxes without index checks
    // (i and j within the grid).
    const std::vector<int>* column(int i, int j) const { return &lists_[size_t(i - 1) + size_t(nx_) * size_t(j - 1)]; }
    size_t layer_step() const { return size_t(nx_) * size_t(ny_); }
    // The keys of the boxes that hold an entry, in increasing key order.
    std::vector<std::uint32_t> keys() const {
        std::vector<std::uint32_t> out;
        for (int k = 1; k <= nz_; ++k)
            for (int j = 1; j <= ny_; ++j)
                for (int i = 1; i <= nx_; ++i)
                    if (!at(i, j, k)->empty())
                        out.push_back(std::uint32_t(i) | std::uint32_t(j) << 8 | std::uint32_t(k) << 16);
        return out;
    }
    // Renumbers every entry through map (old to new, 0 dropped), keeping
    // each box's order, and gives back the room of the lists that shrank.
    void renumber(const std::vector<int>& map) {
        for (auto& l : lists_) {
            size_t n = 0;
            for (int x : l) {
                const int y = x > 0 && size_t(x) < map.size() ? map[size_t(x)] : 0;
                if (y > 0) l[n++] = y;
            }
            l.resize(n);
            l.shrink_to_fit();
        }
    }
    // The room the grid takes in bytes.
    size_t bytes() const {
        size_t b = lists_.capacity() * sizeof(std::vector<int>);
        for (const auto& l : lists_) b += l.capacity() * sizeof(int);
        return b;
    }

private:
    int nx_ = 0, ny_ = 0, nz_ = 0;
    std::vector<std::vector<int>> lists_;

    size_t slot(std::uint32_t key) const {
        const size_t i = size_t(key & 255) - 1, j = size_t(key >> 8 & 255) - 1, k = size_t(key >> 16 & 255) - 1;
        return i + size_t(nx_) * (j + size_t(ny_) * k);
    }
};
