// The 1-based vector of one-byte true/false flags (0 false, anything else
// true): per-item flags of the mesh stretcher, the boundary-condition
// tabulation and the script reader.
#pragma once

#include <cstdint>
#include <string>

#include "baselib/vecbase.h"

// Traits of the flag vector.
struct tfvector_traits {
    using value_type = std::uint8_t;
    static constexpr const char* name = "tfvector";
    // "%*d".
    static void format(std::string& out, std::uint8_t v, int w) { vecdetail::appendf(out, "%*d", w, int(v)); }
    // print_hex writes each flag, "%*x".
    static void format_hex(std::string& out, std::uint8_t v, int w) { vecdetail::appendf(out, "%*x", w, unsigned(v)); }
};

// The 1-based vector of flags.
using tfvector = basic_vector<tfvector_traits>;
