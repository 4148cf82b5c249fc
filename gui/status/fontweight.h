// Font weights between the preference file and the toolkit.
//
// The preference file keeps a font's weight on the 0..99 scale (50 normal,
// 63 demi-bold, 75 bold), the toolkit on 100..900; the nearest entry of one
// table maps either to the other.  The status panel's font and the script
// editor's font are both kept this way.
#pragma once

#include <QFont>

#include <algorithm>
#include <cstdlib>

namespace fontweight {

struct weight_pair {
    int file, qt;
};
inline constexpr weight_pair weights[] = {{0, 100},  {12, 200}, {25, 300}, {50, 400}, {57, 500},
                                          {63, 600}, {75, 700}, {81, 800}, {87, 900}};

// The toolkit's weight of a file weight (one above 99 is already the toolkit's).
inline QFont::Weight to_qt(int file) {
    if (file > 99) return QFont::Weight(std::min(file, 1000));
    const weight_pair* best = &weights[3];
    for (const auto& w : weights)
        if (std::abs(w.file - file) < std::abs(best->file - file)) best = &w;
    return QFont::Weight(best->qt);
}

// The file's weight of a toolkit weight.
inline int to_file(int qt) {
    const weight_pair* best = &weights[3];
    for (const auto& w : weights)
        if (std::abs(w.qt - qt) < std::abs(best->qt - qt)) best = &w;
    return best->file;
}

}  // namespace fontweight
