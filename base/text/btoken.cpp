// The character-class tokenizer: class declarations, the token dispatch,
// nested comments, numbers with overflow detection, and the FILE source.
#include "base/text/btoken.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Turns a stream of characters into tokens by looking up each character's class in a 256-entry
// table. The set_ methods fill that table; next_token then skips white space, dispatches on the
// class of the first character and lets a scan_ or skip_ method consume the rest, putting back a
// character that belongs to the next token. Results are left in members such as token_kind,
// int_value and real_value, and problems in error_state. Open comment levels live in a small stack
// that outlasts a call, so a comment can be continued in a later text. rftoken supplies the
// characters from a FILE and holds the ones put back.
const char* const btoken::kind_names[7] = {"<eof>", "<ident>", "<int>", "<char>", "<string>", "<real>", "<comment>"};
const char* const btoken::class_names[class_count] = {
    "SPECIAL", "WHITE", "ID0",  "ID1", "DIG",  "DIGID", "SQUOTE1", "SQUOTE2", "PERIOD", "C1A",    "C1B",
    "C2A",     "C2B",   "C2C",  "C2D", "C2AD", "C2BC",  "CEOL1",   "CEOL2A",  "CEOL2B", "CEOL2AB"};

namespace {

// 10^k: a table for 0..9, halves multiplied above, the reciprocal below 0.
double power10(int k) {
    static const double table[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (k < 0) return 1.0 / power10(-k);
    if (k <= 9) return table[k];
    // Splitting in halves keeps the recursion shallow: 10^25 is 10^12 * 10^13, and each of these
    // splits once more into table entries.
    int h = k / 2;
    return power10(h) * power10(k - h);
}

// The digit value of a character in any radix up to 16; -1 for none.
int digit_value(int d) {
    // Hex letters count whatever the radix, so the caller must compare the result with its radix;
    // the end of text, 0, gives -1 and ends a number.
    if (d >= '0' && d <= '9') return d - '0';
    if (d >= 'a' && d <= 'f') return d - 'a' + 10;
    if (d >= 'A' && d <= 'F') return d - 'A' + 10;
    return -1;
}

bool is_decimal(int d) { return d >= '0' && d <= '9'; }

// The ASCII letters and white space, the same in every locale.
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return, so line ends
// count as white space.
bool is_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }

constexpr std::int64_t int_max = INT64_MAX;

}  // namespace

btoken::btoken() {
    for (int c = 0; c < 256; ++c) char_class_table[c] = is_decimal(c) ? DIG : SPECIAL;
}

// ---- configuration -----------------------------------------------------------

void btoken::set_ident_char(int c) {
    // Only a character without a role or a plain digit can be added. ID1 continues an identifier
    // but cannot start one, while DIGID still starts a number. Any other class, including an ID1
    // set earlier, gives err_class and stays.
    int& k = char_class_table[c & 255];
    if (k == SPECIAL)
        k = ID1;
    else if (k == DIG)
        k = DIGID;
    else
        error_state = err_class;
}

// The first character is set even when hi is below lo, which set_ident_chars uses to set a single
// one.
void btoken::for_range(int lo, int hi, void (btoken::*set)(int)) {
    (this->*set)(lo);
    for (int c = lo + 1; c <= hi; ++c) (this->*set)(c);
}

void btoken::for_text(const char* s, void (btoken::*set)(int)) {
    for (; s && *s; ++s) (this->*set)((unsigned char)*s);
}

void btoken::set_ident_range(int lo, int hi) { for_range(lo, hi, &btoken::set_ident_char); }

void btoken::set_ident_string(const char* s) { for_text(s, &btoken::set_ident_char); }

void btoken::set_white_char(int c) {
    int& k = char_class_table[c & 255];
    if (k == SPECIAL)
        k = WHITE;
    else
        error_state = err_class;
}

void btoken::set_white_range(int lo, int hi) { for_range(lo, hi, &btoken::set_white_char); }

void btoken::set_white_string(const char* s) { for_text(s, &btoken::set_white_char); }

// Letters and digits are overwritten without a check, so a role given to one of them earlier is
// lost; call this before such declarations.
void btoken::set_ident_chars() {
    for (int c = 0; c < 256; ++c) {
        if (is_letter(c)) char_class_table[c] = ID0;
        if (is_decimal(c)) char_class_table[c] = DIGID;
    }
    // Adds '_' alone, as ID1, so it can continue an identifier but not begin one.
    set_ident_range('_', 0);
}

void btoken::set_white_space() {
    for (int c = 0; c < 256; ++c)
        if (is_space(c)) set_white_char(c);
}

void btoken::set_defaults() {
    set_ident_chars();
    set_white_space();
}

