// The script editor page in a real window: files loaded and saved byte for
// byte, a script error marked at the reader's line and column, saves that
// fail and say so, tab expansion on load, the save questions and printing.
#include <gtest/gtest.h>

// The system's headers come before Qt's, whose "slots" macro they would not survive.
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "program/qvanmain.h"
#include "reader/rdpde.h"
#include "solve/pdedat.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "gui/editor/colorsyntax.h"
#include "gui/editor/editpage.h"
#include "gui/editor/textwindow.h"
#include "gui/xdisplay.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

fs::path scratch_root() { return fs::temp_directory_path() / ("qv_editpage_" + std::to_string(::getpid())); }

// The test's folders go when the program ends.
struct remove_scratch {
    ~remove_scratch() {
        std::error_code ec;
        fs::remove_all(scratch_root(), ec);
    }
} const at_exit;

fs::path scratch(const std::string& name) {
    fs::path d = scratch_root() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// The next message box that comes up: its title and text, answered by
// pressing the button with the given label (Escape when none is given).
class box_answer {
public:
    explicit box_answer(QString button = QString()) : button_(std::move(button)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle();
            text = box->text();
            ++seen;
            timer_.stop();
            for (QAbstractButton* b : box->buttons())
                if (!button_.isEmpty() && b->text() == button_) {
                    b->click();
                    return;
                }
            QTest::keyClick(box, Qt::Key_Escape);
        });
        timer_.start(20);
    }
    QString title, text;
    int seen = 0;

private:
    QString button_;
    QTimer timer_;
};

// The page as a window of its own.
struct shown_page {
    EditPage page;
    explicit shown_page(const fs::path& file) : page(nullptr, file.string(), 7) {
        page.resize(500, 300);
        page.show();
        (void)QTest::qWaitForWindowExposed(&page);
    }
    QString line(int n) const { return page.editor()->document()->findBlockByNumber(n - 1).text(); }
    QString position() const { return page.findChild<QLabel*>()->text(); }
};

// Loading and saving keep every byte: non-UTF-8 bytes, CR LF lines, a
// missing final line end; an edit is written in the file's own encoding.
TEST(EditPage, LoadAndSaveAreByteExact) {
    QV_NEED_WINDOW();
    std::string every_byte;
    for (int c = 1; c < 256; ++c)
        if (c != '\n' && c != '\r') every_byte += char(c);
    struct Case {
        const char* what;
        std::string bytes;
        QString shown;        // the first line as the editor shows it
        std::string written;  // what typing "é" at the end adds to the file
    };
    const Case cases[] = {
        {"UTF-8 with CR LF lines", "TITLE 'W\xc3\xa4rme'\r\nEND\r\n", QString::fromUtf8("TITLE 'W\xc3\xa4rme'"),
         "\xc3\xa9"},
        {"Latin-1 without a final line end", "TITLE 'W\xe4rme'\nEND", QString::fromUtf8("TITLE 'W\xc3\xa4rme'"),
         "\xe9"},
        {"every byte value, CR LF", every_byte + "\r\n" + every_byte + "\r\n", QString::fromLatin1(every_byte.c_str()),
         "\xe9"},
        {"lone CR lines", "a\rb\r", QStringLiteral("a"), "\xc3\xa9"},
        {"a NUL byte", std::string("a\0b\n", 4), QString::fromLatin1("a\0b", 3), "\xc3\xa9"},
    };
    fs::path d = scratch("exact");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = d / "s.pde";
        write_all(file, c.bytes);
        shown_page w(file);
        EXPECT_TRUE(w.page.loaded());
        EXPECT_EQ(w.line(1), c.shown);
        EXPECT_FALSE(w.page.ismodified());
        ASSERT_TRUE(w.page.savefile());
        EXPECT_EQ(read_all(file), c.bytes);

        QTest::keyClick(w.page.editor(), Qt::Key_End, Qt::ControlModifier);
        QTest::sendKeyEvent(QTest::Click, w.page.editor(), Qt::Key_Eacute, QString::fromUtf8("\xc3\xa9"),
                            Qt::NoModifier);
        EXPECT_TRUE(w.page.ismodified());
        ASSERT_TRUE(w.page.savefile());
        EXPECT_FALSE(w.page.ismodified());
        EXPECT_EQ(read_all(file), c.bytes + c.written);
    }
}

