// The pictures of the layered build: the plan with a point marked where a
// surface misbehaves, and the debug pictures of the layer and surface
// domains as each is copied from the plan and analysed.
#include <string>

#include "base/runtime/rtcontext.h"
#include "domain/layered/layered.h"

void domainspec::show_sheets(dpoint p) const {
    QV_TRACE("domainspec::show_sheets");
    if (host) host->status_domain_at(*this, "Domain", p);
}

std::string domainspec::dbdomain_title(const char* kind, int number, const char* name) {
    std::string t = std::string(kind ? kind : "") + " " + std::to_string(number);
    if (name && *name) t += std::string(" '") + name + "'";
    return t + " Domain";
}

void domainspec::show_dbdomain(const domain& D, const char* kind, int number, const char* name, bool pause) const {
    QV_TRACE("domainspec::show_dbdomain");
    if (host) host->debug_domain(D, dbdomain_title(kind, number, name).c_str(), pause);
}
