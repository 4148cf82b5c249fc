// The script text of a job.
// The system's headers come before Qt's, whose 'slots' keyword they would meet.
#include "base/runtime/progident.h"

#include "gui/pages/scriptpage.h"
#include <QFile>
#include <QMessageBox>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextStream>

// Holds one script file in a plain-text editor that fills the page. The modified flag lives in the
// text document: loading and a successful savefile() clear it, and asksavecancel() reads it to
// decide whether to ask. Both ways of saving go through write(), which reports its own failures,
// so callers need only the returned bool.
ScriptPage::ScriptPage(QWidget* area, const std::string& file) : QFrame(area), file_(file) {
    setObjectName("ScriptPage");
    text_ = new QPlainTextEdit(this);
    text_->setObjectName("ScriptText");
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont f("Monospace");
    f.setStyleHint(QFont::TypeWriter);
    text_->setFont(f);
    text_->setTabStopDistance(4 * text_->fontMetrics().horizontalAdvance(' '));
    QFile in(QString::fromStdString(file));
    // A file that cannot be opened leaves an empty editor, without a message.
    if (in.open(QIODevice::ReadOnly | QIODevice::Text)) text_->setPlainText(QString::fromUtf8(in.readAll()));
    text_->document()->setModified(false);
    if (area) setGeometry(0, 0, area->width(), area->height());
}

bool ScriptPage::modified() const { return text_->document()->isModified(); }

void ScriptPage::setmodified(bool m) { text_->document()->setModified(m); }

bool ScriptPage::write(const std::string& file) {
    QFile out(QString::fromStdString(file));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QMessageBox::critical(window(), "Error", QString("Cannot open %1 for writing!").arg(QString::fromStdString(file)));
        return false;
    }
    QByteArray bytes = text_->toPlainText().toUtf8();
    bool ok = out.write(bytes) == bytes.size();
    out.close();
    // Closing flushes buffered bytes, so an error such as a full disk may show only now; hence the
    // test after close().
    ok = ok && out.error() == QFileDevice::NoError;
    if (!ok)
        QMessageBox::critical(window(), "Error", QString("Cannot open %1 for writing!").arg(QString::fromStdString(file)));
    return ok;
}

// The flag is cleared only after a good write, so a failed save still counts as modified.
bool ScriptPage::savefile() {
    if (!write(file_)) return false;
    setmodified(false);
    return true;
}

// The page's own file name stays, so a later savefile() writes to the old file unless
// setfilename() is called.
bool ScriptPage::saveas(const std::string& file) { return write(file); }

bool ScriptPage::asksavecancel() {
    if (!modified()) return true;
    QString text = QString("%1 has been modified.\nDo you want to save the changes?").arg(QString::fromStdString(file_));
    QMessageBox box(QMessageBox::Question, QString::fromStdString(product_identity::product_name.c_str()), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, window());
    box.setEscapeButton(QMessageBox::Cancel);
    int a = box.exec();
    // A failed save gives false, just as Cancel does, and the text stays modified.
    if (a == QMessageBox::Yes) return savefile();
    if (a == QMessageBox::No) {
        setmodified(false);
        return true;
    }
    return false;
}

void ScriptPage::markerror(int paragraph, int start, int end) {
    QTextBlock block = text_->document()->findBlockByNumber(paragraph < 0 ? 0 : paragraph);
    if (!block.isValid()) block = text_->document()->lastBlock();
    // A block's length includes its separator: "abc" has length 4, so positions run from 0 to 3
    // and a column of 7 becomes 3.
    int len = block.length() - 1;
    auto clamp = [len](int i) { return i < 0 ? 0 : i > len ? len : i; };
    QTextCursor c(block);
    c.setPosition(block.position() + clamp(start));
    c.setPosition(block.position() + clamp(end), QTextCursor::KeepAnchor);
    QTextEdit::ExtraSelection mark;
    mark.cursor = c;
    mark.format.setBackground(Qt::red);
    mark.format.setForeground(Qt::white);
    // Extra selections are only painted over the text, so the document stays unmodified; the new
    // list replaces an earlier mark.
    text_->setExtraSelections({mark});
    // A second cursor without a selection, so the ordinary selection colour does not cover the
    // red.
    QTextCursor at(block);
    at.setPosition(block.position() + clamp(end));
    text_->setTextCursor(at);
    text_->setFocus();
}

void ScriptPage::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    text_->setGeometry(0, 0, width(), height());
}
