// Text files: the character stream and its line feeds, pushback and
// locations, seeking and extraction, a window that slides over a large
// file, safe saving, the include group, and locations that outlive it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/scratch_dir.h"
#include "base/text/btoken.h"
#include "base/text/textfile.h"

namespace {

// Every character up to the end of the text (bounded).
std::string drain(textfile& f) {
    std::string out;
    // Zero marks the end of the text. The count stops a stream that never ends, so such a fault
    // shows up as a wrong string instead of a hang; at the bound the last character read is
    // dropped.
    for (int c, n = 0; (c = f.next_char()) != 0 && n < 1000000; ++n) out += char(c);
    return out;
}

TEST(Textfile, CharacterStream) {
    // The count of lines after open and the number of line feeds given can differ: the first row
    // holds 3 lines, but its empty second line is silent, so only 2 line feeds come out.
    struct Case { std::string bytes; std::string chars; int lines; };
    const Case cases[] = {
        {"a\n\nb\n", "a\nb\n", 3},  // an empty line gives no line feed
        {"\na", "\na\n", 2},        // except the first line
        {"a\n\n\n", "a\n", 1},      // trailing empty lines dropped
        {"\n\n\n", "", 0},
        {"", "", 0},
        {"x\r\ny\rz", "x\ny\nz\n", 3},
        {"tab\there ", "tab\there \n", 1},
    };
    scratch_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        std::string path = dir.write("t.txt", c.bytes);
        textfile f;
        ASSERT_TRUE(f.open(path.c_str(), 1000));
        EXPECT_EQ(f.lines().count(), c.lines);
        EXPECT_EQ(drain(f), c.chars);
        // The end is lasting: a further read after the closing 0 gives 0 again.
        EXPECT_EQ(f.next_char(), 0);
        textfile g;  // the same text from memory (trailing empty lines kept, and silent)
        g.load_text(c.bytes.c_str());
        // Texts made of empty lines alone are left out here, because load_text keeps lines that
        // open drops and the two streams need not agree.
        if (c.lines > 0) {
            EXPECT_EQ(drain(g), c.chars);
        }
    }
    textfile f;
    // A missing file is reported through the return value, not by an exception.
    EXPECT_FALSE(f.open(dir.file("missing").c_str(), 100));
}

TEST(Textfile, PushbackAndLocation) {
    textfile f;
    f.load_text("ab c\nxyz");
    EXPECT_EQ(f.next_char(), 'a');
    EXPECT_EQ(f.next_char(), 'b');
    // Characters go back in the reverse of the order they were read, since the last one given back
    // is the first one read again.
    f.unget('b');
    f.unget('a');
    textloc at = f.location();
    EXPECT_EQ(at.file, &f);
    EXPECT_EQ(at.line, 1);
    EXPECT_EQ(at.column, 1);
    EXPECT_EQ(f.next_char(), 'a');
    EXPECT_EQ(f.next_char(), 'b');
    // The column is that of the next character to be read, counted from 1: with 'a' and 'b' taken,
    // it is 3, the blank. Giving both back had returned it to 1.
    EXPECT_EQ(f.location().column, 3);
    EXPECT_EQ(drain(f), " c\nxyz\n");
    // Rewinding works after the end was reached and starts again at the first character.
    f.rewind();
    EXPECT_EQ(f.next_char(), 'a');
}

TEST(Textfile, SeekExtractReplace) {
    textfile f;
    f.load_text("line one\nsecond\nabcdef\nXYZ\n");
    // Lines count from 1, so with four lines held both 0 and 5 are refused, one on each side of
    // the valid range.
    EXPECT_EQ(raise_text([&] { f.seek(0, 1); }), "SEEK outside buffer.");
    EXPECT_EQ(raise_text([&] { f.seek(5, 1); }), "SEEK outside buffer.");
    f.seek(4, 2);
    EXPECT_EQ(f.next_char(), 'Y');
    bstring s;
    f.extract(s, 3, 5, 4, 2);
    EXPECT_EQ(s, "ef X");
    f.extract(s, 1, 6, 2, 4);
    EXPECT_EQ(s, "one sec");
    EXPECT_EQ(raise_text([&] { f.extract(s, 1, 1, 9, 1); }), "EXTRACT outside buffer.");
    f.replace(2, bstring("2nd"));
    f.get_line(s, 2);
    EXPECT_EQ(s, "2nd");
    EXPECT_EQ(raise_text([&] { f.replace(0, s); }), "REPLACE outside buffer.");
}

