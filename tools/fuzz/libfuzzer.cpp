// The reader as a libFuzzer target (built with clang when QV_FUZZ is on):
// every input is read as a script (or, built with QV_FUZZ_KIND table,
// transfer, dxf or plotfile, as such a file: a table or transfer file named
// by a script, a drawing converted, a plot file read and replayed); a fault aborts, so that
// libFuzzer keeps the input that caused it.  The programs' start-up runs
// once before the first input, as in a real run.
#include <cstdio>
#include <cstdlib>

#include "fem/startup.h"
#include "tools/fuzz/fuzzone.h"

#ifndef QV_FUZZ_KIND
#define QV_FUZZ_KIND script
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startup::initialise(__TIME__, __DATE__, startup::user_folder::none);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    fuzz_outcome o = fuzz_read_file(fuzz_kind::QV_FUZZ_KIND, reinterpret_cast<const char*>(data), size);
    if (o.fault) {
        std::fprintf(stderr, "reader fault: %s\n", o.what.c_str());
        std::abort();
    }
    return 0;
}
