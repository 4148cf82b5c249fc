// The value formats that the traits of the container family share: integers
// as "%*d" in a field width, narrow integers also dumped element by element
// in hexadecimal, and floating values in bstring's number format with a
// digit count.  A traits struct inherits the one it needs.
#pragma once

#include <string>
#include <type_traits>

#include "base/containers/vecbase.h"
#include "base/text/bstring.h"

// "%*d" of the value (unsigned 32-bit values read as signed).
template <class T>
struct int_format {
    static void format(std::string& out, T v, int w) { vecdetail::appendf(out, "%*d", w, int(v)); }
};

// int_format; print_hex writes each element's own bits "%*x" instead of the
// 32-bit words of the storage (for elements narrower than a word).
template <class T>
struct narrow_int_format : int_format<T> {
    static void format_hex(std::string& out, T v, int w) {
        vecdetail::appendf(out, "%*x", w, unsigned(std::make_unsigned_t<T>(v)));
    }
};

// The value widened to double in bstring's number format with the given digits.
struct number_format {
    static void format(std::string& out, double v, int digits) { out += bstring::double_text(v, digits); }
};
