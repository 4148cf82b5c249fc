// Vectors of two- and three-dimensional points: the container design of
// vecbase.h with a point as the element, plus the members that points have
// and numbers do not: appends and fills by coordinates, an index sort keyed
// on one coordinate, tolerant enlisting of floating points, exact enlisting
// of integer points, and the one-point-per-line print.  The float, integer
// and 16-bit point vectors (spoint.h, lpoint.h, npoint.h) are instances;
// so can the double point vectors be.
//
// Adding a point type.  Its traits are point_traits over the point and a
// coordinate format (vecformat.h) with the type's name:
//
//     struct xpointvector_traits : point_traits<xpoint, number_format> {
//         static constexpr const char* name = "xpointvector";
//     };
//     using xpointvector = point_vector<xpointvector_traits>;
//
// Other traits work too when they give value_type, coord_type, dims (2 or
// 3), name and format(out, coordinate, w).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "base/containers/vecbase.h"

// The traits of a vector of points P whose coordinates Format writes.
template <class P, class Format>
struct point_traits : Format {
    using value_type = P;
    using coord_type = std::remove_cvref_t<decltype(P{}.x)>;
    static constexpr int dims = requires(P p) { p.z; } ? 3 : 2;
};

template <class Traits>
class point_vector : public basic_vector<Traits> {
    using base = basic_vector<Traits>;

public:
    using point = typename Traits::value_type;
    using coord = typename Traits::coord_type;
    static constexpr int dims = Traits::dims;

    using base::base;
    point_vector() noexcept = default;

    using base::append;
    using base::fill;
    using base::insert;
    // Appends the point (x, y); returns the new count.
    int append(coord x, coord y) requires(dims == 2) { return base::append(point{x, y}); }
    // Inserts the point (x, y) at index i.
    void insert(int i, coord x, coord y) requires(dims == 2) { base::insert(i, point{x, y}); }
    // Stores the point (x, y) in every element.
    point_vector& fill(coord x, coord y) requires(dims == 2) {
        base::fill(point{x, y});
        return *this;
    }
    // Removes point i (1 <= i <= count) and returns the new count; an index
    // below 1 returns 1 and one past the count returns count + 1, changing nothing.
    int remove(int i) {
        if (i < 1) return 1;
        if (i > this->count()) return this->count() + 1;
        base::remove(i);
        return this->count();
    }

    // perm becomes the permutation listing the points by ascending x when
    // axis is 1 and by ascending y for any other axis (heap index sort).
    void sort_index(lvector& perm, int axis) const {
        base::prepare_perm(perm, this->count());
        const point* p = this->elements();
        if (axis == 1)
            vecdetail::heap_index_sort(perm, this->count(), [p](int t) { return p[t - 1].x; });
        else
            vecdetail::heap_index_sort(perm, this->count(), [p](int t) { return p[t - 1].y; });
    }

    // The index of the first point within t of p in x and in y (both
    // strictly: a square of side 2t); when none is, appends p and returns the new count.
    int enlist_near(const point& p, coord t) requires(std::is_floating_point_v<coord> && dims == 2) {
        const point* q = this->elements();
        for (int i = 0; i < this->count(); ++i)
            if (std::fabs(q[i].x - p.x) < t && std::fabs(q[i].y - p.y) < t) return i + 1;
        return append(p);
    }
    // The index of the first point equal to p in every coordinate, appending p when absent.
    int enlist(const point& p) requires std::is_integral_v<coord> {
        const point* q = this->elements();
        for (int i = 0; i < this->count(); ++i)
            if (same(q[i], p)) return i + 1;
        return append(p);
    }

    // "\n        <title>\n", then one line "%5u (x,y)" (or "(x,y,z)") per
    // point, each coordinate in Traits::format with w (digits or width).
    void print(FILE* f, const char* title, int w) const {
        std::string s;
        vecdetail::appendf(s, "\n        %s\n", title ? title : "");
        const point* q = this->elements();
        for (int i = 0; i < this->count(); ++i) {
            vecdetail::appendf(s, "%5u ", unsigned(i + 1));
            coordinates(s, q[i], w);
            s += '\n';
        }
        vecdetail::put(f, s);
    }
    // Floating points: "<label>(x,y) " and the suffix, coordinates to the given digits.
    static void print_point(const point& p, FILE* f, const char* label, const char* suffix, int digits)
        requires std::is_floating_point_v<coord>
    {
        std::string s = label ? label : "";
        coordinates(s, p, digits);
        s += ' ';
        if (suffix) s += suffix;
        vecdetail::put(f, s);
    }
    // Integer points: "<title>(x,y)" (or "(x,y,z)") in width w, without a newline.
    static void print_point(const point& p, FILE* f, const char* title, int w) requires std::is_integral_v<coord> {
        std::string s = title ? title : "";
        coordinates(s, p, w);
        vecdetail::put(f, s);
    }

    // Points have no list print (one point per line is print's layout).
    void print_list(FILE*, const char*, int, int) const = delete;

    // The nested prints write no count line of their own.
    static constexpr bool nested_count_line = false;

private:
    static bool same(const point& a, const point& b) {
        if constexpr (dims == 3) return a.x == b.x && a.y == b.y && a.z == b.z;
        else return a.x == b.x && a.y == b.y;
    }
    // "(x,y)" or "(x,y,z)".
    static void coordinates(std::string& s, const point& p, int w) {
        s += '(';
        Traits::format(s, p.x, w);
        s += ',';
        Traits::format(s, p.y, w);
        if constexpr (dims == 3) {
            s += ',';
            Traits::format(s, p.z, w);
        }
        s += ')';
    }
};
