// The stack of open REPEAT loops; every record counts against the thread's
// allocated bytes while it lives.
#include "reader/forloops.h"

#include "base/runtime/rtcontext.h"

int forloops::new_forloop(const bstring& name, double start, double step, double limit, const textloc& body) {
    QV_TRACE("forloops::new_forloop");
    auto loop = std::make_unique<forloop>();
    loop->name.copy(name);
    loop->value = loop->start = start;
    loop->step = step;
    loop->limit = limit;
    loop->body = body;
    count_allocated(std::int64_t(sizeof(forloop)));
    loops_.push_back(std::move(loop));
    return count();
}

void forloops::pop() {
    if (loops_.empty()) return;
    loops_.pop_back();
    count_allocated(-std::int64_t(sizeof(forloop)));
}

void forloops::destruct() {
    while (!loops_.empty()) pop();
    total_passes = 0;
}
