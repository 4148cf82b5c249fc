// Reading back what a plot drew: the records of one display list of a
// drawing (after publishing its load chain) decoded into opcodes, points
// in window fractions, colours and texts, and the small sums the plot
// tests check (segments, polygon areas).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "drawing/drawing.h"
#include "drawing/drawlist.h"

namespace drawrecords {

// One decoded record.
struct record {
    int op = 0;
    std::vector<std::uint32_t> words;
    int color = -1;  // the pen colour in force when the record was drawn
    // Operand k (0-based) as a float.
    float f(int k) const { return drawlist::bitsf(words[std::size_t(k)]); }
    // The points of a point-list record.
    std::vector<std::pair<float, float>> points() const {
        std::vector<std::pair<float, float>> p;
        for (std::size_t k = 0; k + 1 < words.size(); k += 2) p.push_back({f(int(k)), f(int(k + 1))});
        return p;
    }
    // The bytes of a text record.
    std::string text() const {
        std::string s;
        for (std::uint32_t w : words)
            for (int b = 0; b < 4; ++b) {
                char c = char((w >> (8 * b)) & 0xFF);
                if (c == 0) return s;
                s += c;
            }
        return s;
    }
};

// The records of list k of the drawing; its load chain is published first.
inline std::vector<record> read(drawing& d, int k) {
    drawlist* l = d.page->list(k);
    l->swap();
    l->rewind();
    std::vector<record> out;
    int pen = -1;
    for (;;) {
        int n = 0;
        const int op = l->getheader(n);
        if (op == 0) break;
        record r;
        r.op = op;
        for (int i = 0; i < n; ++i) r.words.push_back(l->getword());
        if (op == dl::color && !r.words.empty()) pen = int(r.words[0] & 0xFF);
        r.color = pen;
        out.push_back(std::move(r));
    }
    return out;
}

// Records of one opcode.
inline int count(const std::vector<record>& rs, int op) {
    int n = 0;
    for (const record& r : rs) n += r.op == op;
    return n;
}

// The texts drawn, in order.
inline std::vector<std::string> texts(const std::vector<record>& rs) {
    std::vector<std::string> t;
    for (const record& r : rs)
        if (r.op == dl::text) t.push_back(r.text());
    return t;
}

// The signed area of a closed polygon (the last point may repeat the first).
inline double polygon_area(const std::vector<std::pair<float, float>>& p) {
    double a = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& u = p[i];
        const auto& v = p[(i + 1) % p.size()];
        a += double(u.first) * v.second - double(v.first) * u.second;
    }
    return a / 2;
}

}  // namespace drawrecords