// A script error at the reader's line and column (tabs and multi-byte
// characters before it) selects the token there and puts the cursor after it.
TEST(EditPage, ErrorMarkAtTheReadersColumn) {
    QV_NEED_WINDOW();
    fs::path d = scratch("error");
    fs::path file = d / "err.pde";
    // The reader reports "Line 5 Col 11" for the ")" of line 5.
    write_all(file, "TITLE 'x'\nVARIABLES\n\tu\nDEFINITIONS\n\ta = 1\t+ ) \n\tb = '\xc3\xa4\xc3\xa4' + )\nEND\n");
    shown_page w(file);
    struct Case {
        int line, column;
        const char* selected;
        int cursor_line, cursor_column;
    };
    const Case cases[] = {
        {5, 11, ")", 5, 11},
        {3, 3, "u", 3, 3},
        {6, 16, ")", 6, 16},       // two two-byte characters before it
        {6, 3, "b", 6, 3},
        {1, 1, "TITLE 'x'", 1, 10},  // nothing read yet: the whole first line
        {4, 1, "u", 3, 3},         // column 1: the end of the line before
        {99, 5, "END", 7, 4},      // beyond the last line: the last line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + ":" + std::to_string(c.column));
        w.page.markerror(c.line, c.column);
        QList<QTextEdit::ExtraSelection> marks = w.page.editor()->extraSelections();
        ASSERT_EQ(marks.size(), 1);
        EXPECT_EQ(marks[0].cursor.selectedText(), QString::fromUtf8(c.selected));
        EXPECT_EQ(w.page.cursorline(), c.cursor_line);
        EXPECT_EQ(w.page.cursorcolumn(), c.cursor_column);
        QTest::qWait(1);
        EXPECT_EQ(w.position(), QString("Line %1, Col %2").arg(c.cursor_line).arg(c.cursor_column));
    }
    // The mark is red on the screen and goes with the next edit.
    w.page.markerror(5, 11);
    QTest::qWait(20);
    auto red = [&] {
        QImage image = w.page.editor()->viewport()->grab().toImage();
        long n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == QColor(255, 0, 0)) ++n;
        return n;
    };
    EXPECT_GT(red(), 30);
    w.page.editor()->viewport()->grab().save("/tmp/w-editor/errormark.png");
    QTest::keyClicks(w.page.editor(), "1");
    QTest::qWait(20);
    EXPECT_EQ(red(), 0);

    // showerror tells the message in a warning box.
    box_answer box;
    w.page.showerror(5, 11, "Quorvan grammar does not allow '<)>' in this location.");
    EXPECT_EQ(box.seen, 1);
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, "Quorvan grammar does not allow '<)>' in this location.");
}

// The position of the reader's script error marks the offending token,
// whatever tabs, multi-byte characters and line ends come before it.
TEST(EditPage, TheReadersErrorMarksTheToken) {
    QV_NEED_WINDOW();
    struct Case {
        const char* what;
        std::string script;
        const char* marked;
        int end_column = 0;  // where the cursor stands when the reader's column is past the line's end
    };
    const Case cases[] = {
        {"tabs before it", "TITLE 'x'\nVARIABLES\n\tu\nDEFINITIONS\n\ta = 1\t+ ) \nEND\n", ")"},
        {"CR LF lines", "TITLE 'x'\r\nVARIABLES\r\n\tu\r\nDEFINITIONS\r\n\ta = 1\t+ )\r\nEND\r\n", ")"},
        {"lone CR lines", "TITLE 'x'\rVARIABLES\r\tu\rDEFINITIONS\r\ta = 1\t+ )\rEND\r", ")"},
        {"UTF-8 in a string", "TITLE 'W\xc3\xa4rme'\t)\nEND\n", ")"},
        {"Latin-1 in a string", "TITLE 'W\xe4rme'\t)\nEND\n", ")"},
        {"UTF-8 in a comment, two tabs", "{ \xc3\xa4\xc3\xa4 }\tTITLE 'x' \t\t@\nEND\n", "@"},
        {"a misplaced keyword after a tab", "TITLE 'x'\nVARIABLES\n\tu\nEQUATIONS\n\tu = 0\nBOUNDRIES\n\tREGION 1\n",
         "REGION"},
        {"an empty script", "", ""},
        {"a number the grammar refuses", "TITLE 'x'\nVARIABLES\n\tu 3.5e-4\nEND\n", "3.5e-4"},
        {"an unterminated string after a tab", "TITLE\t\"W\xc3\xa4rme\nEND\n", "\"W\xe4rme", 14},
        {"a string the grammar refuses", "TITLE 'x' 'y'\nEND\n", "'y'"},
    };
    fs::path d = scratch("reader");
    thread_context* context = current_context();
    FILE* log = context->log_stream;
    FILE* messages = context->message_stream;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = d / "err.pde";
        write_all(file, c.script);
        int line = -1, column = -1;
        context->log_stream = nullptr;
        context->message_stream = nullptr;
        try {
            pdedat problem;
            parse_pde reader(&problem);
            reader.read(file.string().c_str());
        } catch (const rt_exception& e) {
            if (e.location) line = e.location->line, column = e.location->column;
        }
        context->log_stream = log;
        context->message_stream = messages;
        ASSERT_GE(column, 1) << "the reader reports a position";
        shown_page w(file);
        w.page.markerror(line, column);
        QList<QTextEdit::ExtraSelection> marks = w.page.editor()->extraSelections();
        ASSERT_EQ(marks.size(), 1);
        EXPECT_EQ(marks[0].cursor.selectedText(), QString::fromLatin1(c.marked));
        if (line >= 1) {
            EXPECT_EQ(w.page.cursorline(), line);
            EXPECT_EQ(w.page.cursorcolumn(), c.end_column ? c.end_column : column);
        }
    }
}

