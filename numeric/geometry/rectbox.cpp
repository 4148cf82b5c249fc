// The number text of the float box prints.
#include "numeric/geometry/rectbox.h"

#include "base/text/bstring.h"

namespace boxdetail {
std::string default_number(double v) {
    bstring b;
    b.assign_double(v);
    return b.str();
}
}  // namespace boxdetail