TEST(Textfile, ListingEchoesEachLine) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* m = open_memstream(&buf, &len);
    {
        textfile f;
        f.load_text("first\nsecond");
        f.set_listing(m);
        drain(f);
    }
    // The buffer and length of open_memstream are only valid after a flush or close, so the stream
    // is closed before they are read. The buffer then belongs to the caller, who frees it.
    std::fclose(m);
    EXPECT_EQ(std::string(buf, len), "    2| second\n");
    std::free(buf);
}

TEST(Textfile, LargeFileSlidesTheWindow) {
    scratch_dir dir;
    std::string text;
    for (int i = 1; i <= 25000; ++i) text += "row " + std::to_string(i) + "\n";
    std::string path = dir.write("table.dat", text);
    textfile f;
    ASSERT_TRUE(f.open(path.c_str(), 10000));
    EXPECT_TRUE(f.more_lines());
    EXPECT_EQ(f.lines().count(), 10000);
    std::vector<int> offsets;
    std::string line;
    int expect = 1;
    for (int c; (c = f.next_char()) != 0;) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        ASSERT_EQ(line, "row " + std::to_string(expect)) << expect;
        // Line numbers are those of the whole file, not of the window, and after a line feed is
        // read the number is still that of the line it ended.
        ASSERT_EQ(f.line(), expect);
        line.clear();
        if (offsets.empty() || offsets.back() != f.window_offset()) {
            offsets.push_back(f.window_offset());
            if (f.window_offset() == 9995) {  // just after the first slide
                bstring s;
                for (int k = 1; k <= 5; ++k) {
                    f.get_line(s, 9995 + k);
                    EXPECT_EQ(s, ("row " + std::to_string(9995 + k)).c_str());
                }
            }
        }
        ++expect;
    }
    EXPECT_EQ(expect, 25001);
    EXPECT_EQ(offsets, (std::vector<int>{0, 9995, 19990}));
    EXPECT_FALSE(f.more_lines());
    EXPECT_EQ(raise_text([&] { f.seek(100, 1); }), "SEEK outside buffer.");
    f.seek(20000, 1);
    EXPECT_EQ(f.next_char(), 'r');
    EXPECT_FALSE(f.save());  // only part of the file is held: never saved
    EXPECT_EQ(scratch_dir::read(path), text);
}

TEST(Textfile, SaveReplacesTheFileWhole) {
    scratch_dir dir;
    std::string path = dir.write("script.pde", "TITLE 'x'\nEND\n");
    // A mode tighter than the usual default shows whether saving carries the old permissions over
    // to the new contents.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    std::string link = dir.file("link.pde");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    textfile f;
    // The file is opened and saved through the link, so the save has to reach the target: writing
    // over the link's own name would leave the script unchanged.
    ASSERT_TRUE(f.open(link.c_str(), 1000));
    f.replace(1, bstring("TITLE 'y'"));
    ASSERT_TRUE(f.save());
    EXPECT_EQ(scratch_dir::read(path), "TITLE 'y'\nEND\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));  // the link still points at the script
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Failures report false and leave neither a partial file nor a temporary.
    EXPECT_FALSE(f.save_as(dir.file("no/such/folder/x.pde").c_str()));
    std::filesystem::create_directory(dir.file("adir"));
    EXPECT_FALSE(f.save_as(dir.file("adir").c_str()));  // the rename onto a folder fails
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("adir")));
    int entries = 0;
    // The iterator leaves out the entries "." and "..", so a name with a leading dot here could
    // only be a leftover temporary.
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
        EXPECT_EQ(e.path().filename().string()[0] == '.', false) << e.path();
    }
    EXPECT_EQ(entries, 3);  // script.pde, link.pde, adir
}

TEST(Textfile, CodedTextIsRefused) {
    textfile f;
    f.load_text("abc");
    try {
        // The refusal must leave the reading position alone: the first character is still the next
        // one read afterwards.
        f.start_coded();
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_script);
        EXPECT_EQ(e.message, "Coded script text is not supported");
    }
    EXPECT_EQ(f.read_char(), 'a');
}

TEST(TextlocVector, GrowAndCount) {
    // The context counts the bytes allocated, so comparing with this figure shows both the exact
    // size of the vector's store and that all of it is given back.
    auto before = current_context()->allocated_bytes.load();
    {
        textlocvector v;
        for (int i = 1; i <= 9; ++i) EXPECT_EQ(v.append(textloc{nullptr, i, 10 * i}), i);
        EXPECT_EQ(v.capacity, 16);
        EXPECT_EQ(v[9].line, 90);
        EXPECT_EQ(v[1].column, 1);
        EXPECT_EQ(raise_text([&] { v.create(1, 1); }), "VECTOR NOT EMPTY");
        // The store has one element more than the capacity, 16 + 1 = 17, because the numbering
        // starts at 1.
        EXPECT_EQ(current_context()->allocated_bytes.load(), before + 17 * sizeof(textloc));
    }
    EXPECT_EQ(current_context()->allocated_bytes.load(), before);
}

