// Reading and writing the preference file.
#include "program/config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

#include "base/runtime/platform.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"

namespace {

// Turns the text of the preference file into a config record and back. The lexer cuts the text
// into tokens, and the reader, holding one token of look-ahead, stores each known chapter straight
// into the record. Errors travel as thrown ints that config::parse catches and returns;
// syntax_error lies above the largest character code, 255, so the two kinds cannot be confused.
// read_config starts from the defaults and, after a failed parse, writes the record back at once.
// A chapter added to the reader must also be added to text(), or it is lost at the next write.
constexpr int syntax_error = 0xffff;

// A token of the file.
struct token {
    // A fresh token means end of text. Words and strings fill text, numbers fill value.
    enum kind_t { end, word, number, string, open, close } kind = end;
    std::string text;
    long value = 0;
};

// The tokenizer: words, numbers ("-" glued or apart), quoted strings, brackets.
class lexer {
public:
    explicit lexer(const std::string& s) : s_(s) {}
    // The next token; throws the code of an unexpected character.
    token next() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        token t;
        // Further calls at the end give end again, so the reader may look ahead past the last
        // token.
        if (pos_ >= s_.size()) return t;
        char c = s_[pos_];
        if (c == '[' || c == ']') {
            ++pos_;
            t.kind = c == '[' ? token::open : token::close;
            return t;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t a = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
            t.kind = token::word;
            t.text = s_.substr(a, pos_ - a);
            return t;
        }
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            bool minus = c == '-';
            if (minus) {
                ++pos_;
                while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
                // "- 5" reads as -5, but a minus with no digit after it is an error.
                if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_]))) throw syntax_error;
            }
            long v = 0;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
                // Digits stop counting once v reaches 100000000000, so v stays below 10^12 and
                // cannot overflow, yet is far enough outside the int range for to_int to clamp it
                // correctly.
                if (v < 100000000000L) v = v * 10 + (s_[pos_] - '0');
                ++pos_;
            }
            // A fraction or an exponent, which this program never writes, is dropped.
            if (pos_ < s_.size() && s_[pos_] == '.') {
                ++pos_;
                while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            }
            // An "e" counts as an exponent when a digit or sign follows; otherwise it begins the
            // next word. With fraction and exponent dropped, 12.7e3 reads as 12.
            if (pos_ + 1 < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E') &&
                (std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])) || s_[pos_ + 1] == '-' || s_[pos_ + 1] == '+')) {
                pos_ += 2;
                while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            }
            t.kind = token::number;
            t.value = minus ? -v : v;
            return t;
        }
        if (c == '"' || c == '\'') {
            ++pos_;
            for (;;) {
                if (pos_ >= s_.size()) throw syntax_error;  // an unclosed string
                if (s_[pos_] == c) {
                    // Two enclosing quotes in a row stand for one, so "a""b" reads as a"b. The
                    // other kind of quote needs no doubling and is taken as plain text.
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == c) {
                        t.text += c;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                t.text += s_[pos_++];
            }
            t.kind = token::string;
            return t;
        }
        // The cast keeps bytes above 127 from becoming negative codes.
        throw int(static_cast<unsigned char>(c));
    }

private:
    // A reference, not a copy: the text must outlive the lexer. The temporary string in
    // read_config does, since it lasts until parse returns.
    const std::string& s_;
    size_t pos_ = 0;
};

// The parser of the chapters, storing values as each chapter ends.
class reader {
public:
    // Reading the first token can already throw, so the reader must be constructed inside the try
    // block of config::parse.
    reader(const std::string& s, config& c) : lex_(s), c_(c) { look_ = lex_.next(); }

    void file() {
        if (look_.kind == token::end) throw syntax_error;  // an empty file
        while (look_.kind != token::end) chapter();
    }

private:
    token take() {
        token t = look_;
        // Taking a token scans the one after it. An unexpected character right behind a chapter's
        // last value therefore throws before that value is stored: "[THREADS] 4 #" leaves threads
        // unchanged.
        look_ = lex_.next();
        return t;
    }
    void expect(token::kind_t k) {
        if (look_.kind != k) throw syntax_error;
        take();
    }
    long number() {
        if (look_.kind != token::number) throw syntax_error;
        return take().value;
    }
    std::string string() {
        if (look_.kind != token::string) throw syntax_error;
        return take().text;
    }
    // The chapter ends at the next "[" or at the end of the file.
    void chapter_end() {
        if (look_.kind != token::open && look_.kind != token::end) throw syntax_error;
    }
    // Clamps to plus or minus 2147483647 instead of letting the conversion wrap.
    static int to_int(long v) { return v > 2147483647L ? 2147483647 : v < -2147483647L ? -2147483647 : int(v); }

