// The reader as a libFuzzer target (built with clang when QV_FUZZ is on):
// every input is read as a script; a fault aborts, so that libFuzzer keeps
// the input that caused it.
#include <cstdio>
#include <cstdlib>

#include "tools/fuzz/fuzzone.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    fuzz_outcome o = fuzz_read(reinterpret_cast<const char*>(data), size);
    if (o.fault) {
        std::fprintf(stderr, "reader fault: %s\n", o.what.c_str());
        std::abort();
    }
    return 0;
}
