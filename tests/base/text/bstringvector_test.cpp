// The vector of byte strings and the in-memory line file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"
#include "base/scratch_dir.h"
#include "base/text/bstringvector.h"
#include "base/text/linefile.h"

namespace {

// Pushes the texts in argument order, so the first one becomes element 1.
bstringvector make(std::initializer_list<const char*> texts) {
    bstringvector v;
    for (const char* t : texts) v.push_text(t);
    return v;
}
// Copies elements 1 to count, both included, because the vector counts from 1. An empty vector
// gives an empty result.
std::vector<std::string> texts(const bstringvector& v) {
    std::vector<std::string> out;
    for (int i = 1; i <= v.count(); ++i) out.push_back(v[i].str());
    return out;
}

TEST(Bstringvector, GrowthMovesBuffersAndAccountingReturns) {
    // The baseline is taken before the inner scope opens, so that the comparison after it also
    // covers what the destructor gives back.
    const auto start = current_context()->allocated_bytes.load();
    {
        bstringvector v;
        v.push_text("first");
        EXPECT_EQ(v.capacity(), 10);
        EXPECT_EQ(v.count(), 1);
        // Element 2 lies past the count but inside the capacity of 10; an unused slot reads as a
        // null text.
        EXPECT_EQ(v[2].text, nullptr);
        const char* buf = v[1].text;
        // Each value fits old + old/4 + 10 in integer division: 10+2+10 = 22, 22+5+10 = 37,
        // 37+9+10 = 56, 56+14+10 = 80. Sixty elements fit into 80, so k stays inside the array.
        const int caps[] = {22, 37, 56, 80};
        int k = 0;
        for (int i = 2; i <= 60; ++i) {
            int before = v.capacity();
            v.push_text(std::to_string(i).c_str());
            if (v.capacity() != before) {
                EXPECT_EQ(v.capacity(), caps[k++]);
            }
        }
        EXPECT_EQ(v[1].text, buf);  // moved, not copied
        // Asking for 3 while 60 elements are in use must not drop any text: element 60 still reads
        // back afterwards.
        v.resize(3);
        v.resize(60);
        EXPECT_EQ(v[60].str(), "60");
    }
    EXPECT_EQ(current_context()->allocated_bytes.load(), start);
}

TEST(Bstringvector, Members) {
    bstringvector v = make({"a", "b", "c"});
    // Positions 0 and 4 lie outside 1..3, and such a call leaves the vector as it is.
    v.remove(0);
    v.remove(4);
    EXPECT_EQ(v.count(), 3);
    v.remove(2);
    EXPECT_EQ(texts(v), (std::vector<std::string>{"a", "c"}));
    bstringvector n = make({"Alpha", "beta"});
    // The result is a position counted from 1, with 0 for no match. The whole text has to match,
    // so "bet" does not find "beta".
    EXPECT_EQ(n.find_nocase(bstring("BETA")), 2);
    EXPECT_EQ(n.find_nocase(bstring("bet")), 0);
    EXPECT_EQ(n.find(bstring("BETA")), 0);

    bstringvector s = make({"bb", "a", "ab"});
    s.sort();
    EXPECT_EQ(texts(s), (std::vector<std::string>{"a", "ab", "bb"}));
    bstringvector o = make({"a", "c"});
    // Nonzero means the text went in at its sorted place; 0 means an equal text was already there
    // and nothing was added.
    EXPECT_NE(o.insert_sorted(bstring("b")), 0);
    EXPECT_EQ(o.insert_sorted(bstring("c")), 0);
    EXPECT_NE(o.insert_sorted(bstring("dd")), 0);
    EXPECT_EQ(texts(o), (std::vector<std::string>{"a", "b", "c", "dd"}));
    bstringvector e = make({"a", "", "c"});
    // An absent text takes over the empty element 2 first. A present one only reports its
    // position, and with no empty element left "y" is appended as the fourth.
    EXPECT_EQ(e.enlist(bstring("x")), 2);
    EXPECT_EQ(e.enlist(bstring("a")), 1);
    EXPECT_EQ(e.enlist(bstring("y")), 4);
    EXPECT_EQ(e.remove_value(bstring("zz")), 5);
    EXPECT_EQ(e.remove_value(bstring("x")), 3);
    // Empties the matching element but keeps its place, so the count stays at 3.
    e.clear_string(bstring("c"));
    EXPECT_EQ(texts(e), (std::vector<std::string>{"a", "", "y"}));
    e.swap(1, 1);
    e.swap(1, 9);
    e.swap(1, 3);
    EXPECT_EQ(texts(e), (std::vector<std::string>{"y", "", "a"}));
    bstringvector c;
    c.copy(e);
    // Changing the copy must not reach e, so the two may not share text buffers.
    c[1].assign("changed");
    EXPECT_EQ(e[1].str(), "y");
    c.fill(bstring("f"));
    EXPECT_EQ(texts(c), (std::vector<std::string>{"f", "f", "f"}));
}

TEST(Bstringvector, ReleaseWithoutFreeingLeavesTextsToTheirNewOwner) {
    bstringvector v = make({"kept"});
    bstring other;
    other.text = v[1].text;
    other.length = v[1].length;
    other.limit = v[1].limit;
    // Passing false drops the array without freeing the texts. Otherwise the buffer would be freed
    // here and again by other.
    v.release(false);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(other.str(), "kept");  // other now owns and frees it
}

TEST(Bstringvector, PrintAndDump) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    make({"x", "yy"}).print(f, "names");
    bstringvector().dump(f, "<", nullptr);
    // The stream has to be closed before buf and len are read; the buffer then belongs to the
    // test, which frees it.
    std::fclose(f);
    EXPECT_EQ(std::string(buf, len), "\n        names\n    1 | x\n    2 | yy\n<(0,0,(nil))\n");
    std::free(buf);
}

