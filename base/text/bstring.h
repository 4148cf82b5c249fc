// The system's own growable byte string.
//
// A bstring holds a 16-bit length, a 16-bit limit (buffer size minus one)
// and a heap buffer that always ends the text with a NUL, so the text can be
// handed to the C library directly.  Buffers are sized in multiples of 16
// bytes and hold at most 65519 characters; a longer text raises TRAP rather
// than wrapping the length.  It carries file names, identifiers, messages,
// lines of text files and every number the system prints: format_double is
// the one decimal formatter of vectors, matrices, reports and plot labels,
// and it writes digits itself, so numbers come out the same in any locale.
// Its storage is not counted in the thread's allocation counter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// A growable byte string of at most 65519 characters, always NUL-terminated.
class bstring {
public:
    // Most characters a bstring holds (buffer of 65520 bytes).
    static constexpr int max_length = 65519;

    std::uint16_t length = 0;  // number of characters
    std::uint16_t limit = 0;   // buffer size minus 1; 0 without a buffer
    char* text = nullptr;      // owned buffer, text[length] == 0; null without one

    // Empty, no buffer (global bstrings start so, before static initialisation).
    constexpr bstring() noexcept = default;
    // Length n (zero bytes) in a buffer for at least max(n, c) characters.
    bstring(int n, int c);
    // A copy of a C string (null: empty).
    bstring(const char* s);
    // A copy of a C++ string.
    explicit bstring(std::string_view s);
    // A copy with the other's buffer size.
    bstring(const bstring& other);
    // Takes the other's buffer; the other is left empty.
    bstring(bstring&& other) noexcept;
    // Copies the other's text (bstring::copy).
    bstring& operator=(const bstring& other);
    // Takes the other's buffer (bstring::move).
    bstring& operator=(bstring&& other) noexcept;
    // Assigns a C string.
    bstring& operator=(const char* s);
    ~bstring();

    // Fresh zero-filled buffer for max(n, c), length n; the old buffer is not freed.
    void allocate(int n, int c);
    // Grows the buffer when limit <= max(n, c), keeping the bytes; then length n.
    void resize(int n, int c);
    // Frees the buffer; a limit without a buffer is reported as corrupt.
    void release();
    // Releases its own buffer and takes the other's; the other is left empty.
    void move(bstring& other) noexcept;
    // Copies the other's text, growing as needed.
    void copy(const bstring& other);

    // Copies the whole string (n = 0) or at most its first n bytes; null gives "".
    void assign(const char* s, int n = 0);
    // "%d".
    void assign_int(std::int32_t i);
    // "%*d" with the width.
    void assign_int_width(std::int32_t i, int width);
    // "%x".
    void assign_hex(std::uint32_t u);
    // "%*.*x": at least w digits, zero-padded.
    void assign_hex_width(std::uint32_t u, int w);
    // format_double with the default digit count, untrimmed.
    void assign_double(double x);
    // format_double with the default digit count, trailing zeros trimmed.
    void assign_double_trim(double x);
    // The value as a sign character (blank or "-") and n significant digits
    // (1..18, else 18) in fixed or exponent notation; trim drops trailing
    // zeros of the mantissa (the point stays); the exponent option gives
    // exponent notation below 0.01 and appends the exponent to the n digits.
    // NaN and infinities give "NaN", "Inf" and "-Inf".
    void format_double(double x, int n, bool trim = false, bool exponent = false);
    // Assigns a, then appends each of b .. f that is not null.
    void concat(const char* a, const char* b, const char* c = nullptr, const char* d = nullptr,
                const char* e = nullptr, const char* f = nullptr);
    // Appends one character.
    void add_char(char c);
    // Appends the whole string (n = 0) or at most its first n bytes (null: nothing).
    void append_text(const char* s, int n = 0);
    // Appends a C++ string.
    void append_text(std::string_view s);
    // Appends the other's text.
    void append(const bstring& other);
    // Removes and returns the last character; 0 for an empty text.
    char pop_char();
    // This becomes the other's characters p .. p+k-1 (1-based), cut at its end.
    void substr(const bstring& other, int p, int k);
    // This becomes the other's characters from p up to the first one in the
    // reject set; returns their count (0 and "" when p lies beyond the other).
    int substr_until(const bstring& other, int p, const char* reject);
    // Removes k characters from position p on (a position beyond the end removes nothing).
    void erase(int p, int k);
    // Inserts the other's text before position p (1 <= p <= length + 1).
    void insert(const bstring& other, int p);
    // Every character becomes c; the length stays.
    void fill(char c);
    // Removes trailing, then leading blanks, but never below one character.
    void trim();
    // ASCII upper case in place (the same in every locale).
    void upcase();
    // ASCII lower case in place.
    void downcase();
    // ASCII upper case of a C string in place.
    static void upcase_text(char* s);
    // ASCII lower case of a C string in place.
    static void downcase_text(char* s);
    // Reads the line at 1-based position p of a NUL-terminated text into this
    // string and returns the position of the next line (the NUL's position at
    // the end); a null text leaves the string as it was and returns 0.
    int next_line(const char* s, int p);