TEST(TextfileGroup, IncludesReuseAndMissing) {
    scratch_dir dir;
    std::string inc = dir.write("inc.pde", "x = 1\n");
    bstringvector main_lines;
    main_lines.push_text("INCLUDE 'inc.pde'");
    main_lines.push_text("END");
    textfilegroup g;
    // Given a vector of lines, the group takes the text from it and needs no file of that name on
    // disk; given null, as below, it reads the file.
    ASSERT_TRUE(g.nest_file("main.pde", &main_lines));
    g.reset(nullptr);
    textfile* main_file = g.current();
    EXPECT_EQ(main_file->next_char(), 'I');

    ASSERT_TRUE(g.nest_file(inc.c_str(), nullptr));
    EXPECT_EQ(g.depth(), 2);
    EXPECT_EQ(drain(*g.current()), "x = 1\n");
    EXPECT_TRUE(g.pop_file());
    EXPECT_EQ(g.current(), main_file);

    // The first inclusion was read to its end, so getting 'x' again depends on the rewind. The
    // file count stays 2 because the name is already held.
    ASSERT_TRUE(g.nest_file(inc.c_str(), nullptr));  // again: rewound and reused
    EXPECT_EQ(g.file_count(), 2);
    EXPECT_EQ(g.current()->next_char(), 'x');
    EXPECT_TRUE(g.pop_file());

    // A failed inclusion returns false and changes nothing: the current file, the depth and the
    // count of files are as before.
    EXPECT_FALSE(g.nest_file(dir.file("nothere.pde").c_str(), nullptr));
    EXPECT_EQ(g.current(), main_file);
    EXPECT_EQ(g.depth(), 1);
    EXPECT_EQ(g.file_count(), 2);
    EXPECT_FALSE(g.pop_file());  // the main script has ended
    EXPECT_EQ(g.current(), main_file);
}

TEST(TextfileGroup, LimitsAreScriptErrors) {
    scratch_dir dir;
    std::string self = dir.write("self.pde", "INCLUDE 'self.pde'\n");
    textfilegroup g;
    ASSERT_TRUE(g.nest_file(self.c_str(), nullptr));
    try {
        // The file is still open on the include stack, which is what makes this a recursion.
        // Including a file again after it was popped is allowed, as the last part of this test
        // does.
        g.nest_file(self.c_str(), nullptr);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_script);
        EXPECT_EQ(e.message, "Include file includes itself: " + self);
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->file, g.current());
    }
    // The main file and 100 included files are held; the 101st inclusion is refused.
    textfilegroup many;
    bstringvector one;
    one.push_text("x");
    char name[16];
    // Each included file is popped at once, so the depth never passes 2 and the limit reached is
    // on the number of inclusions. The first file, k == 1, is the main one and stays open, as the
    // last file cannot be popped.
    for (int k = 1; k <= 101; ++k) {
        std::snprintf(name, sizeof name, "f%d", k);
        ASSERT_TRUE(many.nest_file(name, &one));
        ASSERT_TRUE(k == 1 || many.pop_file());
    }
    EXPECT_EQ(raise_text([&] { many.nest_file("f102", &one); }), "Too many include files (at most 100): f102");
    EXPECT_EQ(many.file_count(), 101);
    // A file included again counts again.
    textfilegroup again;
    ASSERT_TRUE(again.nest_file("main", &one));
    // The same name is included 100 times while only two files are held, so the limit cannot be a
    // count of distinct files.
    for (int k = 1; k <= 100; ++k) {
        ASSERT_TRUE(again.nest_file("part", &one));
        ASSERT_TRUE(again.pop_file());
    }
    EXPECT_EQ(raise_text([&] { again.nest_file("part", &one); }), "Too many include files (at most 100): part");
    EXPECT_EQ(again.file_count(), 2);
}

TEST(TextfileGroup, LocationsOutliveTheGroup) {
    scratch_dir dir;
    std::string inc = dir.write("inc.pde", "bad token\n");
    // Declared outside the block so that the copy, with its location, lives on after the group is
    // destroyed.
    rt_exception caught;
    {
        textfilegroup g;
        bstringvector main_lines;
        main_lines.push_text("main");
        g.nest_file("main.pde", &main_lines);
        g.nest_file(inc.c_str(), nullptr);
        g.current()->next_char();
        try {
            Thrower::parse_error(g.current()->location(), "Unexpected");
        } catch (const rt_exception& e) {
            caught = e;
        }
    }  // every file of the group is gone
    ASSERT_TRUE(caught.location);
    const textloc& at = *caught.location;
    ASSERT_NE(at.file, nullptr);
    EXPECT_EQ(at.file->name(), inc.c_str());  // still readable
    EXPECT_EQ(at.line, 1);
    // One character was read before the error, so the location is at column 2, the next character.
    EXPECT_EQ(at.column, 2);
    bstring s;
    EXPECT_THROW(at.file->get_line(s, 1), rt_exception);  // its text is gone: an error, not a crash
}

