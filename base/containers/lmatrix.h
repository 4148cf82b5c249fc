// The 1-based rows x columns matrix of signed 32-bit integers, stored row by
// row in one block with room for a capacity of rows (vecmatrix.h).  The mesh
// model keeps its per-cell tables in it (node numbers, neighbours, boundary
// identifiers), the cell finder's box tree and the mesher's ring fill too.
#pragma once

#include <cstdint>

#include "base/containers/vecformat.h"
#include "base/containers/vecmatrix.h"

// Traits of the integer matrix.
struct lmatrix_traits : int_format<std::int32_t> {
    using value_type = std::int32_t;
    static constexpr const char* name = "lmatrix";
};

// The rows x columns matrix of 32-bit integers.
using lmatrix = basic_matrix<lmatrix_traits>;
// An lmatrix over borrowed storage.
using lmatrix_view = matrix_view<lmatrix>;
