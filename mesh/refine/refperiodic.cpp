// Matching of triangle splits across linked sides: a split of a cell side on
// a periodic or contact boundary is followed by the split of the side linked
// to it, and this hook links the four halves crosswise across the boundary
// and pairs the new side nodes.  On a periodic side they become mutual
// images; on a contact side mutual twins (their IMAGE entries too, which for
// a node inside a contact edge is its twin).  A split whose partner does not
// mirror it is reported with the split record, never left unlinked in
// silence.
#include "base/runtime/rtexception.h"
#include "mesh/model/compmesh.h"

void compmesh::link_image_split2(const split_record& s) {
    QV_TRACE("compmesh::link_image_split2");
    const int c = s.cell, p = s.nabor, sc = s.side, sp = s.nabor_side;
    if (!cell_live(c) || !cell_live(p) || sc < 1 || sc > 3 || sp < 1 || sp > 3) trace.fail();
    const std::uint8_t* r = tri_rotation[sc - 1];
    const std::uint8_t* rp = tri_rotation[sp - 1];
    // Each split cell's new half lies across its side r[1].
    const int c2 = NABOR(c, r[1]), p2 = NABOR(p, rp[1]);
    if (c2 < 1 || p2 < 1 || (s.cell2 && s.cell2 != p2)) trace.fail();
    const bool images = keep_image && IMAGE.count() >= NODES;
    // The two sides run in opposite directions: each end is the partner of the
    // far end.  On a contact side the ends are twins; an end that is also on a
    // periodic boundary keeps its periodic image in IMAGE, so TWIN decides.
    const int end_p = NODIX(p, rp[1]), end_p2 = NODIX(p2, rp[2]);
    const int far_c2 = NODIX(c2, r[2]), far_c = NODIX(c, r[1]);
    const bool contact = images && TWIN.count() >= NODES && TWIN[end_p] == far_c2 && TWIN[end_p2] == far_c;
    if (images) {
        // The record holds the image split on the left and the first one on the right.
        if (trace.left_count != 1 || trace.right_count != 1 || trace.left_a[0] != p || trace.left_as[0] != sp ||
            trace.left_b[0] != p2 || trace.right_a[0] != c || trace.right_as[0] != sc || trace.right_b[0] != c2)
            trace.fail();
        if (!contact && (IMAGE[end_p] != far_c2 || IMAGE[end_p2] != far_c)) trace.fail();
    }
    NABOR(p, sp) = -c2;
    NABOR(p2, sp) = -c;
    NABOR(c, sc) = -p2;
    NABOR(c2, sc) = -p;
    if (!images) return;
    auto pair = [&](int x, int y) {
        IMAGE[x] = y;
        IMAGE[y] = x;
        if (!contact) return;
        TWIN[x] = y;
        TWIN[y] = x;
        NODEFLAGS[x] |= node_twin;
        NODEFLAGS[y] |= node_twin;
    };
    switch (basis) {
    case meshbasis::tri3:
        pair(NODIX(p, rp[2]), NODIX(c, r[2]));
        break;
    case meshbasis::tri6:
        pair(NODIX(p, rp[3]), NODIX(c2, r[3]));
        pair(NODIX(p2, rp[3]), NODIX(c, r[3]));
        break;
    case meshbasis::tri9:
        pair(NODIX(p, rp[2]), NODIX(c, r[2]));
        pair(NODIX(p, rp[3]), NODIX(c2, r[6]));
        pair(NODIX(p2, rp[6]), NODIX(c, r[3]));
        break;
    default:
        Thrower::internal_error("BAD SPLIT BASIS");
    }
}