void btoken::set_quote(int c) {
    if (!quote1) {
        quote1 = std::uint8_t(c);
        char_class_table[c & 255] = SQUOTE1;
    } else if (!quote2) {
        quote2 = std::uint8_t(c);
        char_class_table[c & 255] = SQUOTE2;
    } else {
        error_state = err_class;
    }
}

// Lets ".5" scan as a real; without this call it gives the character '.' and the integer 5.
void btoken::set_period() { char_class_table[(unsigned char)'.'] = PERIOD; }

void btoken::set_comment(const char* pair) {
    size_t n = pair ? std::strlen(pair) : 0;
    auto u = [&](int i) { return (unsigned char)pair[i]; };
    if (n == 2 && !pair_declared) {
        pair_declared = 1;
        char_class_table[u(0)] = C1A;
        char_class_table[u(1)] = C1B;
    } else if (n == 4 && !pair2_declared) {
        pair2_declared = 1;
        char_class_table[u(0)] = u(0) == u(3) ? C2AD : C2A;
        if (u(0) != u(3)) char_class_table[u(3)] = C2D;
        char_class_table[u(1)] = u(1) == u(2) ? C2BC : C2B;
        if (u(1) != u(2)) char_class_table[u(2)] = C2C;
    } else {
        error_state = err_class;
    }
}

void btoken::set_eol_comment(const char* opener) {
    size_t n = opener ? std::strlen(opener) : 0;
    auto u = [&](int i) { return (unsigned char)opener[i]; };
    if (n == 1 && !eol_declared) {
        eol_declared = 1;
        char_class_table[u(0)] = CEOL1;
    } else if (n == 2 && !eol2_declared) {
        eol2_declared = 1;
        eol2_chars[0] = u(0);
        eol2_chars[1] = u(1);
        // A first character that already opens a two-character comment (the
        // '/' of "/**/" and "//") keeps that class; the comment dispatch then
        // recognises the end-of-line opener by its characters.
        int k = char_class_table[u(0)];
        if (k == C2A || k == C2AD) return;
        if (u(0) == u(1)) {
            char_class_table[u(0)] = CEOL2AB;
        } else {
            char_class_table[u(0)] = CEOL2A;
            char_class_table[u(1)] = CEOL2B;
        }
    } else {
        error_state = err_class;
    }
}

// Unlike set_ident_char this replaces any class without an error; a digit set this way begins an
// identifier instead of a number.
void btoken::set_ident_start_char(int c) { char_class_table[c & 255] = ID0; }

void btoken::set_ident_start_range(int lo, int hi) { for_range(lo, hi, &btoken::set_ident_start_char); }

void btoken::set_ident_start_string(const char* s) { for_text(s, &btoken::set_ident_start_char); }

// ---- comments ----------------------------------------------------------------

std::int32_t btoken::save_comment_state() const {
    // The low four bits hold the depth and bits 4k to 4k+3 the kind of level k. Kind 1 with kind 2
    // nested in it packs to 2 + 16 + 512 = 530. Seven levels fill the 32 bits, so
    // max_comment_depth must not exceed 7.
    std::uint32_t packed = std::uint32_t(comment_depth) & 15u;
    for (int k = 1; k <= comment_depth && k <= max_comment_depth; ++k)
        packed |= (std::uint32_t(comment_kinds[k]) & 15u) << (4 * k);
    return std::int32_t(packed);
}

void btoken::restore_comment_state(std::int32_t packed) {
    auto p = std::uint32_t(packed);
    // Otherwise next_token would return <eof> once before going on inside the restored levels.
    text_ended = 0;
    comment_depth = int(p & 15u);
    if (comment_depth > max_comment_depth) comment_depth = max_comment_depth;
    for (int k = 1; k <= max_comment_depth; ++k)
        comment_kinds[k] = k <= comment_depth ? int((p >> (4 * k)) & 15u) : 0;
}

bool btoken::open_comment(int comment_kind) {
    if (comment_depth >= max_comment_depth) {
        error_state = err_char;
        return false;
    }
    comment_kinds[++comment_depth] = comment_kind;
    return true;
}

void btoken::skip_comment() {
    token_kind = tk_comment;
    while (comment_depth > 0) {
        int c = read();
        if (c == 0) {  // the text ended inside: report; the levels stay open
            error_state = err_comment;
            text_ended = 1;
            return;
        }
        switch (class_of(c)) {
            case C1A: open_comment(1); break;
            case C1B:
                if (comment_kinds[comment_depth] == 1) comment_kinds[comment_depth--] = 0;
                break;
            case C2A:
            case C2AD: {
                int d = read();
                int k = class_of(d);
                if (k == C2B || k == C2BC)
                    open_comment(2);
                else if (d)
                    put_back(d);
                break;
            }
            case C2C:
            case C2BC: {
                if (comment_kinds[comment_depth] != 2) break;
                int d = read();
                int k = class_of(d);
                if (k == C2D || k == C2AD)
                    comment_kinds[comment_depth--] = 0;
                else if (d)
                    put_back(d);
                break;
            }
            default: break;
        }
    }
}