TEST(Linefile, LoadsHandsOutAndWritesBackLines) {
    scratch_dir dir;
    std::string long_line(300, 'q');
    std::string p = dir.write("three.txt", "one\ntwo\n" + long_line + "\nlast");
    linefile lf;
    EXPECT_FALSE(lf.load(dir.file("missing.txt").c_str()));
    ASSERT_TRUE(lf.load(p.c_str()));
    ASSERT_EQ(lf.line_count(), 5);
    EXPECT_EQ(lf.line(1).str(), "one\n");
    // A piece holds at most 255 characters, so the 300 q's become 255 and then 45 plus the
    // newline. Four lines of text thus count as five.
    EXPECT_EQ(lf.line(3).str(), std::string(255, 'q'));
    EXPECT_EQ(lf.line(4).str(), std::string(45, 'q') + "\n");
    EXPECT_EQ(lf.line(5).str(), "last");
    EXPECT_EQ(lf.next_line(), 1);  // load leaves the cursor at 0
    lf.rewind();
    std::vector<int> seen;
    while (int i = lf.next_line()) seen.push_back(i);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(lf.next_line(), 0);

    std::string q = dir.write("short.txt", "alpha\nbeta\ngamma and more\n");
    ASSERT_TRUE(lf.load(q.c_str()));  // a second file replaces the lines
    EXPECT_EQ(lf.line_count(), 3);
    // Drops the lines but keeps the file, so write_all below still writes to q.
    lf.reset();
    lf.append("x\n");
    ASSERT_TRUE(lf.write_all());
    EXPECT_EQ(scratch_dir::read(q), "x\n");  // the old tail is gone
    lf.append("y\n");
    ASSERT_TRUE(lf.rewrite(q.c_str()));
    EXPECT_EQ(scratch_dir::read(q), "x\ny\n");
    EXPECT_TRUE(lf.is_open());
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(q).parent_path()))
        EXPECT_FALSE(platform::is_temp_name(e.path().filename().string(), "short.txt")) << e.path();
    // A rewrite whose target directory does not exist fails and leaves the earlier file untouched.
    EXPECT_FALSE(lf.rewrite(dir.file("no/such/dir.txt").c_str()));
    EXPECT_EQ(scratch_dir::read(q), "x\ny\n");
    EXPECT_TRUE(lf.close());
    EXPECT_FALSE(lf.write_all());
    EXPECT_FALSE(lf.rewrite(q.c_str()));
}

}  // namespace
