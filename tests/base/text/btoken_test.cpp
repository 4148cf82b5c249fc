// The tokenizer on a table of inputs with the script's configuration, the
// comment styles of the file tokenizer, the packed comment state, class
// declaration errors, and garbage input.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/scratch_dir.h"
#include "base/text/btoken.h"

namespace {

// Reads a text held in memory.
class text_token : public btoken {
public:
    explicit text_token(std::string t) : text_(std::move(t)) {}
    // Put-back characters come first, the latest one ahead. The cast keeps bytes above 127 from
    // turning negative. At the end of the text it returns 0, and does so again on later calls,
    // which is why a NUL inside the text would also end it.
    int get_char() override {
        if (!back_.empty()) {
            int c = (unsigned char)back_.back();
            back_.pop_back();
            return c;
        }
        return at_ < text_.size() ? (unsigned char)text_[at_++] : 0;
    }
    void put_back(int c) override { back_.push_back(char(c)); }
    // The two hooks are only counted, so that a test can check that each start of a token was
    // matched by an end.
    void begin_token() override { ++begins; }
    void end_token() override { ++ends; }
    int begins = 0, ends = 0;

private:
    std::string text_;
    std::string back_;
    size_t at_ = 0;
};

// The script's configuration.
void configure_script(btoken& t) {
    t.set_defaults();
    t.set_quote('\'');
    t.set_quote('"');
    t.set_comment("{}");
    t.set_comment("/**/");
    t.set_eol_comment("!");
    t.set_period();
}

// Every token up to <eof> as "kind:value" words; errors collected as "#n".
std::string scan_all(btoken& t) {
    std::string out;
    // The limit stops a tokenizer that never reaches the end; the result then lacks its final
    // <eof> and the comparison fails.
    for (int guard = 0; guard < 1000; ++guard) {
        int k = t.next_token();
        std::string w = btoken::kind_names[k];
        switch (k) {
            case btoken::tk_ident: w += t.token_text.str(); break;
            case btoken::tk_int: w += std::to_string(t.int_value); break;
            case btoken::tk_char: w += char(t.token_char); break;
            case btoken::tk_string: w += t.string_text.str(); break;
            case btoken::tk_real: {
                char b[40];
                // Fifteen significant digits without trailing zeros hide rounding noise in the
                // last places, so 2.5E-2 prints as 0.025.
                std::snprintf(b, sizeof b, "%.15g", t.real_value);
                w += b;
                break;
            }
            default: break;
        }
        // The code is attached to the word of the token that raised it and then zeroed, so that it
        // does not show up on later words as well.
        if (t.error_state) {
            w += '#';
            w += std::to_string(t.error_state);
            t.error_state = 0;
        }
        if (!out.empty()) out += ' ';
        out += w;
        if (k == btoken::tk_eof) break;
    }
    return out;
}

TEST(Btoken, ScriptTokens) {
    struct Case { std::string text; std::string tokens; };
    // Two entries traced: in "1..2" the first point does not join the 1, since another point
    // follows; it comes out alone, and ".2" is then read as a real. In the entry with eight braces
    // only seven levels can open, so seven closers end the comment and the eighth is a stray
    // character with error 5.
    const Case cases[] = {
        {"x_1", "<ident>x_1 <eof>"},
        {"_x", "<char>_ <ident>x <eof>"},
        {"1x", "<int>1 <ident>x <eof>"},
        {"0x1F 0X1f", "<int>31 <int>31 <eof>"},
        {"12AB", "<int>12 <ident>AB <eof>"},
        {"12E5 1.5e+3 2.5E-2 1e5x", "<real>1200000 <real>1500 <real>0.025 <real>100000 <ident>x <eof>"},
        {".5 1. 3.25", "<real>0.5 <real>1 <real>3.25 <eof>"},
        {"1..x", "<int>1 <char>. <char>. <ident>x <eof>"},
        {"1..2", "<int>1 <char>. <real>0.2 <eof>"},
        {"a.b", "<ident>a <char>. <ident>b <eof>"},
        {"1e ", "<real>1#5 <eof>"},
        {"1e300 1e-300", "<real>1e+299 <real>0 <eof>"},
        {"1e65536", "<real>1e+299#3 <eof>"},  // the exponent does not wrap to 0
        {"1e-65536", "<real>0#3 <eof>"},
        {"2e65535", "<real>1e+299 <eof>"},
        {"9e299", "<real>9e+299 <eof>"},
        {"99999e299", "<real>9.9999e+303 <eof>"},
        {"9999999999e299", "<real>1e+299 <eof>"},  // no infinity
        {"12345678901234567890", "<int>9223372036854775807#3 <eof>"},  // 20 digits
        {"000000000000000000001", "<int>1 <eof>"},
        {"9223372036854775807", "<int>9223372036854775807 <eof>"},
        {"9223372036854775808", "<int>9223372036854775807#3 <eof>"},  // beyond 64 bits
        {"0x7FFFFFFFFFFFFFFF", "<int>9223372036854775807 <eof>"},
        {"0x10000000000000000", "<int>9223372036854775807#3 <eof>"},
        {"0." + std::string(400, '3'), "<real>0.333333333333333 <eof>"},
        {std::string(30, '7') + ".5", "<real>9.22337203685478e+18#3 <eof>"},
        {"{ a { b } c } x", "<comment> <ident>x <eof>"},
        {"/* a */ x /**/y", "<comment> <ident>x <comment> <ident>y <eof>"},
        {"/* { */ x", "<comment>#2 <eof>"},  // the '{' opened a level of its own
        {"/* { } */ x", "<comment> <ident>x <eof>"},
        {"{{{{{{{{x}}}}}}}} y", "<comment>#5 <char>}#5 <ident>y <eof>"},  // deeper than 7
        {"} a", "<char>}#5 <ident>a <eof>"},
        {"'abc\nx", "<string>abc#1 <ident>x <eof>"},
        {"'a\"b' \"a'b\"", "<string>a\"b <string>a'b <eof>"},
        {"'unclosed", "<string>unclosed#1 <eof>"},
        {"! note\nx", "<comment> <ident>x <eof>"},
        {"x ! to the end", "<ident>x <comment> <eof>"},
        {"a+b*(c)/d", "<ident>a <char>+ <ident>b <char>* <char>( <ident>c <char>) <char>/ <ident>d <eof>"},
        {"", "<eof>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        text_token t(c.text);
        configure_script(t);
        // A declaration error left over from the configuration would otherwise be reported on the
        // first token.
        ASSERT_EQ(t.error_state, 0);
        EXPECT_EQ(scan_all(t), c.tokens);
        EXPECT_EQ(t.begins, t.ends);
    }
}

TEST(Btoken, TokenCharacterAndPushBack) {
    text_token t("0x1F 7 y");
    configure_script(t);
    EXPECT_EQ(t.next_token(), btoken::tk_int);
    // After a number token_char tells how it was written: 'x' for the hexadecimal 0x1F, a blank
    // for the decimal 7.
    EXPECT_EQ(t.token_char, 'x');
    EXPECT_EQ(t.next_token(), btoken::tk_int);
    EXPECT_EQ(t.token_char, ' ');
    // The next call hands out the same token again with its value intact, and only the call after
    // that reads on to y.
    t.push_back_token();
    EXPECT_EQ(t.next_token(), btoken::tk_int);
    EXPECT_EQ(t.int_value, 7);
    EXPECT_EQ(t.next_token(), btoken::tk_ident);
    EXPECT_EQ(t.next_token(), btoken::tk_eof);
    // The end is reported again on each further call, so reading past it is harmless.
    EXPECT_EQ(t.next_token(), btoken::tk_eof);
}

TEST(Btoken, CommentStateAcrossPieces) {
    // The text stops with two comment levels open, the way one piece of a longer source can.
    text_token first("x /* { ");
    configure_script(first);
    EXPECT_EQ(first.next_token(), btoken::tk_ident);
    EXPECT_EQ(first.next_token(), btoken::tk_comment);
    EXPECT_EQ(first.error_state, btoken::err_comment);
    // The low four bits hold the depth, 2, and each open level adds a four-bit code above them,
    // here 2 and 1. The sum 2 + 32 + 256 = 290 is the number given to the second tokenizer below.
    EXPECT_EQ(first.save_comment_state(), 2 + 2 * 16 + 1 * 256);
    EXPECT_EQ(first.next_token(), btoken::tk_eof);  // a caller skipping comments ends

    text_token second(" } */ y");
    configure_script(second);
    // Has to come before the first token: the new tokenizer then starts inside the comment, and
    // the two closers end it as one comment token without an error.
    second.restore_comment_state(290);
    EXPECT_EQ(second.comment_depth, 2);
    EXPECT_EQ(second.next_token(), btoken::tk_comment);
    EXPECT_EQ(second.error_state, 0);
    EXPECT_EQ(second.next_token(), btoken::tk_ident);
    EXPECT_EQ(second.token_text, "y");
}

TEST(Btoken, DeclarationErrors) {
    text_token t("");
    t.set_comment("{}");
    // Kept for comparison, because a refused declaration must leave the existing classes
    // unchanged.
    int before = t.class_of('{');
    t.set_comment("[]");  // a second one-character pair
    EXPECT_EQ(t.error_state, btoken::err_class);
    EXPECT_EQ(t.class_of('['), btoken::SPECIAL);
    EXPECT_EQ(t.class_of('{'), before);
    // Cleared before each new attempt; otherwise the old code would satisfy the next check even if
    // that call raised nothing.
    t.error_state = 0;
    t.set_comment("abc");
    EXPECT_EQ(t.error_state, btoken::err_class);
    t.error_state = 0;
    // Two quote characters are accepted, and the third one is refused.
    t.set_quote('\'');
    t.set_quote('"');
    t.set_quote('`');
    EXPECT_EQ(t.error_state, btoken::err_class);
    t.error_state = 0;
    t.set_white_char('{');  // already a comment opener
    EXPECT_EQ(t.error_state, btoken::err_class);
    t.error_state = 0;
    // A digit made an identifier character gets a class of its own instead of plain ID1, and this
    // is no error.
    t.set_ident_char('5');
    EXPECT_EQ(t.class_of('5'), btoken::DIGID);
    t.set_ident_range('a', 'c');
    EXPECT_EQ(t.class_of('b'), btoken::ID1);
    EXPECT_EQ(t.error_state, 0);
    // Unlike set_white_char above, this call takes over a character that is already a comment
    // opener.
    t.set_ident_start_string("{");
    EXPECT_EQ(t.class_of('{'), btoken::ID0);
}

TEST(Btoken, FileTokenizerStyles) {
    scratch_dir dir;
    struct Case { int style; std::string text; std::string tokens; };
    // Each style accepts its own comment forms. With 'p' a parenthesis opens a comment only when a
    // star follows, so "(b)" gives plain characters. With 'Z' braces are ordinary characters,
    // while quotes still make strings.
    const Case cases[] = {
        {'F', "a {x} b /* y */ c ! z\nd", "<ident>a <comment> <ident>b <comment> <ident>c <comment> <ident>d <eof>"},
        {'p', "(* a *) (b)", "<comment> <char>( <ident>b <char>) <eof>"},
        {'C', "a // c\nb /* x */ c / d", "<ident>a <comment> <ident>b <comment> <ident>c <char>/ <ident>d <eof>"},
        {'Z', "a{b}'s'", "<ident>a <char>{ <ident>b <char>} <string>s <eof>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = dir.write("prefs", c.text);
        rftoken t(c.style);
        ASSERT_TRUE(t.open(path.c_str()));
        EXPECT_EQ(scan_all(t), c.tokens);
        EXPECT_TRUE(t.close());
    }
    rftoken t('F');
    EXPECT_FALSE(t.open(dir.file("missing").c_str()));
    // A failed open leaves the tokenizer usable: it behaves like one at the end of its input.
    EXPECT_EQ(t.next_token(), btoken::tk_eof);
}

TEST(Btoken, GarbageInputEndsCleanly) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(size_t(rng() % 300), '\0');
        for (auto& b : bytes) b = char(1 + rng() % 255);  // a NUL would end the text early
        text_token t(bytes);
        configure_script(t);
        // A round has at most 299 bytes, so reaching 1000 tokens would mean that the tokenizer has
        // stopped advancing.
        int n = 0;
        while (t.next_token() != btoken::tk_eof) ASSERT_LT(++n, 1000);
        EXPECT_LE(t.comment_depth, btoken::max_comment_depth);
    }
    // An identifier longer than a bstring holds is cut with an error.
    text_token t(std::string(70000, 'a'));
    configure_script(t);
    EXPECT_EQ(t.next_token(), btoken::tk_ident);
    EXPECT_EQ(t.token_text.length, bstring::max_length);
    EXPECT_EQ(t.error_state, btoken::err_char);
}

}  // namespace
