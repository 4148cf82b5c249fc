// Boxes; see dbox.h.
#include "numeric/geometry/dbox.h"

#include <algorithm>
#include <string>


// Sets, grows and prints space boxes. Growing takes minima and maxima per axis against the stored
// corners, so the result depends on the start values the user gave. The point form of enlarge
// leaves x and y to enlarge_xy and adds z itself.
void dbox3::set_xy(const dbox& b) {
    min.x = b.xmin;
    min.y = b.ymin;
    max.x = b.xmax;
    max.y = b.ymax;
}

void dbox3::enlarge_xy(dpoint p) {
    // The stored value is the first argument, so a NaN coordinate compares false and leaves the
    // box unchanged.
    min.x = std::min(min.x, p.x);
    max.x = std::max(max.x, p.x);
    min.y = std::min(min.y, p.y);
    max.y = std::max(max.y, p.y);
}

void dbox3::enlarge(const dpoint3& p) {
    enlarge_xy({p.x, p.y});
    min.z = std::min(min.z, p.z);
    max.z = std::max(max.z, p.z);
}

void dbox3::enlarge(const dbox3& b) {
    min.x = std::min(min.x, b.min.x);
    min.y = std::min(min.y, b.min.y);
    min.z = std::min(min.z, b.min.z);
    max.x = std::max(max.x, b.max.x);
    max.y = std::max(max.y, b.max.y);
    max.z = std::max(max.z, b.max.z);
}

void dbox3::print(FILE* f, const char* title) const {
    if (!f) return;
    using boxdetail::default_number;
    std::fprintf(f, "%s (%s,%s,%s) (%s,%s,%s)\n", title ? title : "", default_number(min.x).c_str(),
                 default_number(min.y).c_str(), default_number(min.z).c_str(), default_number(max.x).c_str(),
                 default_number(max.y).c_str(), default_number(max.z).c_str());
}
