// The script editor page of a run or edit job.

// The system's headers come before Qt's, whose "slots" macro they would not survive.
#include "base/runtime/progident.h"
#include "program/qvanmain.h"
#include "status/dialog.h"

#include "gui/editor/editpage.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

#include "gui/editor/colorsyntax.h"
#include "gui/editor/textwindow.h"
#include "gui/status/fontweight.h"
#include "gui/window/mainwindow.h"

namespace {

// The editor font until the preferences or the font dialog name another.
constexpr const char* default_family = "Helvetica";
// The weight is on the preference file's 0..99 scale, so it must pass through qt_weight() before a
// QFont takes it.
constexpr int default_size = 10, default_weight = 63;

QFont::Weight qt_weight(int file) { return fontweight::to_qt(file); }
int file_weight(int qt) { return fontweight::to_file(qt); }

bool word_char(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

QString caption() {
    const char* name = product_identity::product_name.c_str();
    return QString::fromUtf8(*name ? name : "Quorvan");
}

}  // namespace

EditPage::EditPage(QWidget* area, const std::string& file, int tabid) : QFrame(area), filename_(file), tabid_(tabid) {
    setObjectName(QString::fromStdString(file));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    editor_ = new TextWindow(this);
    editor_->takefont(editorfont());
    // The highlighter keeps the address of file_, not a copy. load() therefore assigns into that
    // member, and the colouring then encodes lines in the loaded file's coding.
    highlighter_ = new ColorSyntax(editor_->document(), ColorSyntax::editor_colours(), &file_);
    position_ = new QLabel(this);
    position_->setContentsMargins(4, 1, 4, 1);
    box->addWidget(editor_, 1);
    box->addWidget(position_);
    connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, &EditPage::showposition);
    if (area) setGeometry(area->contentsRect());

    // The expansion rewrites the file on disk, so it has to come before load(), which then reads
    // the expanded bytes. A failure is only printed, and load() still tries the file as it stands.
    if (switches.tab_width > 0 && !filename_.empty()) {
        std::string why;
        if (!expandtabs(filename_, switches.tab_width, &why) && !why.empty())
            std::printf("TAB EXPANSION(%s) FAILED!\n%s\n", filename_.c_str(), why.c_str());
    }
    loaded_ = load();
    showposition();
    show();
}

EditPage::~EditPage() {
    // As a child of the document the highlighter would otherwise live until QWidget deletes its
    // children, which is after file_ has been destroyed. Deleting it here keeps its pointer to
    // file_ valid for its whole life.
    delete highlighter_;
    highlighter_ = nullptr;
}

QPlainTextEdit* EditPage::text() const { return editor_; }

bool EditPage::load() {
    QByteArray bytes;
    std::string why;
    // An empty name fails without touching the disk, and the reason in the messages is then empty
    // too.
    if (filename_.empty() || !scriptio::read_file(filename_, bytes, why)) {
        std::printf("FILE.OPEN(%s) FAILED!\n%s\n", filename_.c_str(), why.c_str());
        std::fflush(stdout);
        editor_->setPlaceholderText(QStringLiteral("(Empty)"));
        if (!no_dialogs)
            QMessageBox::warning(this, tr("Open failed"),
                                 tr("Could not open file for reading: %1").arg(QString::fromLocal8Bit(why.c_str())));
        return false;
    }
    // The absolute path: the folder as the system resolves it, the file's own name as given.
    std::error_code ec;
    std::filesystem::path given(filename_);
    // A bare name such as "a.txt" has an empty parent path, so "." is resolved in its place: in
    // the folder /w it becomes /w/a.txt. If the folder cannot be resolved, filename_ keeps the
    // name as given.
    std::filesystem::path folder = std::filesystem::canonical(
        given.has_parent_path() ? given.parent_path() : std::filesystem::path("."), ec);
    if (!ec) filename_ = (folder / given.filename()).string();
    // file_ must be set before the text goes in, because colouring a line asks it for the line's
    // bytes.
    file_ = scriptfile(bytes);
    editor_->setPlainText(file_.text());
    // Colours the whole text and so stores each line's open comment state on its block.
    // ColorSyntax::tokenstart() reads the state of the line before when an error is marked.
    highlighter_->rehighlight();
    editor_->document()->setModified(false);
    editor_->moveCursor(QTextCursor::Start);
    return true;
}

