// The layered domain record: construction and release of its tables.
#include "domain/layered/layerdomain.h"

domainspec::domainspec(problem_base* p, domain_host* h) : domain(p, h) {}

// Runs before the base class destructor, so the plan's own joints, edges and regions still exist
// while these tables are released.
domainspec::~domainspec() {
    zperiodic = 0;
    alignall = anymerged = 0;
    // Only the pointers are dropped here: the built domain and the surface meshes belong to others
    // and outlive this record.
    built = nullptr;
    surfmeshes = nullptr;
    layerregionvoidvars.Release(true);
    regionvoidvars.Release(true);
    layeredgemerge.Release(true);
    surfedgebc.Release(true);
    layeredgebc.Release(true);
    surfregionbc.Release(true);
    surfbc.release();
    surfedgespaces.Release(true);
    layeredgespaces.Release(true);
    surfregionspaces.Release(true);
    layerregionspaces.Release(true);
    surfspaces.Release(true);
    layerspaces.Release(true);
    regionspaces.Release(true);
    regionsurfaces.Release(true);
    regionlayers.Release(true);
    wallmap.Release(true);
    brickmap.Release(true);
    facemap.Release(true);
    loopmap.Release(true);
    edgemap.Release(true);
    jointmap.Release(true);
    sheetlocs.release();
    sheetdefs.release(true);
    // Pointers obtained earlier from layer_domain_of or surface_domain_of must not be used after
    // these two calls.
    layerdomains.release();
    surfdomains.release();
    mergelists.Release(true);
    alignlists.Release(true);
    voidlists.Release(true);
    surfflags.release();
}
