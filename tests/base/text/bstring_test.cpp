// Byte strings: growth and the 16-bit length limit, the decimal formatter,
// the hashes, path splitting and the text operations.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"

// Checks bstring against fixed expected texts and numbers: how its buffer grows and where it
// refuses to, how numbers become text and back, and how hashing, splitting and editing treat edge
// cases. Positions in the text operations count from 1, and a search result of 0 means not found.
// Most tests reuse one string for many steps, so each assignment must fully replace what the step
// before left. The default digit count and the numeric locale outlive a single string, so the test
// that changes them puts them back.
TEST(BString, GrowthStepsAndMaximumLength) {
    bstring s;
    EXPECT_EQ(s.limit, 0);
    EXPECT_EQ(s.text, nullptr);
    for (int i = 1; i <= 14; ++i) {
        s.add_char('x');
        EXPECT_EQ(s.limit, 15) << i;
    }
    s.add_char('x');  // the length reaches the limit: 32-byte buffer
    EXPECT_EQ(s.length, 15);
    EXPECT_EQ(s.limit, 31);
    EXPECT_EQ(s.text[15], 0);
    EXPECT_EQ(s.text[16], 0);  // zero-filled after growth

    // The buffer has one byte more than the limit, for the NUL. Its size is a multiple of 16 at
    // each size seen here: 16, 32 and 65520.
    bstring big(bstring::max_length, 0);
    EXPECT_EQ(big.length, 65519);
    EXPECT_EQ(big.limit, 65519);
    EXPECT_EQ(big.text[65519], 0);
}

TEST(BString, LengthBeyond16BitsRaisesInsteadOfWrapping) {
    const std::uint64_t before = current_context()->allocated_bytes.load();
    bstring s;
    // One below the maximum, so that the next character is the last one that fits.
    s.resize(bstring::max_length - 1, 0);
    s.fill('a');
    s.add_char('b');  // exactly the maximum
    EXPECT_EQ(s.length, bstring::max_length);
    EXPECT_THROW(s.add_char('c'), rt_exception);
    EXPECT_THROW(s.append_text("cd"), rt_exception);
    // Growing in the middle must obey the same limit as growing at the end.
    EXPECT_THROW(s.insert(bstring("z"), 1), rt_exception);
    EXPECT_THROW(s.resize(65536, 0), rt_exception);  // would wrap to 0
    EXPECT_EQ(s.length, bstring::max_length);        // unchanged by the refusals
    // A refused call must raise before it touches the text, so the last character is still the one
    // added above.
    EXPECT_EQ(s.text[s.length - 1], 'b');

    // Cut to 16 bits, 70000 would become 4464, a length that looks valid, so the check has to be
    // made on the full value.
    const std::string huge(70000, 'q');
    EXPECT_THROW(bstring{huge.c_str()}, rt_exception);
    bstring t("keep");
    // The new length has to be checked before the old text is given up, otherwise "keep" would be
    // lost.
    EXPECT_THROW(t.assign(huge.c_str()), rt_exception);
    EXPECT_EQ(t, "keep");
    // Text storage is not counted in the thread's allocation counter.
    EXPECT_EQ(current_context()->allocated_bytes.load(), before);
}

TEST(BString, AppendTextReadsNoFurtherThanTheTerminator) {
    // This array has no NUL, so the count of 2 is the only thing that stops the read.
    const char unterminated[3] = {'a', 'b', 'c'};
    bstring s("x");
    s.append_text(unterminated, 2);
    EXPECT_EQ(s, "xab");
    s.append_text("de", 10);  // n beyond the NUL: only the two bytes
    EXPECT_EQ(s, "xabde");
    EXPECT_EQ(s.length, 5);
    s.assign("hello", 3);
    EXPECT_EQ(s, "hel");
    // The count is an upper bound: a NUL ends the copy earlier, and 8 does not pad "hi".
    s.assign("hi", 8);
    EXPECT_EQ(s, "hi");
    // A null source counts as empty text: assigning it clears the string and appending it adds
    // nothing.
    s.assign(nullptr);
    EXPECT_EQ(s, "");
    s.append_text(nullptr);
    EXPECT_EQ(s, "");
}

