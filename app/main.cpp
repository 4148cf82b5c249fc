// The program entry.  It records "MAIN" on the main thread's trace stack,
// sets the product identity from the build's time and date, and for now
// reports the product and version (also for "--version").
#include <cstdio>
#include <cstring>

#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"

int main(int argc, char** argv) {
    QV_TRACE("MAIN");
    set_identity(__TIME__, __DATE__);
    (void)argc;
    (void)argv;
    std::printf("%s\n", product_identity::full_title.c_str());
    return 0;
}