// A save that cannot be written says so and leaves the file as it was.
TEST(EditPage, FailedSaveSaysSoAndKeepsTheFile) {
    QV_NEED_WINDOW();
    fs::path d = scratch("full");
    fs::path file = d / "s.pde";
    const std::string original = "TITLE 'kept'\nEND\n";
    write_all(file, original);
    shown_page w(file);
    w.page.editor()->appendPlainText(QString(100000, QLatin1Char('x')));
    ASSERT_TRUE(w.page.ismodified());

    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved;
    {
        box_answer box(QStringLiteral("OK"));
        saved = w.page.savefile();
        EXPECT_EQ(box.seen, 1);
        EXPECT_EQ(box.title, "Error");
        EXPECT_TRUE(box.text.startsWith("Cannot write " + QString::fromStdString(file.string()) + "!\n")) << box.text.toStdString();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(w.page.ismodified());
    EXPECT_EQ(read_all(file), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);

    // Save As into a folder that is not there fails the same way.
    box_answer box(QStringLiteral("OK"));
    EXPECT_FALSE(w.page.saveas((d / "gone" / "t.pde").string()));
    EXPECT_TRUE(box.text.startsWith("Cannot open ")) << box.text.toStdString();
    EXPECT_EQ(w.page.filename(), file.string());
}

// A missing file gives a warning and an empty page; an empty file no warning.
TEST(EditPage, OpenFailureAndEmptyFile) {
    QV_NEED_WINDOW();
    fs::path d = scratch("open");
    {
        box_answer box;
        shown_page w(d / "missing.pde");
        EXPECT_EQ(box.seen, 1);
        EXPECT_EQ(box.title, "Open failed");
        EXPECT_TRUE(box.text.startsWith("Could not open file for reading: ")) << box.text.toStdString();
        EXPECT_FALSE(w.page.loaded());
        EXPECT_EQ(w.page.editor()->placeholderText(), "(Empty)");
        EXPECT_EQ(w.page.filename(), (d / "missing.pde").string());
    }
    write_all(d / "empty.pde", "");
    box_answer box;
    shown_page w(d / "empty.pde");
    QTest::qWait(50);
    EXPECT_EQ(box.seen, 0);
    EXPECT_TRUE(w.page.loaded());
    EXPECT_TRUE(w.page.editor()->toPlainText().isEmpty());
}

// With a tab width on the command line the page expands the file's tabs.
TEST(EditPage, TabExpansionOnLoad) {
    QV_NEED_WINDOW();
    fs::path d = scratch("tabs.v2");
    write_all(d / "heat.pde", "VARIABLES\r\n\tu\r\na\tb");
    switches.tab_width = 4;
    shown_page w(d / "heat.pde");
    switches.tab_width = 0;
    EXPECT_EQ(read_all(d / "heat.pde"), "VARIABLES\r\n    u\r\na   b");
    EXPECT_EQ(w.line(2), "    u");
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);
}

