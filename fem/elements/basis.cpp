// The constant tables of the basis selectors.
#include "fem/elements/basis.h"

#include <string>

#include "base/runtime/rtexception.h"

namespace fem {

// Holds the constant data that split the Lagrange cells into linear sub-cells, choose a selector
// by dimension and order, and place the cell centroid. A reader takes the tuple count from this
// table and walks the list of the same selector, dim+1 entries per tuple. Counts, lists and
// selector numbering must therefore change together: tet20 has 23 tuples of 4, which with the
// unused first entry makes 93 numbers.
const std::uint8_t basis_subcell_count[basis_count] = {0, 1, 2, 3, 1, 4, 9, 9, 1, 8, 23, 0, 0, 0, 0, 0, 0};
const basis_selector order_basis[4][4] = {
    {0, 0, 0, 0}, {0, lin2, lin3, lin4}, {0, tri3, tri6, tri9}, {0, tet4, tet10, tet20}};

namespace {
// Each list starts with an unused entry so that tuple k begins at 1 + (k-1)(dim+1).
const std::uint8_t sub_lin2[] = {0, 1, 2};
const std::uint8_t sub_lin3[] = {0, 1, 3, 3, 2};
const std::uint8_t sub_lin4[] = {0, 1, 3, 3, 4, 4, 2};
const std::uint8_t sub_tri3[] = {0, 1, 2, 3};
// Three corner triangles, then the middle one. Tuple 2 starts at 1 + 1 * 3 = 4 and reads 2, 4, 6.
const std::uint8_t sub_tri6[] = {0, 1, 6, 5, 2, 4, 6, 3, 5, 4, 4, 5, 6};
// Three corner triangles, then six fanned around node 10, which a nine-node cell does not store
// itself.
const std::uint8_t sub_tri9[] = {0, 1, 6, 8, 2, 4, 9, 3, 5, 7, 8, 6, 10, 6, 9, 10,
                                 9, 4, 10, 4, 7, 10, 7, 5, 10, 5, 8, 10};
const std::uint8_t sub_tri10[] = {0, 1, 6, 8, 2, 4, 9, 3, 5, 7, 8, 6, 10, 6, 9, 10,
                                  9, 4, 10, 4, 7, 10, 7, 5, 10, 5, 8, 10};
const std::uint8_t sub_tet4[] = {0, 1, 2, 3, 4};
// Four corner tetrahedra, then the inner octahedron cut into four that share the edge 7-10.
const std::uint8_t sub_tet10[] = {0, 1, 7, 6, 8, 2, 5, 7, 9, 3, 6, 5, 10, 8, 9, 10, 4,
                                  7, 5, 6, 10, 6, 7, 10, 8, 8, 9, 7, 10, 7, 5, 10, 9};
const std::uint8_t sub_tet20[] = {
    0,  1,  7,  12, 14, 7,  20, 12, 17, 12, 14, 17, 18, 7,  14, 19, 17, 7,  12, 14, 17, 14, 19, 17, 9,
    14, 17, 18, 10, 14, 8,  9,  10, 14, 17, 10, 9,  8,  9,  10, 4,  12, 20, 11, 17, 12, 11, 6,  16, 12,
    18, 17, 16, 12, 11, 16, 17, 18, 17, 16, 10, 6,  11, 3,  16, 7,  13, 5,  15, 7,  5,  20, 17, 7,  19,
    15, 17, 7,  5,  17, 15, 19, 15, 17, 9,  20, 5,  11, 17, 13, 2,  5,  15};
}  // namespace

const std::uint8_t* const basis_subcells[basis_count] = {
    nullptr, sub_lin2, sub_lin3, sub_lin4, sub_tri3, sub_tri6, sub_tri9, sub_tri10, sub_tet4, sub_tet10, sub_tet20,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {
constexpr double third = 1.0 / 3.0;
}  // namespace

// The triangle's third coordinate is the remainder, so that the three sum to one.
const double reference_centroid[4][4] = {
    {0, 0, 0, 0}, {0.5, 0.5, 0, 0}, {third, third, 1 - third - third, 0}, {0.25, 0.25, 0.25, 0.25}};

// The cast keeps the low byte: -1 is reported as 255.
void basis::illegal_basis(int selector) {
    std::string msg = "ILLEGAL BASIS=" + std::to_string(unsigned(std::uint8_t(selector)));
    Thrower::internal_error(msg.c_str());
}

}  // namespace fem