TEST(BString, OwnTextAsSource) {
    bstring s("abcdefghij");
    // Twenty characters do not fit the limit of 15, so the buffer is replaced while the source
    // still points into the old one; the old bytes must last until the copy is done.
    s.append_text(s.text);  // grows while reading itself
    EXPECT_EQ(s, "abcdefghijabcdefghij");
    // Both outer arguments point into the string being rebuilt, so neither may be overwritten
    // before it has been read twice over: 20 + 1 + 20 characters.
    s.concat(s.text, "+", s.text);
    EXPECT_EQ(s.str(), "abcdefghijabcdefghij+abcdefghijabcdefghij");
    // Offset 21 is just behind the '+', so the source lies inside the target and has to move to
    // the front.
    s.assign(s.text + 21, 3);
    EXPECT_EQ(s, "abc");
    // Inserting "abc" before its own second character gives a, abc, bc.
    s.insert(s, 2);
    EXPECT_EQ(s, "aabcbc");
    s.append(s);
    EXPECT_EQ(s, "aabcbcaabcbc");
}

TEST(FormatDouble, Examples) {
    // The digit count is a width that includes the point but not the sign place, as in "3.141593"
    // for 8. With exponent set, the exponent is always written and comes on top of that width;
    // trim drops trailing zeros but keeps the point.
    struct Case {
        double value;
        int digits;
        bool trim;
        bool exponent;
        const char* text;
    };
    // Without the flag, an exponent appears when plain digits would not fit or would lose too
    // much, and then counts in the width: "1.235e-4" has 8 characters. Rounding may add a digit in
    // front, so 9.9999999 becomes 10.00000 with one decimal fewer. Positive numbers start with a
    // blank, but NaN and Inf do not.
    const Case cases[] = {
        {3.14159265, 8, false, false, " 3.141593"},
        {123.456, 8, false, false, " 123.4560"},
        {123.456, 8, true, false, " 123.456"},
        {0.00123456, 8, false, false, " 0.001235"},
        {0.00123456, 8, false, true, " 1.234560e-3"},
        {0.000123456, 8, false, false, " 1.235e-4"},
        {12345678.9, 8, false, false, " 1.235e+7"},
        {12345678.9, 8, false, true, " 1.234568e+7"},
        {1e10, 8, false, false, " 1.00e+10"},
        {1e10, 8, true, false, " 1.e+10"},
        {-2.5, 8, true, false, "-2.5"},
        {0.0, 8, false, false, " 0.000000"},
        {0.0, 8, true, false, " 0."},
        {9.9999999, 8, false, false, " 10.00000"},
        {123.4, 4, false, false, " 123."},
        {2.0 / 3.0, 6, false, false, " 0.6667"},
        // Out-of-range digit counts mean 18.
        {0.5, 0, false, false, " 0.5000000000000000"},
        {0.5, 19, false, false, " 0.5000000000000000"},
        // Not numbers: fixed texts instead of a digit loop over garbage.
        {std::numeric_limits<double>::quiet_NaN(), 8, false, false, "NaN"},
        {std::numeric_limits<double>::infinity(), 8, false, false, "Inf"},
        {-std::numeric_limits<double>::infinity(), 8, true, true, "-Inf"},
        // Rounding at the last place shown, also with too few digits for a point.
        {0.099999999, 8, false, false, " 0.100000"},
        {0.6, 1, false, false, " 1"},
        {0.004, 1, false, false, " 0"},
        {1.7e300, 8, false, false, " 1.7e+300"},
        {1.7e300, 6, false, false, " 2e+300"},  // no room for the point
        {-1e-300, 8, false, false, "-1.0e-300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bstring s;
        s.format_double(c.value, c.digits, c.trim, c.exponent);
        EXPECT_EQ(s.str(), c.text);
        // The version that returns the text directly must agree with the one that fills a string.
        EXPECT_EQ(bstring::double_text(c.value, c.digits, c.trim, c.exponent), c.text);
    }
}

TEST(FormatDouble, DefaultDigitsAndLocale) {
    // A null result means the locale is not installed; the checks then run in the current one and
    // nothing has to be restored.
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale, when installed
    bstring s;
    s.assign_double(3.14159265);
    // The decimal point must stay a point even when the locale writes a comma.
    EXPECT_EQ(s, " 3.141593");
    s.assign_double_trim(123.456);
    EXPECT_EQ(s, " 123.456");
    // The call returns the previous count, 8, and the new one holds for later strings too, which
    // is why it is set back below.
    EXPECT_EQ(bstring::set_default_digits(4), 8);
    s.assign_double(3.14159265);
    EXPECT_EQ(s, " 3.14");
    EXPECT_EQ(bstring::set_default_digits(8), 4);
    if (old) std::setlocale(LC_NUMERIC, "C");
}

TEST(BString, Hashes) {
    struct Case {
        const char* text;
        std::uint32_t hash;
        std::uint16_t hash16;
    };
    // "ABC" continues from 192: doubled it is 0x180, and XOR with 0x43 gives 0x1C3. Such short
    // texts never reach bit 16, so both hashes agree.
    const Case known[] = {
        {"", 0, 0},
        {"A", 65, 65},
        {"AB", 192, 192},          // (65 rotated left, 130) XOR 66
        {"ABC", 0x1C3, 0x1C3},
        {"\xff", 255, 255},        // bytes hash as unsigned
    };
    for (const auto& c : known) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bstring(c.text).hash(), c.hash);
        EXPECT_EQ(bstring(c.text).hash16(), c.hash16);
    }

    // Longer texts against reference loops written out independently: the
    // rotation brings the top bits back, the shift drops them and the
    // 16-bit form folds the high half onto the low half.
    auto rot = [](const char* s, std::uint32_t seed) {
        std::uint32_t h = 0;
        // The seed enters at every character and not just at the start; with seed 0 the loop is
        // the plain hash.
        for (; *s; ++s) h = ((h << 1) | (h >> 31)) ^ seed ^ std::uint8_t(*s);
        return h;
    };
    auto shl = [](const char* s, std::uint32_t seed) {
        std::uint32_t h = 0;
        for (; *s; ++s) h = (h << 1) ^ seed ^ std::uint8_t(*s);
        return std::uint16_t((h & 0xFFFF) ^ (h >> 16));
    };
    // The lengths are 3, 20 and 38. Twenty characters reach the high half, so the folding counts;
    // 38 push bits out of the top, where rotating and shifting part ways.
    for (const char* t : {"ABC", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL"}) {
        SCOPED_TRACE(t);
        const bstring s(t);
        EXPECT_EQ(s.hash(), rot(t, 0));
        EXPECT_EQ(bstring::hash_text(t), s.hash());
        EXPECT_EQ(s.hash16(), shl(t, 0));
        EXPECT_EQ(bstring::hash16_text(t), s.hash16());
        EXPECT_EQ(s.hash_seeded(0x55), rot(t, 0x55));
        EXPECT_EQ(bstring::hash_seeded_text(t, 0x55), s.hash_seeded(0x55));
        EXPECT_EQ(s.hash16_seeded(0x55), shl(t, 0x55));
        EXPECT_EQ(bstring::hash16_seeded_text(t, 0x55), s.hash16_seeded(0x55));
    }
    const bstring longer("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL");
    // This makes sure the 16-bit hash is not simply the low half of the 32-bit one.
    EXPECT_NE(longer.hash() & 0xFFFF, longer.hash16());
}

