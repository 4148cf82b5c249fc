// The program entry.  It records "MAIN" on the main thread's trace stack,
// runs the start-up (the product identity from the build's time and date,
// the program and user folders, the program-wide tables and registrations)
// before anything else, and for now reports the product and version (also
// for "--version").
#include <cstdio>
#include <cstring>

#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"
#include "fem/startup.h"

int main(int argc, char** argv) {
    QV_TRACE("MAIN");
    startup::initialise(__TIME__, __DATE__, startup::user_folder::create);
    (void)argc;
    (void)argv;
    std::printf("%s\n", product_identity::full_title.c_str());
    return 0;
}
