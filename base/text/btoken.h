// The character-class tokenizer and its file form.
//
// btoken splits a character stream into identifiers, integers, reals,
// strings, single characters, comments and the end of the text by looking
// each character up in a per-object table of 21 classes, so every reader
// declares its own quotes, comment brackets, end-of-line comments and
// identifier characters without scanning code of its own.  A subclass
// supplies the characters (get_char, put_back) and may watch token
// boundaries through two hooks.  Scanning faults never raise: they set an
// error state that the reader checks and clears after each token and turns
// into its own positioned message.  rftoken reads a C FILE (the preference
// file's tokenizer).
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/text/bstring.h"

// The character-class tokenizer over a stream that a derived class supplies.
class btoken {
public:
    // Token kinds returned by next_token.
    enum kind : int { tk_eof = 0, tk_ident, tk_int, tk_char, tk_string, tk_real, tk_comment };
    // Character classes.
    enum char_class : int {
        SPECIAL = 0, WHITE, ID0, ID1, DIG, DIGID, SQUOTE1, SQUOTE2, PERIOD, C1A, C1B,
        C2A, C2B, C2C, C2D, C2AD, C2BC, CEOL1, CEOL2A, CEOL2B, CEOL2AB, class_count
    };
    // Error states, set by the scanner and cleared by the caller.
    enum error : int {
        err_none = 0,
        err_string = 1,    // unterminated string
        err_comment = 2,   // unterminated comment
        err_overflow = 3,  // integer or exponent overflow (more than 19 digits, or beyond 64 bits)
        err_class = 4,     // bad class declaration
        err_char = 5,      // illegal character: a stray comment closer, an exponent
                           // without digits, a comment nested deeper than 7 levels,
                           // or a token longer than a bstring holds
    };
    // Deepest comment nesting (the packed comment state holds 7 levels).
    static constexpr int max_comment_depth = 7;
    // Names of the kinds and the classes, in their order.
    static const char* const kind_names[7];
    static const char* const class_names[class_count];

    // Every character SPECIAL except the digits (DIG); radix 10.
    btoken();
    btoken(const btoken&) = delete;
    btoken& operator=(const btoken&) = delete;
    virtual ~btoken() = default;

    // The next character of the source, 0 at the end of the text.
    virtual int get_char() = 0;
    // Gives a character back; the next get_char returns it (several may wait).
    virtual void put_back(int c) = 0;
    // Called when the first character of a token has been read.
    virtual void begin_token() {}
    // Called when a token is complete.
    virtual void end_token() {}

    // A SPECIAL character continues identifiers (ID1), a DIG one also
    // (DIGID); any other class sets error state 4.
    void set_ident_char(int c);
    // set_ident_char for lo .. hi (hi below lo: lo alone).
    void set_ident_range(int lo, int hi);
    // set_ident_char for each character of a text (null allowed).
    void set_ident_string(const char* s);
    // A SPECIAL character becomes WHITE; any other class sets error state 4.
    void set_white_char(int c);
    // set_white_char for lo .. hi (hi below lo: lo alone).
    void set_white_range(int lo, int hi);
    // set_white_char for each character of a text (null allowed).
    void set_white_string(const char* s);
    // Letters start identifiers, digits continue them, '_' continues them.
    void set_ident_chars();
    // The blank, tab, line feed, vertical tab, form feed and CR are WHITE.
    void set_white_space();
    // set_ident_chars, then set_white_space.
    void set_defaults();
    // Declares the first, then the second quote character.
    void set_quote(int c);
    // '.' starts a real when a digit follows.
    void set_period();
    // A one-character pair ("{}") or a two-character pair ("/**/").
    void set_comment(const char* pair);
    // A one- or two-character end-of-line comment opener ("!", "//").
    void set_eol_comment(const char* opener);
    // Default radix of integers.
    void set_radix(int r) { radix = r; }
    // The character starts identifiers, whatever its class was.
    void set_ident_start_char(int c);
    // Each character lo .. hi starts identifiers, whatever its class was.
    void set_ident_start_range(int lo, int hi);
    // Each character of the text starts identifiers (null allowed).
    void set_ident_start_string(const char* s);

    // Scans the next token and returns its kind.
    int next_token();
    // The next next_token returns the same token again.
    void push_back_token() { pushed_back = 1; }
    // The open comments packed: depth in bits 0-3, level k's kind in bits 4k..4k+3.
    std::int32_t save_comment_state() const;
    // Restores a packed comment state.
    void restore_comment_state(std::int32_t packed);

    // The class of a character code.
    int class_of(int c) const { return char_class_table[c & 255]; }

    bstring token_text;        // the last identifier
    bstring string_text;       // the last string, without its quotes
    std::uint8_t token_char = 0;  // first character; ' ' for a number, 'x' after 0x
    std::int64_t int_value = 0;   // the last integer (the integer part of a real)
    double real_value = 0;        // the last real
    int error_state = err_none;
    int token_kind = tk_eof;
    int comment_depth = 0;
    int radix = 10;
    int comment_kinds[max_comment_depth + 1] = {};  // 1: one-character pair, 2: two-character pair
    std::uint8_t quote1 = 0, quote2 = 0;
    std::uint8_t pair_declared = 0, pair2_declared = 0;
    std::uint8_t eol_declared = 0, eol2_declared = 0;
    std::uint8_t pushed_back = 0;
    std::uint8_t eol2_chars[2] = {0, 0};  // the two-character end-of-line opener
    // The text ended inside a comment: the next token is <eof>, while the
    // comment levels stay open for save_comment_state.
    std::uint8_t text_ended = 0;
    int char_class_table[256];

private:
    // Applies a declaration to lo, then to each of lo+1 .. hi.
    void for_range(int lo, int hi, void (btoken::*set)(int));
    // Applies a declaration to each character of a text (null allowed).
    void for_text(const char* s, void (btoken::*set)(int));
    // get_char kept to 0..255 (a negative end mark counts as 0).
    int read() {
        int c = get_char();
        return c < 0 ? 0 : (c & 255);
    }
    // Opens a comment level of the kind, or refuses one deeper than 7.
    bool open_comment(int comment_kind);
    // Skips the open comment levels; error state 2 at the end of the text.
    void skip_comment();
    // Reads through the next line feed or the end of the text.
    void skip_line();
    void scan_identifier(int c);
    void scan_string(int quote);
    void scan_number(int c);
    // Scans the fraction and exponent of a real whose integer part is int_value.
    void scan_real(bool fraction);
    // Appends a character unless the text is full (then error state 5).
    void append(bstring& s, int c);
};

// The tokenizer of a C stream (the preference file).
class rftoken : public btoken {
public:
    // Defaults and both quotes; style 'F' comments {} /**/ and !, 'P' (**),
    // 'C' /**/ and //, any other letter none.
    explicit rftoken(int style);
    // Closes a file that open() opened and close() did not; an attached
    // stream stays open.
    ~rftoken() override;
    // Opens a file for reading.
    bool open(const char* path);
    // Reads from a stream that stays the caller's.
    void attach(FILE* f) {
        close();
        file_ = f;
        owned_ = false;
    }
    // Closes the stream; true when that succeeded.
    bool close();

    // The next character of the file (EOF at its end).
    int get_char() override;
    // Hands c back, to be read again next.
    void put_back(int c) override;

private:
    FILE* file_ = nullptr;
    bool owned_ = false;
    bstring pending_;  // characters given back, last first
};
