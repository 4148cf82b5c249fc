// The thread base class and the registry slots it hands out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/runtime/bthread.h"
#include "base/runtime/rtexception.h"

namespace {

// Records what its body sees of its own context.
class probe_thread : public BThread {
public:
    probe_thread() : BThread(stdout, stdout) {}
    // The body writes members of this class, so the wait must happen here: by the time the base
    // destructor runs, those members are already gone. Several tests destroy threads they never
    // started, so wait has to return for those too.
    ~probe_thread() override { wait(); }
    // These fields are plain, not atomic: the thread writes them in xrun, and the test reads them
    // after wait() has returned.
    std::uint64_t id_seen = 0;
    int index_seen = -1;
    bool bound = false;
    std::string traceback;

protected:
    void xrun() override {
        QV_TRACE("probe::xrun");
        id_seen = registry.ids[registry_index()].load();
        index_seen = current_thread_index();
        bound = current_context() == context();
        traceback = current_context()->stack->traceback();
    }
};

}  // namespace

TEST(BThread, SlotsAreReusedLowestFirst) {
    int count = registry.count.load();
    auto a = std::make_unique<probe_thread>();
    auto b = std::make_unique<probe_thread>();
    EXPECT_EQ(a->registry_index(), 1);
    EXPECT_EQ(b->registry_index(), 2);
    // Slot 0 belongs to the main thread, so two new threads need a count of at least 3. Earlier
    // tests may have left it higher, hence the maximum.
    EXPECT_EQ(registry.count.load(), std::max(count, 3));
    int after_two = registry.count.load();
    // Frees slot 1 while b still holds slot 2. The next thread has to fill that gap instead of
    // taking slot 3.
    a.reset();
    EXPECT_EQ(registry.ids[1].load(), 0u);
    EXPECT_EQ(registry.contexts[1].load(), nullptr);
    auto c = std::make_unique<probe_thread>();
    EXPECT_EQ(c->registry_index(), 1);
    EXPECT_EQ(registry.count.load(), after_two);  // never lowered, not raised either
}

TEST(BThread, SlotLifecycleAndContext) {
    QV_TRACE("test::creator");
    auto t = std::make_unique<probe_thread>();
    int slot = t->registry_index();
    // The slot is claimed by the constructor, before any thread runs: the reserved mark keeps it
    // from being handed out again until a real id replaces it. The context is in place by then as
    // well.
    EXPECT_EQ(registry.ids[slot].load(), thread_registry::reserved);
    EXPECT_EQ(registry.contexts[slot].load(), t->context());
    EXPECT_EQ(t->context()->allocated_bytes.load(), 1024u);
    EXPECT_EQ(t->context()->stack->owner, slot);
    t->start();
    t->wait();
    EXPECT_NE(t->id_seen, 0u);
    EXPECT_NE(t->id_seen, thread_registry::reserved);
    EXPECT_EQ(t->index_seen, slot);
    EXPECT_TRUE(t->bound);
    // Its own functions above the chain of its creator.
    EXPECT_EQ(t->traceback.rfind("-----Called from probe::xrun\n-----Called from test::creator\n", 0), 0u)
        << t->traceback;
    t.reset();
    EXPECT_EQ(registry.ids[slot].load(), 0u);
}

TEST(BThread, RegistryFullIsRefused) {
    std::vector<std::unique_ptr<probe_thread>> threads;
    try {
        // With slot 0 taken by the main thread, 99 of these fit and the hundredth raises. None is
        // started; constructing them is enough to use up the slots.
        for (int i = 0; i < thread_registry::slots; ++i) threads.push_back(std::make_unique<probe_thread>());
        FAIL() << "a thread beyond the registry's slots was accepted";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "Too many threads: all 100 slots of the thread registry are in use");
    }
    EXPECT_EQ(threads.size(), size_t(thread_registry::slots - 1));
    threads.clear();
    // Once the slots are given back, a new thread must be accepted again.
    EXPECT_NO_THROW(probe_thread());
}

TEST(BThread, UnregisteredThreadHasPrivateContext) {
    thread_context* seen = nullptr;
    int index = -1;
    bool is_main = true;
    std::thread t([&] {
        QV_TRACE("test::stray");
        seen = current_context();
        index = current_thread_index();
        is_main = is_current_thread(0);
    });
    t.join();
    // The pointer is just compared, not followed, because the thread it belonged to has ended. An
    // unregistered thread also reports index 0, so that index alone does not identify the main
    // thread; is_current_thread(0) does.
    EXPECT_NE(seen, registry.contexts[0].load());
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(is_main);
    EXPECT_TRUE(is_current_thread(0));
}
