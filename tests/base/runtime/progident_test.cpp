// The product identity texts as start-up sets them.
#include <gtest/gtest.h>

#include "base/runtime/progident.h"

TEST(ProductIdentity, TextsAfterStartUp) {
    using namespace product_identity;
    EXPECT_FALSE(full_title.empty());  // empty until start-up fills it, and the tests' main runs start-up
    set_identity("14:31:20", "Oct 12 2012");
    EXPECT_EQ(major_version, 6);
    EXPECT_EQ(product_name, "Quorvan");
    EXPECT_EQ(version, "6.32/L32");
    EXPECT_EQ(short_title, "Quorvan 6.32");  // taken before the platform tag
    EXPECT_EQ(version_line, "Version 6.32/L32  14:31:20 Oct 12 2012");
    EXPECT_EQ(full_title, "Quorvan Version 6.32/L32  14:31:20 Oct 12 2012");
    EXPECT_EQ(script_ext, ".pde");
    EXPECT_EQ(drawing_ext, ".dxf");
    EXPECT_EQ(plot_ext[0], ".pg3");
    EXPECT_EQ(plot_ext[3], ".pg6");
    EXPECT_FALSE(notice.empty());
}
