// The syntax colouring of the script editor.

// The system's headers come before Qt's, whose "slots" macro they would not survive.
#include "drawing/drawlist.h"
#include "reader/grammar/ftoken.h"
#include "reader/grammar/pdetables.h"

#include "gui/editor/colorsyntax.h"

#include <QTextBlock>
#include <QTextCharFormat>

#include <algorithm>
#include <cctype>
#include <vector>

// The reader's tokenizer fed one line's bytes, with the 1-based positions
// of the first and last byte of each token.
class qedittoken : public ftoken {
public:
    // Takes a line's bytes and starts before its first byte.
    void load(const QByteArray& bytes) {
        text_ = bytes;
        position = 0;
    }
    int get_char() override {
        ++position;
        return position <= text_.size() ? static_cast<unsigned char>(text_[position - 1]) : 0;
    }
    // The tokenizer gives back only what it has just read, last first.
    void put_back(int c) override {
        if (c) --position;
    }
    void begin_token() override { token_start = std::max(position, 1); }
    void end_token() override { token_end = std::max(position, 1); }
    // Whether bytes are left to read.
    bool more() const { return position < text_.size(); }

    int position = 0;
    int token_start = 0, token_end = 0;

private:
    QByteArray text_;
};

namespace {

QColor rgb(std::uint32_t c) { return QColor(int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)); }

}  // namespace

ColorSyntax::ColorSyntax(QTextDocument* document, const colorset& colours, const scriptfile* file)
    : QSyntaxHighlighter(document), colours_(colours), file_(file ? file : &plain_), tokens_(new qedittoken) {}

ColorSyntax::~ColorSyntax() = default;

const std::unordered_set<std::string>& ColorSyntax::keywords() {
    // The grammar's symbol names from the first that begins with a letter to
    // the last symbol; names of rules ("<...>") and disabled keywords ("@...") never match a word.
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> w;
        const grammar_tables& g = pde_grammar;
        bool started = false;
        for (int k = 0; k <= g.last_symbol; ++k) {
            const char* name = g.names + 41 * k;
            bool letter = std::isalpha(static_cast<unsigned char>(name[0])) != 0;
            started = started || letter;
            if (!started || !letter) continue;
            std::string up(name);
            for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
            w.insert(up);
        }
        return w;
    }();
    return words;
}

bool ColorSyntax::iskeyword(const std::string& word) {
    std::string up(word);
    for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
    return keywords().count(up) != 0;
}

colorset ColorSyntax::editor_colours() {
    return {QColor(0, 0, 0), rgb(drawlist::color_rgb("red3")), rgb(drawlist::color_rgb("mediumBlue")),
            QColor(0, 128, 0)};
}

void ColorSyntax::highlightBlock(const QString& text) {
    // The line's bytes as the reader reads them, and for each byte the
    // index of the character it belongs to.
    std::vector<int> owner;
    const QByteArray bytes = file_->encode_line(text, owner);

    qedittoken& tokens = *tokens_;
    int state = previousBlockState();
    tokens.restore_comment_state(state < 0 ? 0 : state);
    tokens.load(bytes);
    setFormat(0, int(text.size()), colours_.normal);
    while (tokens.more()) {
        int before = tokens.position;
        int kind = tokens.next_token();
        tokens.error_state = btoken::err_none;
        if (kind == btoken::tk_eof) break;  // a NUL byte ends the tokenizer's text
        const QColor* colour = nullptr;
        if (kind == btoken::tk_ident) {
            if (iskeyword(tokens.token_text.str())) colour = &colours_.keyword;
        } else if (kind == btoken::tk_string) {
            colour = &colours_.string;
        } else if (kind == btoken::tk_comment) {
            colour = &colours_.comment;
        }
        int s = std::clamp(tokens.token_start, 1, int(bytes.size()) + 1);
        int e = std::clamp(tokens.token_end, 0, int(bytes.size()));
        if (colour && e >= s) {
            int from = owner[std::size_t(s - 1)];
            int to = std::max(owner[std::size_t(e)], owner[std::size_t(e - 1)] + 1);
            setFormat(from, to - from, *colour);
        }
        if (tokens.position <= before) break;  // nothing read: the line is done
    }
    setCurrentBlockState(tokens.save_comment_state());
}

int ColorSyntax::tokenstart(const QTextBlock& block, int end) {
    std::vector<int> owner;
    const QByteArray bytes = file_->encode_line(block.text(), owner);
    qedittoken& tokens = *tokens_;
    QTextBlock before = block.previous();
    int state = before.isValid() ? before.userState() : 0;
    tokens.restore_comment_state(state < 0 ? 0 : state);
    tokens.load(bytes);
    while (tokens.more()) {
        int at = tokens.position;
        int kind = tokens.next_token();
        tokens.error_state = btoken::err_none;
        if (kind == btoken::tk_eof) break;
        int s = std::clamp(tokens.token_start, 1, int(bytes.size()) + 1);
        int e = std::clamp(tokens.token_end, 0, int(bytes.size()));
        if (kind != btoken::tk_comment && e >= s) {
            int from = owner[std::size_t(s - 1)];
            int to = std::max(owner[std::size_t(e)], owner[std::size_t(e - 1)] + 1);
            if (to == end) return from;
            if (from >= end) break;
        }
        if (tokens.position <= at) break;
    }
    return -1;
}
