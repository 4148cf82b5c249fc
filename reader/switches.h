// The SELECT and DEBUG options of a script.
//
// The actions of the SELECT section (declared with every action in
// reader/grammar/pdeactions.h) turn each option into a store into the run settings
// of the problem record (reader/runcontrol.h), or for a few options into a
// call.  Option names are matched exactly against the identifier's text,
// which the lexer has already turned to upper case.
#pragma once

#include "base/text/textloc.h"

class parse_pde;
struct parsevalue;

namespace switches {

// The feature colour that FEATUREPLOT ON stores: the palette's magenta entry,
// looked up when the feature plot is drawn.
constexpr int feature_magenta = 254;

// A value option name = v: the value table (integers truncated toward zero).
// "Undefined SELECTOR" at the name for a name it does not hold.
void selectvalue(parse_pde& r, parsevalue& name, double v);
// An on/off option (on: 1 for ON or the bare name, 0 for OFF): the flag,
// switch and fixed-value tables.  "Undefined SELECTOR" for other names.
void selectbool(parse_pde& r, parsevalue& name, int on);
// A DEBUG item with its value at pos; "BAD DEBUG FLAG" for an unknown name.
void dbsetter(parse_pde& r, const char* name, int v, const textloc& pos);

}  // namespace switches