// The file tokenizer of the readers: characters from a textfile.
class file_token : public btoken {
public:
    // The text file is borrowed, not owned, and must outlive the tokenizer.
    explicit file_token(textfile* f) : f_(f) {
        set_defaults();
        set_quote('\'');
        set_quote('"');
        set_comment("{}");
        set_comment("/**/");
        set_eol_comment("!");
        set_period();
    }
    int get_char() override { return f_->read_char(); }
    void put_back(int c) override { f_->unget(c); }

private:
    textfile* f_;
};

TEST(TextfileGroup, TokensAcrossIncludes) {
    scratch_dir dir;
    std::string inc = dir.write("inc.pde", "b = 2 { note\n} c\n");
    bstringvector main_lines;
    main_lines.push_text("a = 1.5e2");
    main_lines.push_text("'s' d");
    textfilegroup g;
    g.nest_file("main.pde", &main_lines);
    g.reset(nullptr);
    file_token t(g.current());
    EXPECT_EQ(t.next_token(), btoken::tk_ident);
    EXPECT_EQ(t.next_token(), btoken::tk_char);
    EXPECT_EQ(t.next_token(), btoken::tk_real);
    EXPECT_EQ(t.real_value, 150.0);
    textloc at = g.current()->location();
    EXPECT_EQ(at.line, 1);
    EXPECT_EQ(at.column, 10);  // the line feed after the number was given back
    ASSERT_TRUE(g.nest_file(inc.c_str(), nullptr));
    file_token u(g.current());
    std::string kinds;
    // The kinds are strung together as digits: identifier 1, character 3, number 2, comment 6,
    // identifier 1. The comment is reported as a token of its own although it runs over a line
    // end.
    for (int k; (k = u.next_token()) != btoken::tk_eof;) kinds += std::to_string(k);
    EXPECT_EQ(kinds, "132" "61");  // b = 2 {comment} c
    EXPECT_EQ(u.error_state, 0);
    ASSERT_TRUE(g.pop_file());
    EXPECT_EQ(t.next_token(), btoken::tk_string);
    EXPECT_EQ(t.next_token(), btoken::tk_ident);
    EXPECT_EQ(t.token_text, "d");
    EXPECT_EQ(t.next_token(), btoken::tk_eof);
}

TEST(Textfile, BinaryGarbageTokenizesToTheEnd) {
    scratch_dir dir;
    std::mt19937 rng(3);
    for (int round = 0; round < 60; ++round) {
        // Every byte but NUL, which a file may not hold (see NulByteIsAScriptError).
        std::string bytes(size_t(rng() % 2000), '\0');
        for (auto& b : bytes) b = char(1 + rng() % 255);
        std::string path = dir.write("junk.pde", bytes);
        textfile f;
        // Tiny buffers of 1 to 50 and limits of 1 to 300 lines put buffer ends and window slides
        // at many places within tokens.
        f.set_buffer_size(1 + int(rng() % 50));
        ASSERT_TRUE(f.open(path.c_str(), 1 + int(rng() % 300)));
        file_token t(&f);
        int n = 0;
        while (t.next_token() != btoken::tk_eof) ASSERT_LT(++n, 100000);
        bstring s;
        // Only lines still in the window can be extracted, so the range starts at its first line,
        // offset + 1. The check skips a file in which no line was reached.
        if (f.line() > f.window_offset()) f.extract(s, f.window_offset() + 1, 1, f.line(), 1);
    }
}

// A NUL byte in a file is a script error at its line and column, raised as the file is read.
TEST(Textfile, NulByteIsAScriptError) {
    scratch_dir dir;
    // The length is given because a plain literal would end at the NUL: 4 bytes for "one" and its
    // line feed, 3 for "two", 1 for the NUL and 6 for the rest make 14.
    std::string path = dir.write("nul.pde", std::string("one\ntwo\0three\n", 14));
    textfile f;
    try {
        f.open(path.c_str(), textfile::script_line_limit);
        FAIL() << "no error";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_script);
        EXPECT_EQ(e.message, "Illegal Character");
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 2);
        EXPECT_EQ(e.location->column, 4);
    }
}

}  // namespace