    // 1-based position of the first occurrence of s; 0 when absent.
    int find(const char* s) const;
    // find of the other's text (an other without a buffer is "", found at 1).
    int find(const bstring& other) const;
    // Case-insensitive find; 1 for an empty other, 0 when the other is longer.
    int find_nocase(const bstring& other) const;
    // -1, 0 or 1: the shorter text first, equal lengths by byte order.
    int compare(const bstring& other) const;
    // compare with equal lengths ordered without regard to case.
    int casecmp(const bstring& other) const;
    // Sign of the C library comparison with s (no length rule).
    int cmp_text(const char* s) const;
    // Case-insensitive cmp_text.
    int casecmp_text(const char* s) const;
    // Text equality.
    bool operator==(const bstring& other) const { return view() == other.view(); }
    // Text equality with a C string.
    bool operator==(const char* s) const { return view() == std::string_view(s ? s : ""); }

    // Value of the digits in base b (2..16) after an optional "-"; the first
    // non-digit ends it; values beyond 32 bits saturate.
    std::int32_t to_int(int b) const;
    // to_int in base 10.
    std::int32_t to_int_dec() const { return to_int(10); }
    // to_int in base 16.
    std::int32_t to_int_hex() const { return to_int(16); }

    // 32-bit hash: for each byte, rotate left by one and XOR the byte; 0 for "".
    std::uint32_t hash() const;
    // hash of a NUL-terminated string.
    static std::uint32_t hash_text(const char* s);
    // hash with the seed XORed in at each byte.
    std::uint32_t hash_seeded(std::uint32_t seed) const;
    // hash_seeded of a NUL-terminated string.
    static std::uint32_t hash_seeded_text(const char* s, std::uint32_t seed);
    // 16-bit hash: shift left by one (top bit dropped) and XOR each byte,
    // then the low 16 bits XOR the high 16 bits.
    std::uint16_t hash16() const;
    // hash16 of a NUL-terminated string.
    static std::uint16_t hash16_text(const char* s);
    // hash16 with the seed XORed in at each byte.
    std::uint16_t hash16_seeded(std::uint32_t seed) const;
    // hash16_seeded of a NUL-terminated string.
    static std::uint16_t hash16_seeded_text(const char* s, std::uint32_t seed);

    // Writes the prefix, the text and the suffix (each may be null or empty).
    void print(FILE* f, const char* prefix = nullptr, const char* suffix = nullptr) const;
    // Writes the text and a newline.
    void println(FILE* f) const;
    // Writes prefix, "(length,limit,buffer)", the text and the suffix or a newline.
    void dump(FILE* f, const char* prefix = nullptr, const char* suffix = nullptr) const;
    // Writes format_double(x, digits) right-aligned in the width.
    static void print_double(FILE* f, double x, int digits, int width);
    // print_double followed by a newline.
    static void println_double(FILE* f, double x, int digits, int width);

    // Splits a path (trailing blanks ignored) into its directory (up to and
    // including the last separator or ":"), its name and its extension
    // (the last "." after the last separator, with what follows).
    static void split_path(const bstring& path, bstring& directory, bstring& name, bstring& extension,
                           char separator);

    // Sets the process-wide default digit count of assign_double; returns the old one.
    static int set_default_digits(int n);
    // The text of format_double as a C++ string, for building messages.
    static std::string double_text(double x, int n, bool trim = false, bool exponent = false);

    // The text, "" without a buffer.
    const char* c_str() const { return text ? text : ""; }
    // The text as a view.
    std::string_view view() const { return text ? std::string_view(text, length) : std::string_view(); }
    // The text as a C++ string.
    std::string str() const { return std::string(view()); }
    // Whether the text is empty.
    bool empty() const { return length == 0; }

private:
    // Makes room for a new length n (growing when n reaches the limit) and sets it.
    void grow_to(int n);
    // Replaces the text by the k bytes at s (s may lie in this string).
    void set_bytes(const char* s, std::size_t k);
    // Appends the k bytes at s (s may lie in this string).
    void add_bytes(const char* s, std::size_t k);
    // Assigns a printf-formatted text of any length.
    void assign_format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
