// Sparse matrix rows and integer pairs.
//
// An ldvector is one row of a sparse matrix: column indices and double
// values in two parallel 1-based arrays, the columns ascending where set()
// and insert() at the places the matrix computes keep them so.  An llvector
// holds pairs of 32-bit integers (keys and values) for the mesh and domain
// code.  ldvector2 and llvector2 are vectors of them.  Both are instances
// of pair_vector (pairvec.h): no views, position 0 guarded.
#pragma once

#include <cstdint>
#include <string>

#include "base/containers/pairvec.h"
#include "base/containers/vecnest.h"
#include "base/text/bstring.h"

// Traits of the sparse row.
struct ldvector_traits {
    using key_type = std::int32_t;
    using value_type = double;
    static constexpr const char* name = "ldvector";
    static constexpr const char* slot0_message = "ldvector[0] corrupt!";
    // " (%6d)" with the column, then the value in bstring's number format.
    static void format(std::string& out, std::int32_t k, double v, int digits) {
        vecdetail::appendf(out, " (%6d)", k);
        out += bstring::double_text(v, digits);
    }
};

// Traits of the integer pairs.
struct llvector_traits {
    using key_type = std::int32_t;
    using value_type = std::int32_t;
    static constexpr const char* name = "llvector";
    static constexpr const char* slot0_message = "llvector zero store!";
    // " (%*d)%*d" with the width w for key and value.
    static void format(std::string& out, std::int32_t k, std::int32_t v, int w) {
        vecdetail::appendf(out, " (%*d)%*d", w, k, w, v);
    }
};

// One sparse matrix row: columns and values.
using ldvector = pair_vector<ldvector_traits>;
// Integer pairs: keys and values.
using llvector = pair_vector<llvector_traits>;
// A vector of rows; a vector of pair vectors.
using ldvector2 = nested_vector<ldvector>;
using llvector2 = nested_vector<llvector>;