void btoken::skip_line() {
    token_kind = tk_comment;
    int c;
    do c = read();
    while (c != 0 && c != 10);
}

// ---- tokens ----------------------------------------------------------------

void btoken::append(bstring& s, int c) {
    // Characters beyond the limit are dropped with an error while the scan goes on, so the whole
    // token is consumed and add_char does not raise its TRAP.
    if (s.length >= bstring::max_length)
        error_state = err_char;
    else
        s.add_char(char(c));
}

void btoken::scan_identifier(int c) {
    token_kind = tk_ident;
    token_text.assign("");
    append(token_text, c);
    for (;;) {
        int d = read();
        int k = class_of(d);
        // A digit of class DIG ends the identifier; only DIGID, which set_ident_chars assigns,
        // lets "x1" be one token.
        if (d && (k == ID0 || k == ID1 || k == DIGID)) {
            append(token_text, d);
            continue;
        }
        if (d) put_back(d);
        return;
    }
}

void btoken::scan_string(int quote) {
    token_kind = tk_string;
    string_text.assign("");
    for (;;) {
        int d = read();
        // Tested before the quote, and the character is consumed. A tab ends the string as well;
        // the text read so far stays in string_text.
        if (d < 32) {  // line end, control character or end of text
            error_state = err_string;
            return;
        }
        // There is no escape: 'it''s' gives two string tokens, "it" and "s".
        if (d == quote) return;
        append(string_text, d);
    }
}

void btoken::scan_number(int c) {
    token_kind = tk_int;
    int_value = c - '0';
    token_char = ' ';
    // Counts significant digits, so leading zeros do not add to it.
    int n = c != '0' ? 1 : 0;
    int r = radix;
    bool overflow = false;
    for (;;) {
        int d = read();
        int v = digit_value(d);
        // Digits are tested before the exponent letter, so in "0x1E" the 'E' is digit 14 and the
        // value is 1 * 16 + 14 = 30.
        if (v >= 0 && v < r) {
            if (n > 0 || v > 0) ++n;
            if (n > 19) error_state = err_overflow;
            // The test comes before the multiplication, which could itself overflow. In base 10,
            // 922337203685477580 may still take a 7, giving the largest 64-bit value, but an 8
            // saturates. Later digits are still consumed.
            if (!overflow && int_value > (int_max - v) / r) {  // beyond 64 bits: saturate
                overflow = true;
                error_state = err_overflow;
                int_value = int_max;
            }
            if (!overflow) int_value = int_value * r + v;
            continue;
        }
        if (d == 'x' || d == 'X') {
            // The prefix needs a value of zero so far; "12x" ends as 12 and the 'x' starts the
            // next token.
            if (int_value == 0) {
                token_char = 'x';
                n = 0;
                r = 16;
                continue;
            }
            put_back(d);
            return;
        }
        if (d == '.') {
            int e = read();
            if (e == '.') {  // a range: the integer ends before ".."
                // Characters put back come out last in, first out, so the second one read has to
                // go back first.
                put_back(e);
                put_back(d);
                return;
            }
            if (e) put_back(e);
            scan_real(true);
            return;
        }
        if (d == 'e' || d == 'E') {
            // scan_real reads the 'e' itself as its first character.
            put_back(d);
            scan_real(false);
            return;
        }
        if (d) put_back(d);
        return;
    }
}

// Expects the whole part in int_value, with the point already consumed when fraction is true.
void btoken::scan_real(bool fraction) {
    token_kind = tk_real;
    double whole = double(int_value);
    std::int64_t frac = 0;
    int places = 0;
    int d = read();
    if (fraction) {
        for (; is_decimal(d); d = read()) {
            // Digits beyond 18 significant ones are below double precision.
            if (frac <= (int_max - 9) / 10) {
                frac = frac * 10 + (d - '0');
                ++places;
            }
        }
    }
    int x = 0;
    if (d == 'e' || d == 'E') {
        int s = read();
        bool negative = s == '-';
        if (s == '-' || s == '+') s = read();
        if (!is_decimal(s)) {
            // In "2e+z" the 'e' and the sign are consumed, the exponent counts as 0 and 'z' is put
            // back, so the value is 2 with an error.
            error_state = err_char;
        } else {
            long e = 0;
            for (; is_decimal(s); s = read())
                if (e <= 65535) e = e * 10 + (s - '0');
            if (e > 65535) error_state = err_overflow;  // more than the exponent field holds
            if (e > 299) {
                if (s) put_back(s);
                real_value = negative ? 0.0 : 1e299;
                return;
            }
            x = negative ? -int(e) : int(e);
        }
        if (s) put_back(s);
    } else if (d) {
        put_back(d);
    }
    // For "1.25e3" whole is 1, frac 25, places 2 and x 3, giving 1 * 10^3 + 25 * 10^1 = 1250.
    real_value = whole * power10(x) + double(frac) * power10(x - places);
    // A long whole part times a large power can still exceed a double and gets the same cap as an
    // exponent above 299.
    if (!std::isfinite(real_value)) real_value = 1e299;
}

