// The 1-based vector of 32-bit floats and its nested forms.
//
// svector is the single-precision twin of dvector (dvector.h): the same
// members under the same names, with the same pooled and serial paths.
// Element-wise members compute each result in double precision and round it
// to float once when they store it; the reductions and the table members
// accumulate and return doubles.  The status plots keep their data series
// in svectors; the netCDF exporter and the single-precision data tables
// hold solution copies in them.
#pragma once

#include "base/containers/vecbase.h"
#include "base/containers/vecformat.h"
#include "base/containers/vecnest.h"

// Traits of the 32-bit floating vector.
struct svector_traits : number_format {
    using value_type = float;
    static constexpr const char* name = "svector";
};

// The 1-based vector of floats.
using svector = basic_vector<svector_traits>;
// An svector over borrowed storage.
using svector_view = vector_view<svector>;
// Vectors of svectors and of svector2s.
using svector2 = nested_vector<svector>;
using svector3 = nested_vector<svector2>;
// The extremes record of svector::minmax.
using svector_extremes = vector_extremes<float>;
