// The 1-based vector of unsigned 16-bit numbers and its nested forms: lists
// of small positive numbers built by appending, kept sorted without
// duplicates or used as sets.  Every value stored is the low 16 bits of its
// result (wrapping modulo 65536) and every comparison is unsigned; the full
// member set of lvector is there.
#pragma once

#include <cstdint>
#include <string>

#include "baselib/vecbase.h"
#include "baselib/vecnest.h"

// Traits of the 16-bit unsigned vector.
struct nvector_traits {
    using value_type = std::uint16_t;
    static constexpr const char* name = "nvector";
    // "%*d".
    static void format(std::string& out, std::uint16_t v, int w) { vecdetail::appendf(out, "%*d", w, int(v)); }
    // print_hex writes each element, "%*x".
    static void format_hex(std::string& out, std::uint16_t v, int w) { vecdetail::appendf(out, "%*x", w, unsigned(v)); }
};

// The 1-based vector of 16-bit unsigned numbers.
using nvector = basic_vector<nvector_traits>;
// An nvector over borrowed storage.
using nvector_view = vector_view<nvector>;
// Vectors of nvectors and of nvector2s.
using nvector2 = nested_vector<nvector>;
using nvector3 = nested_vector<nvector2>;
