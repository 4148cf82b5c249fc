// The narrow and unsigned integer vectors: wrap-around arithmetic of the
// 16-bit, byte and unsigned types, unsigned order, find_abs in the promoted
// type, byte reversal, sequences with unsigned steps, index sorts, the
// element-wise hexadecimal prints, the byte masks, the flag and pointer
// vectors, and the nested 16-bit forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/containers/bvector.h"
#include "base/containers/ivector.h"
#include "base/containers/nvector.h"
#include "base/containers/pvector.h"
#include "base/containers/tfvector.h"
#include "base/containers/uvector.h"
#include "base/printed_text.h"
#include "base/runtime/rtexception.h"

namespace {

// The list is in long long so that negative values and the full unsigned 32-bit range can be
// written the same way. Each value is converted to the element type, so one outside its range
// would be stored wrapped.
template <class V>
V make(std::initializer_list<long long> values) {
    V v;
    for (long long x : values) v.append(typename V::value_type(x));
    return v;
}

// Elements are widened back to long long, which keeps the sign or lack of it: the same 16 bits
// show as -1 from a signed vector and 65535 from an unsigned one.
template <class V>
std::vector<long long> values(const V& v) {
    return std::vector<long long>(v.begin(), v.end());
}

// The argument is taken by value, so the caller's vector keeps its order.
template <class V>
std::vector<long long> sorted(V v) {
    v.sort();
    return values(v);
}

std::vector<long long> perm_of(const lvector& p) { return values(p); }

}  // namespace