TEST(BString, SplitPath) {
    struct Case {
        const char* path;
        char separator;
        const char* directory;
        const char* name;
        const char* extension;
    };
    // The directory keeps its last separator and the extension keeps its dot. The last dot of the
    // name decides, a dot in the directory or at the start of the name does not count, a colon
    // also ends the directory, and trailing blanks are dropped.
    const Case cases[] = {
        {"dir/sub/file.pde", '/', "dir/sub/", "file", ".pde"},
        {"file", '/', "", "file", ""},
        {"dir.x/file", '/', "dir.x/", "file", ""},
        {"file.tar.gz  ", '/', "", "file.tar", ".gz"},
        {"dir/sub/", '/', "dir/sub/", "", ""},
        {"C:model.pde", '/', "C:", "model", ".pde"},
        {"a\\b\\c.dxf", '\\', "a\\b\\", "c", ".dxf"},
        {".profile", '/', "", ".profile", ""},
        {"", '/', "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The results start with old text, so one that is left unset instead of emptied would
        // show.
        bstring dir("old"), name("old"), ext("old");
        bstring::split_path(bstring(c.path), dir, name, ext, c.separator);
        EXPECT_EQ(dir, c.directory);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(ext, c.extension);
    }
    // The name may be the path itself.
    bstring p("x/y.pde"), dir, ext;
    // Path and name are the same object here, so the path must be fully used before the name is
    // stored.
    bstring::split_path(p, dir, p, ext, '/');
    EXPECT_EQ(p, "y");
    EXPECT_EQ(dir, "x/");
}

TEST(BString, EditingAndSearching) {
    bstring s("   ");
    s.trim();
    // A string of nothing but blanks shrinks to one blank, not to an empty string.
    EXPECT_EQ(s, " ");
    s.assign("  a  ");
    s.trim();
    EXPECT_EQ(s, "a");

    s.assign("abc");
    s.insert(bstring("XY"), 2);
    EXPECT_EQ(s, "aXYbc");
    s.assign("abc");
    // Position 4 is one past the last character, so the insertion becomes an append.
    s.insert(bstring("XY"), 4);
    EXPECT_EQ(s, "abcXY");

    s.assign("abcdef");
    s.erase(9, 2);
    EXPECT_EQ(s, "abcdef");
    s.erase(2, 2);
    EXPECT_EQ(s, "adef");
    // The count is cut to what is left: from position 3 of "adef" two characters go.
    s.erase(3, 100);
    EXPECT_EQ(s, "ad");
    EXPECT_EQ(s.pop_char(), 'd');
    EXPECT_EQ(s.pop_char(), 'a');
    // An empty string gives 0 and stays empty.
    EXPECT_EQ(s.pop_char(), 0);

    const bstring src("hello world");
    s.substr(src, 7, 100);
    EXPECT_EQ(s, "world");
    // Position 12 lies just behind the 11 characters and gives an empty result instead of an
    // error.
    s.substr(src, 12, 1);
    EXPECT_EQ(s, "");
    // The second text is a set of stop characters; the blank ends the copy and the result is 5,
    // the length of "hello".
    EXPECT_EQ(s.substr_until(src, 1, " ,"), 5);
    EXPECT_EQ(s, "hello");
    EXPECT_EQ(s.substr_until(src, 20, " "), 0);
    EXPECT_EQ(s, "");

    EXPECT_EQ(src.find("world"), 7);
    EXPECT_EQ(src.find("xyz"), 0);
    // An empty search text is found at the first position.
    EXPECT_EQ(src.find(bstring()), 1);
    EXPECT_EQ(src.find_nocase(bstring("WORLD")), 7);
    EXPECT_EQ(src.find_nocase(bstring("")), 1);
    EXPECT_EQ(bstring("ab").find_nocase(bstring("abc")), 0);

    // Length decides before content, so "z" sorts before "ab"; characters are compared when the
    // lengths are equal. This is not dictionary order.
    EXPECT_EQ(bstring("z").compare(bstring("ab")), -1);
    EXPECT_EQ(bstring("ab").compare(bstring("z")), 1);
    EXPECT_EQ(bstring("ab").compare(bstring("ac")), -1);
    EXPECT_EQ(bstring("ab").compare(bstring("ab")), 0);
    EXPECT_EQ(bstring("AB").casecmp(bstring("ab")), 0);
    EXPECT_EQ(bstring("ab").cmp_text("abc"), -1);
    EXPECT_EQ(bstring("ABC").casecmp_text("abc"), 0);

    // Bytes above 127 stay as they are in both directions; just the ASCII letters change.
    s.assign("Mixed\xe4");
    s.upcase();
    EXPECT_EQ(s, "MIXED\xe4");
    s.downcase();
    EXPECT_EQ(s, "mixed\xe4");
}

TEST(BString, NumbersInAndOut) {
    struct Case {
        const char* text;
        int base;
        std::int32_t value;
    };
    // Reading stops at the first character that is no digit in the base, so "1g" gives 1 and "-1f"
    // gives -(16 + 15) = -31. The ':' follows '9' in ASCII and must not pass as a digit of value
    // ten. Numbers too large stop at the 32-bit limits, and no digits give 0.
    const Case cases[] = {
        {"-1f", 16, -31}, {"1g", 16, 1},           {"3:", 16, 3},
        {"12a", 10, 12},  {"", 10, 0},             {"-", 10, 0},
        {"101", 2, 5},    {"99999999999", 10, INT32_MAX}, {"-99999999999", 10, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bstring(c.text).to_int(c.base), c.value);
    }
    bstring s;
    // The width pads with zeros on the left, and the letters are lower case.
    s.assign_hex_width(255, 4);
    EXPECT_EQ(s, "00ff");
    s.assign_hex(0xABCu);
    EXPECT_EQ(s, "abc");
    s.assign_int(-42);
    EXPECT_EQ(s, "-42");
    s.assign_int_width(7, 300);  // wider than any fixed buffer
    EXPECT_EQ(s.length, 300);
    EXPECT_EQ(s.text[299], '7');
}

TEST(BString, NextLine) {
    const char* text = "a\r\nb";
    bstring s("old");
    // The result is where the next line starts: a is 1, CR 2, LF 3 and b 4, so CR LF is skipped as
    // one line end.
    EXPECT_EQ(s.next_line(text, 1), 4);
    EXPECT_EQ(s, "a");
    EXPECT_EQ(s.next_line(text, 4), 5);
    EXPECT_EQ(s, "b");
    // At the NUL the position no longer moves, which lets a reading loop notice the end.
    EXPECT_EQ(s.next_line(text, 5), 5);  // at the NUL
    EXPECT_EQ(s, "");
    EXPECT_EQ(s.next_line("x\ny", 2), 3);  // at an LF
    EXPECT_EQ(s, "");
    EXPECT_EQ(s.next_line("x\ry", 1), 3);
    s.assign("kept");
    // A null text returns 0, which is no valid position, and leaves the string as it was.
    EXPECT_EQ(s.next_line(nullptr, 1), 0);
    EXPECT_EQ(s, "kept");
}

TEST(BString, CopyMoveAndRelease) {
    bstring a("some text");
    bstring b(a);
    EXPECT_EQ(b.limit, a.limit);
    // The copy has the same limit but a buffer of its own, so changing or releasing one string
    // cannot touch the other.
    EXPECT_NE(b.text, a.text);
    bstring c;
    c.move(b);
    EXPECT_EQ(c, "some text");
    // Moving hands the buffer over and leaves the source empty, so just one of the two strings
    // will release it.
    EXPECT_EQ(b.text, nullptr);
    EXPECT_EQ(b.length, 0);
    c.copy(bstring());
    EXPECT_EQ(c, "");

    bstring corrupt;
    corrupt.limit = 12;  // a limit without a buffer
    // The capture must begin before the release, because the complaint is printed to standard
    // output and not raised.
    testing::internal::CaptureStdout();
    corrupt.release();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("BAD RELEASE bstring("), std::string::npos);
    EXPECT_NE(out.find("LIMIT=12"), std::string::npos);
    // The wrong limit is cleared after the report, so the string ends in the normal empty state.
    EXPECT_EQ(corrupt.limit, 0);
}
