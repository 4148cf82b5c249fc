// The syntax colouring of the script editor.
//
// ColorSyntax colours one line of the script at a time while it is typed:
// keywords of the script language, quoted strings and comments each in a
// colour of their own, everything else in the normal colour.  The words,
// strings and comments are found by the script reader's own tokenizer, fed
// the line's bytes as the reader would read them, so the editor sees the
// same words, quotes and comments as the reader.  Comments span lines and
// nest: the tokenizer's open comment levels are the line's end state, which
// the next line starts from.  The keywords are the names of the script
// grammar's symbol table from its first name that begins with a letter.
#pragma once

#include <QColor>
#include <QSyntaxHighlighter>
#include <memory>
#include <string>
#include <unordered_set>

#include "gui/editor/scriptfile.h"

// The four colours of the editor, in this order.
struct colorset {
    QColor normal, keyword, string, comment;
};

class QTextBlock;
class qedittoken;

class ColorSyntax : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // Colours the document with the colours; `file` gives the lines' bytes
    // (its encoding) and must outlive the highlighter (null: UTF-8).
    ColorSyntax(QTextDocument* document, const colorset& colours, const scriptfile* file);
    ~ColorSyntax() override;

    // The keywords of the script grammar, upper case.
    static const std::unordered_set<std::string>& keywords();
    // Whether a word is a keyword (letter case ignored).
    static bool iskeyword(const std::string& word);
    // The editor's colours: black, "red3", "mediumBlue" and dark green.
    static colorset editor_colours();

    // The first character of the token of a line that ends just before the
    // character index `end` (what the reader had read when it stopped at a
    // script error); -1 when no token ends there.  Comments are not tokens here.
    int tokenstart(const QTextBlock& block, int end);

protected:
    void highlightBlock(const QString& text) override;

private:
    colorset colours_;
    scriptfile plain_;
    const scriptfile* file_;
    // The tokenizer, reused for every line.
    std::unique_ptr<qedittoken> tokens_;
};