TEST(NarrowVectors, WrapAroundArithmetic) {
    struct Case {
        const char* name;
        std::vector<long long> got, want;
    };
    // Results are reduced to the element width. For 16 bits 300 * 300 = 90000 becomes 90000 -
    // 65536 = 24464, and 256 * 257 = 65792 becomes 256. For bytes 250 + 10 = 260 becomes 4.
    // Negating -32768, taking its absolute value or dividing it by -1 gives 32768, which wraps
    // back to -32768. Division truncates toward zero, so -7 / 2 is -3. rsubc takes the element
    // from the constant, 1 - 3 = -2 or 65534, and subw subtracts the weighted operand, 1 - 2 * 1 =
    // -1 or 255.
    const Case cases[] = {
        {"ivector addc", values(make<ivector>({32767, -5}).addc(1)), {-32768, -4}},
        {"ivector mulc", values(make<ivector>({300, -2}).mulc(300)), {24464, -600}},
        {"ivector negate", values(make<ivector>({-32768, 7}).negate()), {-32768, -7}},
        {"ivector abs", values(make<ivector>({-32768, -7}).abs()), {-32768, 7}},
        {"ivector divc", values(make<ivector>({-32768, 7}).divc(-1)), {-32768, -7}},
        {"ivector div", values(make<ivector>({-7, 7}).div(make<ivector>({2, -2}))), {-3, -3}},
        {"ivector sub", values(make<ivector>({-32768}).sub(make<ivector>({1}))), {32767}},
        {"nvector addc", values(make<nvector>({65535, 5}).addc(1)), {0, 6}},
        {"nvector negate", values(make<nvector>({1, 0}).negate()), {65535, 0}},
        {"nvector rsubc", values(make<nvector>({3}).rsubc(1)), {65534}},
        {"nvector mul", values(make<nvector>({256}).mul(make<nvector>({257}))), {256}},
        {"bvector addc", values(make<bvector>({250, 5}).addc(10)), {4, 15}},
        {"bvector negate", values(make<bvector>({1, 0}).negate()), {255, 0}},
        {"bvector abs", values(make<bvector>({200}).abs()), {200}},
        {"bvector subw", values(make<bvector>({1}).subw(2, make<bvector>({1}))), {255}},
        {"uvector subc", values(make<uvector>({1}).subc(2)), {4294967295LL}},
        {"uvector mulc", values(make<uvector>({65536}).mulc(65536)), {0}},
        {"uvector divc", values(make<uvector>({4294967295LL}).divc(2)), {2147483647}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    ivector z;
    // 32000 + 1000 = 33000, and 33000 - 65536 = -32536. The empty target takes its size from the
    // operands.
    z.sum(make<ivector>({32000}), make<ivector>({1000}));
    EXPECT_EQ(values(z), (std::vector<long long>{-32536}));
}

TEST(NarrowVectors, OrderSearchAndByteReversal) {
    EXPECT_EQ(sorted(make<ivector>({300, -2, 7})), (std::vector<long long>{-2, 7, 300}));
    // Read as signed 16-bit numbers, 40000 and 65535 would be negative and sort ahead of 3. The
    // byte and 32-bit cases below check the same thing at their widths.
    EXPECT_EQ(sorted(make<nvector>({40000, 3, 65535})), (std::vector<long long>{3, 40000, 65535}));
    EXPECT_EQ(sorted(make<bvector>({200, 3, 255})), (std::vector<long long>{3, 200, 255}));
    EXPECT_EQ(sorted(make<uvector>({4294967295LL, 1})), (std::vector<long long>{1, 4294967295LL}));
    bvector b = make<bvector>({3, 200});
    b.insert_sorted(128);
    EXPECT_EQ(values(b), (std::vector<long long>{3, 128, 200}));
    nvector n = make<nvector>({2, 4, 6});
    n.insert_sorted(5);
    // The value 4 is already there, so the list stays as it is, while 9 is larger than every
    // element and goes to the end.
    n.insert_sorted(4);
    n.insert_sorted(9);
    EXPECT_EQ(values(n), (std::vector<long long>{2, 4, 5, 6, 9}));
    nvector all;
    all.insert_sorted_all(make<nvector>({3, 1, 3}));
    EXPECT_EQ(values(all), (std::vector<long long>{1, 3}));

    // -v is formed in the promoted type: narrow unsigned vectors find only v.
    EXPECT_EQ(make<nvector>({65531, 5}).find_abs(5), 2);
    // 251 has the bit pattern of -5 in a byte, but the comparison is made in int, where 251 is not
    // -5. Only the real 5 at position 2 matches.
    EXPECT_EQ(make<bvector>({251, 5}).find_abs(5), 2);
    // The negation of -32768 is 32768 in int, which does not wrap and does not equal 32767, so the
    // match comes from the value itself.
    EXPECT_EQ(make<ivector>({32767, -32768}).find_abs(-32768), 2);
    EXPECT_EQ(make<ivector>({4, -7}).find_abs(7), 2);
    EXPECT_EQ(make<uvector>({4294967291LL, 5}).find_abs(5), 1);  // the two's-complement negation

    lvector perm;
    make<ivector>({5, 3, 9, 3}).sort_index(perm);
    // The result lists 1-based positions in ascending order of value: the two 3s at 2 and 4, then
    // 5 at 1, then 9 at 3. The source vector is not reordered.
    EXPECT_EQ(perm_of(perm), (std::vector<long long>{2, 4, 1, 3}));
    make<nvector>({40000, 3, 65535, 3}).sort_index(perm);
    EXPECT_EQ(perm_of(perm), (std::vector<long long>{2, 4, 1, 3}));
    // The unsigned vector writes its permutation into a uvector, not an lvector.
    uvector uperm;
    make<uvector>({4294967295LL, 2, 7}).sort_index(uperm);
    EXPECT_EQ(values(uperm), (std::vector<long long>{2, 3, 1}));

    ivector is;
    is.copy_swapped(make<ivector>({1}));
    // 0x0001 becomes 0x0100. For bytes, further down, there is nothing to reverse and the call is
    // a plain copy.
    EXPECT_EQ(is[1], 256);
    nvector ns;
    ns.copy_swapped(make<nvector>({1}));
    EXPECT_EQ(ns[1], 256);
    uvector us;
    us.copy_swapped(make<uvector>({0x01020304}));
    EXPECT_EQ(us[1], 0x04030201u);
    bvector bs;
    bs.copy_swapped(make<bvector>({7, 9}));
    EXPECT_EQ(values(bs), (std::vector<long long>{7, 9}));
}

TEST(NarrowVectors, SequencesPopsEnlistAndPrints) {
    bvector b;
    b.sequence(0, 100, 255);
    // The step after 200 would be 300, past the end, so the end value 255 closes the list.
    // Counting in byte arithmetic would wrap 300 to 44 and carry on.
    EXPECT_EQ(values(b), (std::vector<long long>{0, 100, 200, 255}));
    // An upward step cannot reach a lower end, so only the end value is stored, although wrapped
    // bytes would pass from 253 to 0. The 16-bit case from 32766 to -32768 follows the same rule.
    b.sequence(250, 3, 4);
    EXPECT_EQ(values(b), (std::vector<long long>{4}));
    nvector n;
    n.sequence(0, 30000, 65535);
    EXPECT_EQ(values(n), (std::vector<long long>{0, 30000, 60000, 65535}));
    n.sequence(5, 0, 9);  // zero step: the single end value
    EXPECT_EQ(values(n), (std::vector<long long>{9}));
    ivector i;
    i.sequence(32766, 1, -32768);
    EXPECT_EQ(values(i), (std::vector<long long>{-32768}));
    i.sequence(-3, 2, 3);
    EXPECT_EQ(values(i), (std::vector<long long>{-3, -1, 1, 3}));

    nvector e;
    // Popping an empty vector yields 0 rather than an error, so a caller must look at the count to
    // tell it from a stored 0.
    EXPECT_EQ(e.pop(), 0);
    EXPECT_EQ(e.enlist(7), 1);
    EXPECT_EQ(e.enlist(7), 1);
    EXPECT_EQ(e.count(), 1);
    EXPECT_THROW(e.enlist(0), rt_exception);
    EXPECT_EQ(make<ivector>({-3}).pop(), -3);

    // Each element is masked to its own width: -1 prints as ffff here and not as eight digits. The
    // number after the name is the column width.
    EXPECT_EQ(printed([](FILE* f) { make<ivector>({-1, 2}).print_hex(f, "X", 5, 8); }), "X ffff    2\n");
    EXPECT_EQ(printed([](FILE* f) { make<bvector>({255}).print_hex(f, "B", 3, 8); }), "B ff\n");
    // Values above 2147483647 come out negative in this print, here 4294967295 as -1.
    EXPECT_EQ(printed([](FILE* f) { make<uvector>({4294967295LL}).print(f, "U", 3, 8); }), "\n        U\n    1 |  -1\n");
    // Two elements fit on a line, so the third moves to a continuation line that starts with a bar
    // instead of the name.
    EXPECT_EQ(printed([](FILE* f) { make<nvector>({65535, 1, 2}).print_list(f, "N:", 6, 2); }), "N: 65535     1\n  |      2\n");
}

TEST(NarrowVectors, ByteMasksAndMatrices) {
    bvector b = make<bvector>({0xF3, 0x0F});
    // 0xF3 & 0x3C = 0x30 and 0x0F & 0x3C = 0x0C. mask_clear works the other way and removes the
    // named bits, so 0x10 turns 0x30 into 0x20 and leaves 0x0C alone.
    b.mask_and(0x3C);
    EXPECT_EQ(values(b), (std::vector<long long>{0x30, 0x0C}));
    b.mask_clear(0x10);
    EXPECT_EQ(values(b), (std::vector<long long>{0x20, 0x0C}));
    std::uint64_t start = current_context()->allocated_bytes;
    {
        bvector a;
        a.append(1);
        EXPECT_EQ(a.capacity(), 8);
        // A capacity of 8 one-byte elements costs 9 bytes, which leaves room for a position 0
        // below the first element.
        EXPECT_EQ(current_context()->allocated_bytes, start + 9);
        bvector2 nested(2);
        nested[1].append(250);
        nested[2].append(3);
        nested.addc(10);
        EXPECT_EQ(nested[1][1], 4);
        EXPECT_EQ(nested[2][1], 13);
    }
    EXPECT_EQ(current_context()->allocated_bytes, start);
}

TEST(NarrowVectors, FlagAndPointerVectors) {
    std::uint64_t start = current_context()->allocated_bytes;
    {
        tfvector t;
        t.append(1);
        EXPECT_EQ(t.capacity(), 8);
        EXPECT_EQ(current_context()->allocated_bytes, start + 9);
        EXPECT_EQ(t.pop(), 1);
        EXPECT_EQ(t.count(), 0);
    }
    int a = 0, b = 0;
    void* p = &a;
    void* q = &b;
    pvector v;
    v.Create(2);
    v[2] = q;
    EXPECT_EQ(v.enlist(p), 1);  // the first null slot is reused
    EXPECT_EQ(v[1], p);
    EXPECT_EQ(v.enlist(q), 2);
    EXPECT_EQ(v.enlist(nullptr), 0);
    pvector w;
    EXPECT_EQ(w.enlist(p), 1);
    v[1] = nullptr;
    // The search has to run past the empty slot 1 before that slot may be filled; stopping at the
    // first null would store q twice.
    EXPECT_EQ(v.enlist(q), 2);  // found after a null slot, not duplicated
    // elements() points at element 1, so index -1 is slot 0, which Release checks.
    v.elements()[-1] = p;        // slot 0 corrupted
    try {
        v.Release();
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.message, "pvector zero store!");
    }
    EXPECT_EQ(v.count(), 2);  // the storage is kept
    // Nothing repaired slot 0 in between, so the failed Release must have reset it itself. That
    // makes a second call succeed.
    v.Release();
    EXPECT_EQ(v.capacity(), 0);
    pvector none;
    none.Create(0, 0);
    EXPECT_EQ(none.elements(), nullptr);
    std::string text = printed([](FILE* f) { pvector().print(f, "P", 4); });
    EXPECT_EQ(text, "\n        P\n    1 | \n");
}

TEST(NarrowVectors, NestedSixteenBitForms) {
    nvector2 a(2, 3);
    a[1].append2(1, 2);
    a[3].append(9);
    a.clear();
    EXPECT_EQ(a[1].count(), 0);
    // Row 3 lies beyond the outer count of 2 but within the capacity of 3, so clear has to cover
    // the capacity.
    EXPECT_EQ(a[3].count(), 0);
    EXPECT_EQ(a[1].capacity(), 8);  // storage kept
    a[1].append(4);
    a.fill(7);
    EXPECT_EQ(a[1][1], 7);

    nvector3 c(2, 3);
    c[1].Create(4);
    c[3].Create(2);
    c[1][4].append(5);
    c.clear();
    EXPECT_EQ(c.count(), 2);         // the outer count stays
    EXPECT_EQ(c[1].count(), 0);      // each inner nvector2 is emptied ...
    EXPECT_EQ(c[1].capacity(), 4);   // ... keeping its headers
    // Clearing goes down one level only. The innermost vector keeps its element behind a zero
    // count and is still there when ResizeAll raises the counts again.
    EXPECT_EQ(c[1][4].count(), 1);
    EXPECT_EQ(c[3].count(), 0);
    c.ResizeAll(3, 5);
    EXPECT_EQ(c[3].count(), 5);
    EXPECT_EQ(c[1].count(), 5);
    EXPECT_EQ(c[1][4].count(), 1);
}