bool EditPage::holds(const std::string& file) const {
    if (file.empty()) return false;
    if (file == filename_) return true;
    std::error_code ec;
    // This follows links but needs the files on disk. When it finds no match or fails, the names
    // are compared as absolute paths, so a missing file is still recognised: in /w, "x/../a"
    // matches "/w/a".
    if (std::filesystem::equivalent(file, filename_, ec)) return true;
    std::filesystem::path a = std::filesystem::absolute(file, ec);
    if (ec) return false;
    std::filesystem::path b = std::filesystem::absolute(filename_, ec);
    return !ec && a.lexically_normal() == b.lexically_normal();
}

QString EditPage::currenttext() const {
    // toRawText() keeps no-break spaces, which toPlainText() would turn into ordinary ones. An
    // unedited text must equal the loaded one exactly, or scriptfile::encode() would not return
    // the original bytes.
    QString text = editor_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// ---- the file ------------------------------------------------------------------

bool EditPage::write(const std::string& name) {
    return scriptio::write_file(name, file_.encode(currenttext()), lasterror_);
}

void EditPage::reportwrite() {
    std::printf("%s\n", lasterror_.c_str());
    std::fflush(stdout);
    if (no_dialogs) return;
    QWidget* parent = mainwindow ? static_cast<QWidget*>(mainwindow) : this;
    QMessageBox::critical(parent, tr("Error"), QString::fromLocal8Bit(lasterror_.c_str()), QMessageBox::Ok);
}

bool EditPage::savefile() {
    QString text = currenttext();
    QByteArray bytes = file_.encode(text);
    if (!scriptio::write_file(filename_, bytes, lasterror_)) {
        reportwrite();
        return false;
    }
    // Reached only after a successful write. The bytes were encoded from this same text, so file_
    // receives a matching pair.
    file_.saved(bytes, text);
    setmodified(false);
    return true;
}

bool EditPage::saveas(const std::string& name) {
    if (!write(name)) {
        reportwrite();
        return false;
    }
    return true;
}

bool EditPage::ismodified() const { return editor_->document()->isModified(); }

void EditPage::setmodified(bool modified) { editor_->document()->setModified(modified); }

namespace {

// Asks whether to save a modified file: 1 Yes, 0 No, -1 Cancel (also
// Escape and closing the box when Cancel is offered); 0 without dialogs.
int asksaving(QWidget* parent, const std::string& file, bool cancel) {
    // No is the answer without dialogs, so asksave() and asksavecancel() then clear the modified
    // state and write nothing.
    if (no_dialogs) return 0;
    QMessageBox box(QMessageBox::Question, caption(),
                    QObject::tr("%1 has been modified.\nDo you want to save the changes?")
                        .arg(QString::fromStdString(file)),
                    QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QObject::tr("Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QObject::tr("No"), QMessageBox::NoRole);
    QPushButton* stop = cancel ? box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole) : nullptr;
    box.setDefaultButton(yes);
    // Escape and closing the box count as a click on this button, so clickedButton() below reports
    // No, or Cancel where it is offered.
    box.setEscapeButton(cancel ? stop : no);
    box.exec();
    QAbstractButton* answer = box.clickedButton();
    if (answer == yes) return 1;
    if (answer == no) return 0;
    return cancel ? -1 : 0;
}

}  // namespace

bool EditPage::asksave() {
    if (!ismodified()) return true;
    bool ok = true;
    if (asksaving(this, filename_, false) > 0) ok = savefile();
    setmodified(false);
    return ok;
}

bool EditPage::asksavecancel() {
    if (!ismodified()) return true;
    int answer = asksaving(this, filename_, true);
    // Cancel and a failed save both return before the modified state is cleared, so the next call
    // asks again. After No the edits stay in the editor, but the text no longer counts as
    // modified.
    if (answer < 0) return false;
    if (answer > 0 && !savefile()) return false;
    setmodified(false);
    return true;
}

bool EditPage::expandtabs(const std::string& filename, int width, std::string* error) {
    QByteArray bytes;
    std::string why;
    if (!scriptio::read_file(filename, bytes, why)) {
        if (error) *error = "Cannot open " + filename + " for reading!\n" + why;
        return false;
    }
    QByteArray expanded = scriptio::expand_tabs(bytes, width);
    // Nothing to expand counts as success, and the file is not rewritten. With width 8, "ab"
    // followed by a tab gets 6 spaces, so the next character starts at column 8, counted from 0.
    if (expanded == bytes) return true;
    // tab_copy_name supplies the base for the copy's name: "/w/a.txt" gives "/w/a.xtab". The
    // reason from write_file() already names the file, so it is passed on unchanged.
    if (!scriptio::write_file(filename, expanded, why, scriptio::tab_copy_name)) {
        if (error) *error = why;
        return false;
    }
    return true;
}

// ---- positions -------------------------------------------------------------------

void EditPage::markerror(int line, int column) {
    QTextDocument* d = editor_->document();
    // p is the block number, counted from 0, while line counts from 1. Lines outside the text are
    // clamped to the first or last block.
    int p = std::clamp(line, 1, d->blockCount()) - 1;
    if (line > d->blockCount())  // beyond the text (the reader drops empty lines at its end): its last line
        while (p > 0 && d->findBlockByNumber(p).text().trimmed().isEmpty()) --p;
    QString text = d->findBlockByNumber(p).text();
    if (column <= 1) {
        if (p == 0) {  // nothing read before it: the whole first line
            editor_->markerror(0, 0, int(text.size()));
            return;
        }
        // The reader had moved on to the next line: the error ends the line before.
        text = d->findBlockByNumber(--p).text();
        // Trailing white space is skipped so that the mark falls on the last token. If the line
        // before is "x = 3" with two spaces after it, c goes from 7 to 5, just after the 3.
        int c = int(text.size());
        while (c > 0 && text[c - 1].isSpace()) --c;
        marktoken(p, c);
        return;
    }
    // The column is the reader's position after the offending token.
    marktoken(p, file_.index_of_column(text, column));
}

void EditPage::marktoken(int block, int end) {
    // The reader's token that ends there, else the word, else the character before.
    QString text = editor_->document()->findBlockByNumber(block).text();
    // Reads the line again with the reader's tokenizer and gives -1 when no token ends exactly at
    // end, as inside a comment. The word search below then walks back over letters, digits and
    // underscores: from end 5 in "foo_1 bar" it reaches 0.
    int s = highlighter_->tokenstart(editor_->document()->findBlockByNumber(block), end);
    if (s < 0) {
        s = end;
        while (s > 0 && word_char(text[s - 1])) --s;
    }
    // Neither a token nor a word ends here, so one character is marked: the one before end, or the
    // first of the line when end is 0. On an empty line the range stays empty.
    if (s == end) {
        if (end > 0)
            --s;
        else if (!text.isEmpty())
            end = 1;
    }
    editor_->markerror(block, s, end);
}

void EditPage::showerror(int line, int column, const std::string& message) {
    // The mark is set before the modal box opens, so the error can be seen on the page while the
    // message is up.
    markerror(line, column);
    if (message.empty() || no_dialogs) return;
    QMessageBox::warning(this, tr("Error"), QString::fromStdString(message));
}

int EditPage::cursorline() const { return editor_->textCursor().blockNumber() + 1; }

int EditPage::cursorcolumn() const {
    QTextCursor c = editor_->textCursor();
    // Columns count bytes in the file's encoding. In a UTF-8 file, a cursor after "é=" is at index
    // 2 but column 4, since é takes two bytes.
    return file_.column_of_index(c.block().text(), c.positionInBlock());
}

void EditPage::setcursor(int line, int column) {
    QTextDocument* d = editor_->document();
    QTextBlock b = d->findBlockByNumber(std::clamp(line, 1, d->blockCount()) - 1);
    QTextCursor c(b);
    // A column inside a multi-byte character gives that character's index, and one beyond the line
    // gives its end. For "é=" in UTF-8, columns 1 and 2 give index 0 and column 3 gives index 1.
    c.setPosition(b.position() + file_.index_of_column(b.text(), column));
    editor_->setTextCursor(c);
}

void EditPage::showposition() {
    position_->setText(tr("Line %1, Col %2").arg(cursorline()).arg(cursorcolumn()));
}

// ---- the Edit menu -----------------------------------------------------------------

bool EditPage::canundo() const { return editor_->undoable(); }
bool EditPage::hasselection() const { return editor_->textCursor().hasSelection(); }
void EditPage::undo() { editor_->undo(); }
void EditPage::cut() { editor_->cut(); }
void EditPage::copy() { editor_->copy(); }
void EditPage::paste() { editor_->paste(); }

void EditPage::deleteselection() {
    // textCursor() returns a copy: deleting through it changes the document, but the editor's own
    // cursor is set only by setTextCursor(). Without a selection at the end of a line,
    // deleteChar() joins the next line to it.
    QTextCursor c = editor_->textCursor();
    if (c.hasSelection())
        c.removeSelectedText();
    else
        c.deleteChar();
    editor_->setTextCursor(c);
}

bool EditPage::find(const QString& text) {
    if (text.isEmpty()) return false;
    // The search starts after the current selection, so repeating it moves on to the next match.
    // It does not wrap round at the end of the text.
    QTextCursor found = editor_->document()->find(text, editor_->textCursor());
    if (found.isNull()) return false;
    editor_->setTextCursor(found);
    return true;
}

void EditPage::print() { editor_->print(); }

int EditPage::printto(QPrinter& printer) { return editor_->printto(printer); }

// ---- the editor font -------------------------------------------------------------------

QFont EditPage::editorfont() {
    // Family and size count only together: if either is missing, the stored weight and slant are
    // ignored as well.
    bool given = preferences.editfont_size > 0 && !preferences.editfont_family.empty();
    QFont f(QString::fromStdString(given ? preferences.editfont_family : default_family),
            given ? preferences.editfont_size : default_size);
    // A stored weight of 0 or less is taken as not set and gives the default weight, even when the
    // family and size are given.
    f.setWeight(qt_weight(given && preferences.editfont_weight > 0 ? preferences.editfont_weight : default_weight));
    f.setItalic(given && preferences.editfont_italic != 0);
    return f;
}

void EditPage::seteditorfont(const QFont& font) {
    preferences.editfont_family = font.family().toStdString();
    // pointSize() is -1 for a font sized in pixels. The lower limit of 1 keeps the stored size
    // positive, without which editorfont() would ignore the whole record.
    preferences.editfont_size = std::max(font.pointSize(), 1);
    preferences.editfont_weight = file_weight(font.weight());
    preferences.editfont_italic = font.italic() ? 1 : 0;
    // allWidgets() also finds pages that are hidden at the moment. Pages made later read the
    // record through editorfont().
    for (QWidget* w : QApplication::allWidgets())
        if (auto* page = qobject_cast<EditPage*>(w)) page->editor_->takefont(font);
}

void EditPage::editfont(std::string& family, int& size, int& weight, bool& italic) {
    // Going through editorfont() fills in the defaults, so the caller gets a complete font even
    // when the record is empty.
    QFont f = editorfont();
    family = f.family().toStdString();
    size = f.pointSize();
    weight = file_weight(f.weight());
    italic = f.italic();
}
