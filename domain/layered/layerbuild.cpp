// The entry of the layered build and the listing of its result: the grid
// stage of a three-dimensional run makes an empty domain and hands it to
// build_layered, which runs the preparation steps in their fixed order and
// leaves the topology (joints, edges, faces, bricks) in it.
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "domain/layered/layered.h"

namespace {

// The cells across the domain when NGRID is not given (the mesher's own default).
constexpr int default_grid_cells = 10;

void list_numbers(std::string& s, const lvector& v) {
    for (int k = 1; k <= v.count(); ++k) s += " " + std::to_string(v[k]);
}

}  // namespace

int domainspec::grid_cells() const { return settings.ngrid > 0 ? settings.ngrid : default_grid_cells; }

void domainspec::build_layered(domain& B) {
    QV_TRACE("domainspec::build_layered");
    B.short_copy(*this);
    B.dimension = 3;
    B.regionnames.copy(regionnames);
    B.layernames.copy(layernames);
    B.sheetnames.copy(sheetnames);
    B.globalspace = globalspace;
    B.nvars = nvars;
    built = &B;
    const int n = sheet_count();
    sheet_funs();
    for (int s = 1; s <= n; ++s) domain_inclusions(s);
    for (int s = 1; s <= n - 1; ++s) mix_domains(s);
    for (int s = n - 1; s >= 1; --s) mix_domains(s);
    for (int s = 1; s <= n; ++s) domain_surface(s);
    check_heights();
    adjust_bounds(bounds);
    B.bounds = bounds;
    sheet_continuity();
    build_3d_domain();
}

void domainspec::print3(const domain& B, FILE* f, const char* title) {
    if (!f) return;
    if (title) std::fprintf(f, "%s\n", title);
    int horizontal = 0, walls = 0, bricks = 0;
    for (int i = 1; i <= B.faces.count; ++i) (B.faces[i].type == 1 ? horizontal : walls) += 1;
    for (int i = 1; i <= B.regions.count; ++i) bricks += B.regions[i].kind == includereg;
    std::fprintf(f, "3D DOMAIN: %d Joints, %d Edges, %d Faces (%d surface, %d sidewall), %d Bricks (%d ordinary)\n",
                 B.joints.count, B.edges.count, B.faces.count, horizontal, walls, B.regions.count, bricks);
    for (int i = 1; i <= B.faces.count; ++i) {
        const facerec& F = B.faces[i];
        std::string s;
        char head[200];
        if (F.type == 1)
            std::snprintf(head, sizeof head, "Face %d surface %d region %d below %d above %d%s loops", i, F.level,
                          F.entity, F.region1, F.region2, F.live ? "" : " DEAD");
        else
            std::snprintf(head, sizeof head, "Face %d sidewall layer %d edge %d sides %d %d%s loops", i, F.level,
                          F.entity, F.region1, F.region2, F.live ? "" : " DEAD");
        s = head;
        list_numbers(s, F.loops);
        for (int l = 1; l <= F.loops.count(); ++l) {
            const int lp = F.loops[l];
            if (lp < 1 || lp > B.loops.count) continue;
            s += " [";
            list_numbers(s, B.loops[lp].edges);
            s += " ]";
        }
        std::fprintf(f, "%s\n", s.c_str());
    }
    for (int i = 1; i <= B.regions.count; ++i) {
        const regionrec& K = B.regions[i];
        std::string s = "Brick " + std::to_string(i) + " region " + std::to_string(K.baseregion) + " layer " +
                        std::to_string(K.layer) + " " + region_kind_name(K.kind) + " faces";
        list_numbers(s, K.faces);
        std::fprintf(f, "%s\n", s.c_str());
    }
    std::fflush(f);
}
