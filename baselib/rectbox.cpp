// The number text of the float box prints.
#include "baselib/rectbox.h"

#include "baselib/bstring.h"

namespace boxdetail {
std::string default_number(double v) {
    bstring b;
    b.assign_double(v);
    return b.str();
}
}  // namespace boxdetail
