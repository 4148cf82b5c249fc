// Near names for the reader's messages.
#include "reader/nearname.h"

#include <algorithm>

namespace nearname {

// Fills a table row by row: d[i * w + j] holds the edits between the first i letters of a and the
// first j of b, so the last cell is the answer.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    const std::size_t w = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * w);
    for (std::size_t i = 0; i <= a.size(); ++i) d[i * w] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t v = std::min({d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1,
                                      d[(i - 1) * w + j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
            // A swap counts as one edit: "form" to "from" gives 1, where two substitutions would
            // give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, d[(i - 2) * w + j - 2] + 1);
            d[i * w + j] = v;
        }
    return d[a.size() * w + b.size()];
}

std::size_t allowed_edits(std::string_view name) { return name.size() <= 4 ? 1 : 2; }

std::string nearest(std::string_view name, const std::vector<std::string_view>& candidates) {
    if (name.size() > 64) return "";
    const std::size_t most = allowed_edits(name);
    // Starting one past the limit means a candidate at that distance cannot win the tie test,
    // since no name sorts before the empty found.
    std::size_t best = most + 1;
    std::string found;
    for (std::string_view c : candidates) {
        if (c == name || c.empty()) continue;
        // The length difference is a lower bound on the edits, so such candidates skip the table.
        if (c.size() > name.size() + most || name.size() > c.size() + most) continue;
        const std::size_t d = edit_distance(name, c);
        if (d < best || (d == best && c < found)) best = d, found = std::string(c);
    }
    return best <= most ? found : "";
}

}  // namespace nearname
