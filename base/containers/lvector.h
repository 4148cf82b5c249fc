// The 1-based vector of signed 32-bit integers and its nested forms.
//
// lvector holds node, cell, edge and region numbers, pivot orders and the
// permutations that every index sort writes.  Besides the common members
// (vecbase.h) it has the list and set members with which the mesh, domain,
// plot and reader code keep lists of 1-based numbers (0 is refused by
// enlist and removed by compact), wrap-around integer arithmetic, and
// thread_kbytes.  lvector2, lvector3 and lvector4 nest it (vecnest.h).
#pragma once

#include <cstdint>

#include "base/containers/vecbase.h"
#include "base/containers/vecnest.h"

// An lvector over borrowed storage.
using lvector_view = vector_view<lvector>;
// Lists of lists, and deeper.
using lvector2 = nested_vector<lvector>;
using lvector3 = nested_vector<lvector2>;
using lvector4 = nested_vector<lvector3>;

// The per-thread allocation figures in kibibytes: v takes the registry's
// slot count, position i (0 for the main thread) receives thread i's figure
// (slots without a thread keep their value); returns the sum of all threads.
std::uint32_t thread_kbytes(lvector& v);
