// The mode listing of a sparse matrix: the one-dimensional Laplacian's
// smallest eigenvalue 2 - 2 cos(pi / 5) and the log lines a reader looks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "numeric/sparse/sparsemodes.h"

TEST(SparseModes, ShowModes) {
    modeset M;
    SparseMx S;
    S.construct(4, 4);
    for (int i = 1; i <= 4; ++i) {
        S.store(i, i, 2);
        if (i > 1) S.store(i, i - 1, -1);
        if (i < 4) S.store(i, i + 1, -1);
    }
    FILE* log = current_context()->log_stream;
    FILE* tmp = std::tmpfile();
    current_context()->log_stream = tmp;
    show_modes(M, S, "T", false, false);
    current_context()->log_stream = log;
    std::rewind(tmp);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, tmp)) text += buf;
    std::fclose(tmp);
    EXPECT_EQ(text.rfind("SHOW_MODES T\n", 0), 0u);
    EXPECT_NE(text.find("BIGGEST = ("), std::string::npos);
    EXPECT_NE(text.find("1/SMALLEST = ("), std::string::npos);
    EXPECT_NEAR(M.alfr[1], 2 - 2 * std::cos(M_PI / 5), 1e-13);
}
