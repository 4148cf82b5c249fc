// The program entry.  For now it reports the product and version.
#include <cstdio>
#include <cstring>

#include "baselib/rtcontext.h"

int main(int argc, char** argv) {
    QV_TRACE("MAIN");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Quorvan 6.00\n");
            return 0;
        }
    }
    std::printf("Quorvan 6.00\n");
    return 0;
}
