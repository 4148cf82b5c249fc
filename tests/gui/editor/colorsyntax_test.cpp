// The editor's syntax colouring: which characters of each line get the
// keyword, string, comment or normal colour, comments across lines and
// nested ones included.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <string>
#include <vector>

#include "gui/editor/colorsyntax.h"
#include "gui/xdisplay.h"

namespace {

// Each character of each line as a letter: k keyword, s string, c comment, . normal.
std::vector<std::string> colour_letters(const QByteArray& bytes) {
    scriptfile file(bytes);
    QTextDocument doc;
    doc.setPlainText(file.text());
    colorset colours = ColorSyntax::editor_colours();
    ColorSyntax highlighter(&doc, colours, &file);
    highlighter.rehighlight();
    std::vector<std::string> lines;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        std::string letters(std::size_t(b.text().size()), '?');
        for (const QTextLayout::FormatRange& r : b.layout()->formats()) {
            QColor c = r.format.foreground().color();
            char l = c == colours.keyword ? 'k' : c == colours.string ? 's' : c == colours.comment ? 'c'
                     : c == colours.normal ? '.' : '?';
            for (int i = r.start; i < r.start + r.length && i < int(letters.size()); ++i) letters[std::size_t(i)] = l;
        }
        lines.push_back(letters);
    }
    return lines;
}

TEST(ColorSyntax, FormatsOfEachCharacter) {
    QV_NEED_WINDOW();
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> letters;
    };
    const Case cases[] = {
        {"a line comment", "! note", {"cccccc"}},
        {"a comment after an assignment", "a = 1 ! x", {"......ccc"}},
        {"keywords in any case", "PLOTS plots Plots", {"kkkkk.kkkkk.kkkkk"}},
        {"functions and selectors are no keywords", "sin(x) errlim", {"............."}},
        {"strings of both quotes", "'ab' \"cd\"", {"ssss.ssss"}},
        {"numbers and operators", "2 + 3.5e-4*x", {"............"}},
        {"a brace comment closed three lines later",
         "{ open\nstill\n\nend } REGION 1",
         {"cccccc", "ccccc", "", "ccccc.kkkkkk.."}},
        {"nested braces close at the outer brace", "{ a { b } c } END", {"ccccccccccccc.kkk"}},
        {"nesting across lines", "{ a {\n} still\n} LINE", {"ccccc", "ccccccc", "c.kkkk"}},
        {"slash-star comments", "/* x */ ARC", {"ccccccc.kkk"}},
        // As for the reader, "*/" closes only a "/*" level: the brace level is inside.
        {"a brace opened inside a slash-star comment", "/* { */ ARC } */ ARC", {"cccccccccccccccc.kkk"}},
        {"a bang inside a string", "'a ! b' ZOOM", {"sssssss.kkkk"}},
        {"a comment open at the text's end", "x { a", {"..ccc"}},
        {"a non-ASCII character in a string and a comment", "'W\xc3\xa4rme' { \xc3\xa4 } VTK",
         {"sssssss.ccccc.kkk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got = colour_letters(QByteArray(c.text));
        // Blanks between tokens keep the normal colour.
        EXPECT_EQ(got, c.letters);
    }
}

// The same bytes in Latin-1 colour the same characters.
TEST(ColorSyntax, Latin1BytesColourAsTheReaderReadsThem) {
    QV_NEED_WINDOW();
    std::vector<std::string> got = colour_letters(QByteArray("'W\xe4rme' { \xe4 } VTK"));
    EXPECT_EQ(got, std::vector<std::string>{"sssssss.ccccc.kkk"});
}

TEST(ColorSyntax, KeywordsComeFromTheGrammar) {
    for (const char* word : {"BOUNDARIES", "region", "Line", "ARC", "PLOTS", "CONTOUR", "ELEVATION", "VIEWANGLE",
                             "VTK", "ZOOM", "ACUMESH", "POINT_CONTACT", "MODE_SUMMARY", "ALIAS"})
        EXPECT_TRUE(ColorSyntax::iskeyword(word)) << word;
    for (const char* word : {"sin", "errlim", "x", "<eof>", "eof", "identifier", ""})
        EXPECT_FALSE(ColorSyntax::iskeyword(word)) << word;
}

}  // namespace