// The save questions: nothing asked when unmodified; Escape cancels;
// "Yes" saves.
TEST(EditPage, SaveQuestions) {
    QV_NEED_WINDOW();
    fs::path d = scratch("ask");
    fs::path file = d / "s.pde";
    write_all(file, "END\n");
    shown_page w(file);
    {
        box_answer box;
        EXPECT_TRUE(w.page.asksavecancel());
        QTest::qWait(50);
        EXPECT_EQ(box.seen, 0);
    }
    QTest::keyClicks(w.page.editor(), "! ");
    {
        box_answer box;  // Escape
        EXPECT_FALSE(w.page.asksavecancel());
        EXPECT_EQ(box.seen, 1);
        EXPECT_EQ(box.text, QString::fromStdString(file.string()) + " has been modified.\nDo you want to save the changes?");
        EXPECT_TRUE(w.page.ismodified());
    }
    {
        box_answer box(QStringLiteral("Yes"));
        EXPECT_TRUE(w.page.asksavecancel());
        EXPECT_FALSE(w.page.ismodified());
        EXPECT_EQ(read_all(file), "! END\n");
    }
    QTest::keyClicks(w.page.editor(), "x");
    {
        box_answer box;  // Escape answers No: nothing saved, the state cleared
        EXPECT_TRUE(w.page.asksave());
        EXPECT_EQ(box.seen, 1);
        EXPECT_FALSE(w.page.ismodified());
        EXPECT_EQ(read_all(file), "! END\n");
    }
}

// The page knows its file by any name that names it.
TEST(EditPage, HoldsItsFileByAnyName) {
    QV_NEED_WINDOW();
    fs::path d = scratch("names");
    write_all(d / "s.pde", "END\n");
    write_all(d / "t.pde", "END\n");
    fs::create_symlink(d / "s.pde", d / "link.pde");
    fs::create_directories(d / "sub");
    shown_page w(d / "sub" / ".." / "s.pde");
    EXPECT_TRUE(w.page.loaded());
    EXPECT_EQ(w.page.filename(), (d / "s.pde").string());
    for (const fs::path& name : {d / "s.pde", d / "." / "s.pde", d / "link.pde", d / "sub" / ".." / "s.pde"})
        EXPECT_TRUE(w.page.holds(name.string())) << name;
    fs::path here = fs::current_path();
    fs::current_path(d);
    EXPECT_TRUE(w.page.holds("s.pde"));
    EXPECT_FALSE(w.page.holds("t.pde"));
    fs::current_path(here);
    EXPECT_FALSE(w.page.holds((d / "t.pde").string()));
    EXPECT_FALSE(w.page.holds(""));
}

// The edit commands and find.
TEST(EditPage, EditCommandsAndFind) {
    QV_NEED_WINDOW();
    fs::path d = scratch("edit");
    write_all(d / "s.pde", "PLOTS\n  contour(u)\n  Contour(v)\nEND\n");
    shown_page w(d / "s.pde");
    EXPECT_FALSE(w.page.canundo());
    EXPECT_TRUE(w.page.find("CONTOUR"));
    EXPECT_EQ(w.page.cursorline(), 2);
    EXPECT_EQ(w.page.cursorcolumn(), 10);
    EXPECT_TRUE(w.page.hasselection());
    EXPECT_TRUE(w.page.find("contour"));  // on from the cursor
    EXPECT_EQ(w.page.cursorline(), 3);
    EXPECT_FALSE(w.page.find("contour"));
    EXPECT_EQ(w.page.cursorline(), 3);
    w.page.deleteselection();
    EXPECT_EQ(w.line(3), "  (v)");
    EXPECT_TRUE(w.page.canundo());
    w.page.undo();
    EXPECT_EQ(w.line(3), "  Contour(v)");
    w.page.setcursor(4, 1);
    w.page.deleteselection();
    EXPECT_EQ(w.line(4), "ND");
}

