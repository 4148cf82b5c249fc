// The 1-based vector of doubles and its nested forms.
//
// dvector is the model of the container family (vecbase.h tells the design):
// storage, growth, views, element-wise arithmetic and reductions with their
// pooled forms, searches, sorting, and the table members (interval search
// with a remembered position, linear, natural cubic spline and blended
// parabola interpolation, trapezoid integrals).  dvector2, dvector3 and
// dvector4 nest it (vecnest.h); the pointer vector and the work pool of
// dvectors are in dvectorpool.h.
#pragma once

#include <string>

#include "base/containers/vecbase.h"
#include "base/containers/vecformat.h"
#include "base/containers/vecnest.h"
#include "base/text/bstring.h"

// Traits of the 64-bit floating vector.
struct dvector_traits : number_format {
    using value_type = double;
    static constexpr const char* name = "dvector";
};

// The 1-based vector of doubles.
using dvector = basic_vector<dvector_traits>;
// A dvector over borrowed storage.
using dvector_view = vector_view<dvector>;
// Vectors of dvectors, of dvector2s and of dvector3s.
using dvector2 = nested_vector<dvector>;
using dvector3 = nested_vector<dvector2>;
using dvector4 = nested_vector<dvector3>;
// The extremes record of dvector::minmax and the range record of dvector::range.
using dvector_extremes = vector_extremes<double>;
using dvector_range = vector_range<double>;
