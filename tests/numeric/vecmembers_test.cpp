// Every member of the container instances of the float, narrow integer,
// flag, unsigned, bit, double-double and point families compiles: the
// explicit instantiations below instantiate each member whose constraints
// the element type meets (the pointer and double-double vectors are plain
// classes, compiled whole wherever they are included).  The test then runs
// the nested prints, which are member templates and so not covered.
#include <gtest/gtest.h>

#include <string>

#include "base/containers/bitvector.h"
#include "base/containers/bvector.h"
#include "base/containers/ddvector.h"
#include "base/containers/ivector.h"
#include "base/containers/lmatrix.h"
#include "base/containers/lvectorpool.h"
#include "base/containers/nvector.h"
#include "base/containers/pvector.h"
#include "base/containers/svector.h"
#include "base/containers/tfvector.h"
#include "base/containers/uvector.h"
#include "base/printed_text.h"
#include "numeric/geometry/lpoint.h"
#include "numeric/geometry/npoint.h"
#include "numeric/geometry/spoint.h"

// clang before 15 instantiates every member in an explicit instantiation,
// also those whose constraints the element type does not meet; there the
// members are compiled where the other tests use them.
#if !defined(__clang__) || __clang_major__ >= 15
template class basic_vector<svector_traits>;
template class basic_vector<ivector_traits>;
template class basic_vector<nvector_traits>;
template class basic_vector<bvector_traits>;
template class basic_vector<tfvector_traits>;
template class basic_vector<uvector_traits>;
template class point_vector<spointvector_traits>;
template class point_vector<spoint3vector_traits>;
template class point_vector<lpointvector_traits>;
template class point_vector<lpoint3vector_traits>;
template class point_vector<npointvector_traits>;
template class nested_vector<svector>;
template class nested_vector<svector2>;
template class nested_vector<nvector>;
template class nested_vector<nvector2>;
template class nested_vector<bvector>;
template class nested_vector<ddvector>;
template class nested_vector<bitvector>;
template class nested_vector<spointvector>;
template class nested_vector<spointvector2>;
template class basic_matrix<lmatrix_traits>;
template class basic_matrix<bmatrix_traits>;
template class basic_matrix<nmatrix_traits>;
template class pointer_vector<lvectorv_traits>;
template class work_pool<lvectorv_traits>;
#endif
template struct basic_box<float>;
template struct basic_box<std::int32_t>;
template struct basic_box<std::uint16_t>;

TEST(ContainerMembers, NestedPrintsOfEveryLevel) {
    nvector2 n(2);
    n[1].append2(1, 65535);
    EXPECT_EQ(printed([&](FILE* f) { n.print_list(f, "N", 6, 4); }), "N(2)\nN[1]     1 65535\n");
    EXPECT_EQ(printed([&](FILE* f) { n.print_hex(f, "H", 5, 4); }), "H(2)\nH[1]    1 ffff\nH[2]\n");
    nvector3 n3(1);
    n3[1].Create(1);
    n3[1][1].append(7);
    EXPECT_EQ(printed([&](FILE* f) { n3.print(f, "T", 2, 4); }), "T(1)\nT[1](1)\n\n        T[1][1]\n    1 |  7\n");
    bvector2 b(1);
    b[1].append(255);
    EXPECT_EQ(printed([&](FILE* f) { b.print_list(f, "B", 4, 4); }), "B(1)\nB[1] 255\n");
    spointvector3 s(1);
    s[1].Create(1);
    s[1][1].append(spoint{1, 2});
    EXPECT_NE(printed([&](FILE* f) { s.print(f, "S", 3); }).find("S[1][1]"), std::string::npos);
    lvectorv v;
    v.append(nullptr);
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex(f, "P", 3, 4); }), "P  0\n");
}
