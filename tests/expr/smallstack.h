// Running a test body on a thread with a small stack, so that a walk that
// recursed along a long input (a sum of a million terms) fails at once
// instead of passing on the main thread's large stack.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

#include "base/runtime/rtexception.h"

namespace smallstack {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t small_stack = std::size_t(4) << 20;  // the sanitizers' frames are larger
#else
inline constexpr std::size_t small_stack = std::size_t(1) << 20;
#endif

// Runs f on a thread of its own whose stack has the given size; a script
// error that f lets out is a test failure.
inline void on_stack_of(std::size_t bytes, const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    auto call = [](void* p) -> void* {
        try {
            (*static_cast<const std::function<void()>*>(p))();
        } catch (const rt_exception& e) {
            ADD_FAILURE() << e.message;
        }
        return nullptr;
    };
    pthread_t thread;
    int made = pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&f));
    pthread_attr_destroy(&attr);
    ASSERT_EQ(made, 0);
    pthread_join(thread, nullptr);
}

}  // namespace smallstack