int btoken::next_token() {
    if (pushed_back) {
        pushed_back = 0;
        return token_kind;
    }
    if (text_ended) {  // the end of the text after an unterminated comment
        // The flag lasts for one <eof> only; the comment levels are still open, so the following
        // call resumes in skip_comment.
        text_ended = 0;
        begin_token();
        token_kind = tk_eof;
        end_token();
        return token_kind;
    }
    if (comment_depth > 0) {
        begin_token();
        skip_comment();
        end_token();
        return token_kind;
    }
    int c = read();
    while (c != 0 && class_of(c) == WHITE) c = read();
    begin_token();
    if (c == 0) {
        token_kind = tk_eof;
        end_token();
        return token_kind;
    }
    // Default result: a case below that recognises nothing longer leaves the token as this single
    // character.
    token_char = std::uint8_t(c);
    token_kind = tk_char;
    switch (class_of(c)) {
        case ID0: scan_identifier(c); break;
        case DIG:
        case DIGID: scan_number(c); break;
        case SQUOTE1:
        case SQUOTE2: scan_string(c); break;
        case PERIOD: {
            int d = read();
            // The digit goes back because scan_real reads the fraction from its first digit; for
            // ".5" that gives 0 + 5 * 10^-1.
            if (d) put_back(d);
            int k = class_of(d);
            if (d && (k == DIG || k == DIGID)) {
                int_value = 0;
                scan_real(true);
            }
            break;
        }
        case C1A:
            if (open_comment(1)) skip_comment();
            break;
        // A one-character closer outside a comment is an error, though it is still returned as a
        // character token.
        case C1B: error_state = err_char; break;
        case C2A:
        case C2AD: {
            int d = read();
            int k = class_of(d);
            if (d && (k == C2B || k == C2BC)) {
                if (open_comment(2)) skip_comment();
            } else if (eol2_declared && c == eol2_chars[0] && d == eol2_chars[1]) {
                skip_line();
            } else if (d) {
                put_back(d);
            }
            break;
        }
        case CEOL1: skip_line(); break;
        case CEOL2A:
        case CEOL2AB: {
            int d = read();
            // An opener of two equal characters has one class for both, so the second must match
            // CEOL2AB rather than CEOL2B.
            int want = class_of(c) == CEOL2A ? CEOL2B : CEOL2AB;
            if (d && class_of(d) == want)
                skip_line();
            else if (d)
                put_back(d);
            break;
        }
        default: break;  // a single character
    }
    end_token();
    return token_kind;
}

// ---- rftoken -----------------------------------------------------------------

rftoken::rftoken(int style) {
    set_defaults();
    set_quote('\'');
    set_quote('"');
    // Another style declares no comments at all. No style calls set_period, so ".5" needs that
    // call from the user of the class.
    switch (style) {
        case 'F':
        case 'f':
            set_comment("{}");
            set_comment("/**/");
            set_eol_comment("!");
            break;
        case 'P':
        case 'p': set_comment("(**)"); break;
        case 'C':
        case 'c':
            set_comment("/**/");
            set_eol_comment("//");
            break;
        default: break;
    }
}

rftoken::~rftoken() {
    if (owned_) close();
}

bool rftoken::open(const char* path) {
    close();
    // Characters put back from the previous file must not appear in the new one.
    pending_.assign("");
    file_ = std::fopen(path, "r");
    owned_ = file_ != nullptr;
    return file_ != nullptr;
}

bool rftoken::close() {
    if (!file_) return false;
    // A file that is not owned is only forgotten, not closed, and that counts as success.
    bool ok = owned_ ? std::fclose(file_) == 0 : true;
    file_ = nullptr;
    owned_ = false;
    return ok;
}

int rftoken::get_char() {
    // The unsigned cast keeps bytes above 127 positive; as negative values they would end a string
    // in scan_string.
    if (pending_.length) return (unsigned char)pending_.pop_char();
    if (!file_) return 0;
    int c = std::fgetc(file_);
    // The tokenizer takes 0 as the end of text, so a NUL byte in the file ends it too.
    return c == EOF ? 0 : c;
}

void rftoken::put_back(int c) { pending_.add_char(char(c)); }