    void chapter() {
        expect(token::open);
        if (look_.kind != token::word) throw syntax_error;
        std::string key = take().text;
        expect(token::close);
        auto is = [&](const char* k) { return strcasecmp(key.c_str(), k) == 0; };
        // Each chapter's values are stored before its end is checked, as the
        // grammar reduces a chapter before it reads the next token.
        if (is("FINISH")) {
            c_.finish = true;
            chapter_end();
        } else if (is("SCALAR")) {
            c_.scalar = true;
            chapter_end();
        } else if (is("STATUSFONT") || is("EDITFONT")) {
            // The declarators are evaluated left to right, which keeps the reads in file order:
            // size, weight, italic.
            int size = to_int(number()), weight = to_int(number()), italic = to_int(number());
            std::string family = string();
            // A size below 1 means no font was chosen; the values are consumed but the record
            // keeps its own.
            if (size >= 1) {
                if (is("STATUSFONT")) {
                    c_.statusfont_size = size, c_.statusfont_weight = weight, c_.statusfont_italic = italic;
                    c_.statusfont_family = family;
                } else {
                    c_.editfont_size = size, c_.editfont_weight = weight, c_.editfont_italic = italic;
                    c_.editfont_family = family;
                }
            }
            chapter_end();
        } else if (is("WINDOW")) {
            int v[4];
            // All four are read before any is stored, so a chapter cut short leaves the window
            // fields untouched.
            for (int& x : v) x = to_int(number());
            c_.window_x = v[0], c_.window_y = v[1], c_.window_width = v[2], c_.window_height = v[3];
            chapter_end();
        } else if (is("THREADS") || is("UPDATECHECK")) {
            int v = to_int(number());
            if (is("THREADS")) c_.threads = v;
            else c_.updatecheck = v != 0;
            chapter_end();
        } else if (is("DIR") || is("PRESETS")) {
            (is("DIR") ? c_.dir : c_.presets) = string();
            chapter_end();
        } else if (is("FLAGS")) {
            // The first number is kept; further ones are read past.
            c_.flags = to_int(number());
            while (look_.kind == token::number) take();
            chapter_end();
        } else if (is("EDITCOLORS")) {
            // Exactly twelve numbers are required, though their values are dropped.
            for (int k = 0; k < 12; ++k) number();
            chapter_end();
        } else if (is("COLORS")) {
            number();
            int n = 0;
            while (look_.kind == token::number) {
                take();
                ++n;
            }
            // One leading number, then groups of three: seven numbers pass, six are a syntax
            // error.
            if (n % 3 != 0) throw syntax_error;
            chapter_end();
        } else {
            // A chapter this program does not know: any mix of numbers and strings.
            while (look_.kind == token::number || look_.kind == token::string) take();
            chapter_end();
        }
    }

    lexer lex_;
    config& c_;
    token look_;
};

}  // namespace

std::string config_quote(const std::string& s) {
    // Apostrophes enclose the text when it holds a double quote and no apostrophe, which avoids
    // doubling: a"b becomes 'a"b'. With both kinds present double quotes are used, and a"b'c
    // becomes "a""b'c".
    char q = s.find('"') == std::string::npos || s.find('\'') != std::string::npos ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        out += c;
        if (c == q) out += c;
    }
    out += q;
    return out;
}

void config::set_defaults() {
    // Assigning a fresh record would clear the path too, so it is carried across.
    std::string keep = path;
    *this = config();
    path = keep;
}

int config::parse(const std::string& s) {
    try {
        // Fields are filled as parsing goes on, so chapters stored before an error remain in the
        // record.
        reader r(s, *this);
        r.file();
    } catch (int code) {
        return code;
    }
    return 0;
}

std::string config::read_config() {
    // Chapters absent from the file keep these defaults.
    set_defaults();
    if (path.empty()) path = std::string(product_identity::user_dir.c_str()) + "quorvan6.ini";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        FILE* log = current_context()->log_stream;
        if (log) std::fprintf(log, "Can't Open %s\n", path.c_str());
        return "";
    }
    std::stringstream buf;
    buf << in.rdbuf();
    int code = parse(buf.str());
    if (code == 0) return "";
    char hex[16];
    // The code is shown in hexadecimal: a syntax error as ffff, a stray "#" (35) as 23.
    std::snprintf(hex, sizeof hex, "%x", unsigned(code));
    std::string message = "Preference File \"" + path + "\" is Corrupt (err=" + hex + ").\nIt will be discarded.";
    std::string error;
    // Replaces the corrupt file with the chapters stored before the error and defaults for the
    // rest. If that fails too, the reason joins the message.
    if (!write_config(&error)) message += "\n" + error;
    return message;
}

std::string config::text() const {
    std::string out;
    // These two chapters have no values; their presence alone means true, so they are left out
    // when false.
    if (finish) out += "[FINISH]\n";
    if (scalar) out += "[SCALAR]\n";
    out += "[STATUSFONT] " + std::to_string(statusfont_size) + " " + std::to_string(statusfont_weight) + " " +
           std::to_string(statusfont_italic) + " " + config_quote(statusfont_family) + "\n";
    out += "[EDITFONT] " + std::to_string(editfont_size) + " " + std::to_string(editfont_weight) + " " +
           std::to_string(editfont_italic) + " " + config_quote(editfont_family) + "\n";
    out += "[THREADS] " + std::to_string(threads) + "\n";
    out += std::string("[UPDATECHECK] ") + (updatecheck ? "1" : "0") + "\n";
    out += "[WINDOW] " + std::to_string(window_x) + " " + std::to_string(window_y) + " " +
           std::to_string(window_width) + " " + std::to_string(window_height) + "\n";
    out += "[DIR] " + config_quote(dir) + "\n";
    if (flags > 0) out += "[FLAGS] " + std::to_string(flags) + "\n";
    if (!presets.empty()) out += "[PRESETS] " + config_quote(presets) + "\n";
    return out;
}

void (*config::current_fonts)(config&) = nullptr;

bool config::write_config(std::string* error) {
    // Must run before text() so that the fonts in use are the ones written.
    if (current_fonts) current_fonts(*this);
    std::string tmp;
    FILE* f = platform::create_temp(path, tmp);
    bool ok = f != nullptr;
    if (f) {
        std::string t = text();
        ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
        // The file is closed even after a short write, and its result counts, because buffered
        // data may fail to reach the disk only at this point.
        ok = std::fclose(f) == 0 && ok;
        // The rename comes last and only after a complete write; on failure the temporary file is
        // removed and the old preferences stay in place.
        ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) std::remove(tmp.c_str());
    }
    if (!ok && error) *error = "Create failed: " + path + "\n";
    return ok;
}
