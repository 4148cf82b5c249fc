// The periodic split record (see splitrecord.h): its entries, legs and the
// mismatch report.
#include "mesh/model/splitrecord.h"

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

// Restarts the left side by resetting its count, so the entry lands in slot 0; the right entries
// and both legs stay as they were.
void btrace::start(int a, int as, int b, int bs) {
    left_count = 0;
    add(a, as, b, bs);
}

void btrace::add(int a, int as, int b, int bs) {
    // The arrays hold four entries, so a fifth must stop here before it writes past their end;
    // fail() does not return.
    if (left_count >= 4) fail();
    left_a[left_count] = a;
    left_as[left_count] = as;
    left_b[left_count] = b;
    left_bs[left_count] = bs;
    ++left_count;
}

void btrace::set_leg(int first, int second) {
    left_leg[0] = first;
    left_leg[1] = second;
}

void btrace::shift() {
    right_count = left_count;
    // Copies all four slots whatever the count, so slots at or beyond right_count may hold stale
    // values.
    for (int i = 0; i < 4; ++i) {
        right_a[i] = left_a[i];
        right_b[i] = left_b[i];
        right_as[i] = left_as[i];
        right_bs[i] = left_bs[i];
    }
    right_leg[0] = left_leg[0];
    right_leg[1] = left_leg[1];
    // Only the count is cleared: left_leg keeps its nodes, equal to right_leg until set_leg runs
    // again.
    left_count = 0;
}

void btrace::print(FILE* f, const char* title) const {
    if (!f) return;
    std::fprintf(f, "%s LEFT LEG (%d,%d) RIGHT LEG (%d,%d)\n", title, left_leg[0], left_leg[1], right_leg[0],
                 right_leg[1]);
    if (left_count > 0) {
        std::fprintf(f, "LEFT CELLS\n");
        for (int i = 0; i < left_count; ++i)
            std::fprintf(f, " A(%d,%d) B(%d,%d)\n", left_a[i], left_as[i], left_b[i], left_bs[i]);
    }
    if (right_count > 0) {
        std::fprintf(f, "RIGHT CELLS\n");
        for (int i = 0; i < right_count; ++i)
            std::fprintf(f, " A(%d,%d) B(%d,%d)\n", right_a[i], right_as[i], right_b[i], right_bs[i]);
    }
}

void btrace::fail() const {
    // A null log stream just skips the printout; the error is still raised.
    print(current_context()->log_stream, "BAD BTRACE");
    Thrower::internal_error("Special Boundaries don't Match");
}
