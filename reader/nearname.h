// Near names: how many edits lie between two names, and which of a list of
// names lies nearest to a name the reader does not know (the "did you mean"
// of its messages).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nearname {

// Edits between two names: insertions, deletions, substitutions and swaps
// of two neighbouring letters.
std::size_t edit_distance(std::string_view a, std::string_view b);
// The edits a near name may lie off: one for names of up to four letters, two for longer ones.
std::size_t allowed_edits(std::string_view name);
// The candidate nearest to the name within its allowed edits, the first in
// alphabetical order on a tie ("" none; names over 64 letters are not compared).
std::string nearest(std::string_view name, const std::vector<std::string_view>& candidates);

}  // namespace nearname
