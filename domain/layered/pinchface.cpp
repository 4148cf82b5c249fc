// The built faces of a pinched region: where a layer has no thickness over
// a whole region, its brick keeps one horizontal face for bottom and top;
// the upper face merges into the lower one.
#include <cstdlib>

#include "base/runtime/rtcontext.h"
#include "domain/layered/layerdomain.h"
#include "expr/records/bcs.h"

namespace {

// Replaces face from by face to in a face list (signed entries keep their
// sign); an entry that would repeat one already present is dropped.
void replace_face(lvector& list, int from, int to) {
    for (int i = list.count(); i >= 1; --i) {
        const int f = list[i];
        if (std::abs(f) != from) continue;
        const int now = f < 0 ? -to : to;
        if (list.find(now)) list.remove(i);
        else list[i] = now;
    }
}

}  // namespace

void domainspec::merge_pinched_face(int L, int q, int rl, int ru) {
    QV_TRACE("domainspec::merge_pinched_face");
    if (!built || L < 1 || L + 1 > facemap.count()) return;
    lvector& lower = facemap[L];
    lvector& upper = facemap[L + 1];
    const int Fl = rl >= 1 && rl <= lower.count() ? lower[rl] : 0;
    const int Fu = ru >= 1 && ru <= upper.count() ? upper[ru] : 0;
    if (Fl < 1 || Fu < 1 || Fl == Fu || Fl > built->faces.count || Fu > built->faces.count) return;
    for (int i = 1; i <= upper.count(); ++i)
        if (upper[i] == Fu) upper[i] = Fl;
    const int brick = L <= brickmap.count() && q >= 1 && q <= brickmap[L].count() ? brickmap[L][q] : 0;
    if (brick >= 1 && brick <= built->regions.count) replace_face(built->regions[brick].faces, Fu, Fl);
    for (int e = 1; e <= built->edges.count; ++e) replace_face(built->edges[e].faces, Fu, Fl);
    for (int j = 1; j <= built->joints.count; ++j) replace_face(built->joints[j].faces, Fu, Fl);
    facerec& low = built->faces[Fl];
    facerec& up = built->faces[Fu];
    up.merge = Fl;
    low.region2 = up.region2;
    if (up.bctag != low.bctag) {
        if (bcs* st = store()) low.bctag = st->merge_tags(low.bctag, up.bctag);
        else if (!low.bctag) low.bctag = up.bctag;
    }
}
