// The watch on files a run is about to read.
#include "base/text/openwatch.h"

namespace {
// The watch of the run reading on this thread (null: none).
thread_local open_watch* current_watch = nullptr;
}  // namespace

open_watch::~open_watch() = default;

void before_open(const char* path) {
    if (current_watch && path && *path) current_watch->before_open(path);
}

open_watch_scope::open_watch_scope(open_watch* watch) : previous_(current_watch) { current_watch = watch; }

open_watch_scope::~open_watch_scope() { current_watch = previous_; }