// What a user types is coloured as it is typed: the keyword, the string
// and the comment of a new line each in their colour, the name in the
// normal one, and a comment opened on a line colours the lines below it
// until it is closed.
TEST(EditPage, TypedTextIsColouredAsItIsTyped) {
    QV_NEED_WINDOW();
    fs::path d = scratch("colours");
    write_all(d / "s.pde", "TITLE 'x'\nEND\n");
    shown_page w(d / "s.pde");
    QPlainTextEdit* text = w.page.editor();
    text->activateWindow();
    QApplication::setActiveWindow(&w.page);
    text->setFocus();
    w.page.setcursor(2, 1);
    QTest::keyClicks(text, "PLOTS contour 'a' ! note");
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "{ open");
    QTest::keyClick(text, Qt::Key_Return);
    const colorset colours = ColorSyntax::editor_colours();
    auto colour_at = [&](int line, int column) {
        QTextBlock b = text->document()->findBlockByNumber(line - 1);
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
            if (column - 1 >= r.start && column - 1 < r.start + r.length) return r.format.foreground().color();
        return QColor();
    };
    ASSERT_EQ(w.line(2), "PLOTS contour 'a' ! note");
    EXPECT_EQ(colour_at(2, 1), colours.keyword);   // PLOTS
    EXPECT_EQ(colour_at(2, 7), colours.keyword);   // contour
    EXPECT_EQ(colour_at(2, 16), colours.string);   // 'a'
    EXPECT_EQ(colour_at(2, 21), colours.comment);  // note
    EXPECT_EQ(colour_at(4, 1), colours.comment);   // END, inside the open comment
    QTest::keyClicks(text, "}");
    EXPECT_EQ(colour_at(4, 2), colours.keyword);   // END again, after the comment's close
}

// Printing writes the whole text on portrait pages.
TEST(EditPage, PrintsInPortrait) {
    QV_NEED_WINDOW();
    fs::path d = scratch("print");
    std::string text;
    for (int i = 1; i <= 100; ++i) text += "! line " + std::to_string(i) + "\n";
    write_all(d / "s.pde", text);
    shown_page w(d / "s.pde");
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((d / "s.pdf").string()));
    int pages = w.page.printto(printer);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
    EXPECT_GE(pages, 2);
    std::string pdf = read_all(d / "s.pdf");
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    // One page object per page printed.
    std::size_t count = 0;
    for (std::size_t at = pdf.find("/Type /Page\n"); at != std::string::npos; at = pdf.find("/Type /Page\n", at + 1))
        ++count;
    EXPECT_EQ(int(count), pages);
}

}  // namespace

namespace {

// One editor font for the whole program, kept in the preferences; a tab
// reaches as far as four spaces.
TEST(EditPage, OneEditorFontAndTabsOfFourSpaces) {
    QV_NEED_WINDOW();
    const config saved = preferences;
    preferences.editfont_size = 0;
    std::string family;
    int size = 0, weight = 0;
    bool italic = true;
    EditPage::editfont(family, size, weight, italic);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(weight, 63);
    EXPECT_FALSE(italic);

    fs::path d = scratch("font");
    write_all(d / "a.pde", "\tx\n    x\n");
    write_all(d / "b.pde", "END\n");
    shown_page a(d / "a.pde"), b(d / "b.pde");
    QFont big(QStringLiteral("DejaVu Sans Mono"), 14);
    big.setItalic(true);
    EditPage::seteditorfont(big);
    for (EditPage* p : {&a.page, &b.page}) {
        EXPECT_EQ(p->editor()->font().pointSize(), 14);
        EXPECT_TRUE(p->editor()->font().italic());
    }
    EXPECT_EQ(preferences.editfont_size, 14);
    EXPECT_EQ(preferences.editfont_italic, 1);
    EXPECT_EQ(EditPage::editorfont().pointSize(), 14);
    // Weights: the preference file's 0..99 scale both ways; a weight on the toolkit's scale is taken as it is.
    struct Weight {
        int file;
        QFont::Weight qt;
    };
    for (const Weight& k : {Weight{63, QFont::DemiBold}, Weight{50, QFont::Normal}, Weight{75, QFont::Bold},
                            Weight{600, QFont::DemiBold}}) {
        preferences.editfont_weight = k.file;
        EXPECT_EQ(EditPage::editorfont().weight(), k.qt) << k.file;
    }
    big.setWeight(QFont::Bold);
    EditPage::seteditorfont(big);
    EXPECT_EQ(preferences.editfont_weight, 75);

    TextWindow* e = a.page.editor();
    EXPECT_NEAR(e->spacewidth(), QFontMetricsF(e->font()).horizontalAdvance(QLatin1Char(' ')), 0.5);
    auto x_of = [&](int line, int index) {
        QTextCursor c(e->document()->findBlockByNumber(line));
        c.setPosition(c.block().position() + index);
        return e->cursorRect(c).left();
    };
    EXPECT_EQ(x_of(0, 1), x_of(1, 4));
    preferences = saved;
}

}  // namespace
