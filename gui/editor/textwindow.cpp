// The plain-text editor of a script page.
#include "gui/editor/textwindow.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QtMath>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBlock>

#include "gui/window/mainwindow.h"

// Shows a script as unwrapped black text on white, marks script errors in it and prints it. The
// constructor wires two signals: undo availability goes into a flag that can be read later, and a
// change of the contents clears the error mark. The mark has no flag of its own, as the widget's
// list of extra selections is the state that markerror fills and errormarked reads. Printing walks
// the same text blocks with measurements taken for the printer, so the screen's font metrics play
// no part in it.
TextWindow::TextWindow(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    setPalette(p);
    connect(this, &QPlainTextEdit::undoAvailable, this, &TextWindow::setundoable);
    // An edit takes the error mark away.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if ((removed || added) && errormarked()) setExtraSelections({});
    });
}

void TextWindow::setundoable(bool yes) { undoable_ = yes; }

void TextWindow::takefont(const QFont& font) {
    setFont(font);
    document()->setDefaultFont(font);
    // The stop from the exact width, so that a tab reaches as far as four spaces.
    const qreal space = QFontMetricsF(font).horizontalAdvance(QLatin1Char(' '));
    // Rounded only for callers that want whole pixels: a space of 7.4 pixels is kept as 7, while
    // the tab stop becomes 29.6 and not 28.
    spacewidth_ = qRound(space);
    setTabStopDistance(4.0 * space);
}

void TextWindow::markerror(int block, int start, int end) {
    QTextBlock b = document()->findBlockByNumber(block);
    // A block number outside the text changes nothing, so an earlier mark and the cursor stay as
    // they are.
    if (!b.isValid()) return;
    // A block's length counts its paragraph separator, so an empty line gives 0 here.
    int length = b.length() - 1;
    start = std::clamp(start, 0, length);
    // The end is held at or after the clamped start: in a line of 10 characters, start 4 and end 2
    // become 4 and 4.
    end = std::clamp(end, start, length);
    QTextCursor c(b);
    c.setPosition(b.position() + start);
    c.setPosition(b.position() + end, QTextCursor::KeepAnchor);
    QTextEdit::ExtraSelection mark;
    mark.cursor = c;
    mark.format.setBackground(QColor(255, 0, 0));
    mark.format.setForeground(Qt::white);
    setExtraSelections({mark});
    // A fresh cursor without an anchor, so that the widget's own selection doesn't cover the red
    // mark.
    QTextCursor at(b);
    at.setPosition(b.position() + end);
    setTextCursor(at);
    ensureCursorVisible();
}

bool TextWindow::errormarked() const { return !extraSelections().isEmpty(); }

void TextWindow::print() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Portrait);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    printto(printer);
}

int TextWindow::printto(QPrinter& printer) {
    printer.setPageOrientation(QPageLayout::Portrait);
    QPainter p;
    if (!p.begin(&printer)) return 0;
    QFont f = font();
    p.setFont(f);
    // Measured for the printer, whose resolution differs from the screen's; the tab stops and line
    // spacing below are in its units.
    QFontMetricsF metrics(f, &printer);
    const qreal tabs = 4.0 * metrics.horizontalAdvance(QLatin1Char(' '));
    const QRect view = p.viewport();
    const int w = view.width(), h = view.height();
    // A view of 4800 by 6600 gives a left margin of 400 and lines between 330 and 6270.
    const int x = w / 12, top = h / 20, bottom = h - h / 20;
    // Rounded up so that lines don't overlap, and at least 1 so that y moves on with each block.
    const int spacing = std::max(qCeil(metrics.lineSpacing()), 1);
    int y = top, pages = 1;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        // A line that would pass the bottom starts the next page.
        if (y + spacing > bottom && y > top) {
            // Reached only when the page already holds a line, so a line taller than the page is
            // still drawn and no blank page comes before it.
            printer.newPage();
            ++pages;
            y = top;
        }
        // Tab stops every four spaces, as on the screen.
        QTextOption option(Qt::AlignLeft | Qt::AlignTop);
        option.setTabStopDistance(tabs);
        option.setWrapMode(QTextOption::NoWrap);
        p.drawText(QRectF(x, y, w - x, spacing), b.text(), option);
        y += spacing;
    }
    p.end();
    return pages;
}

void TextWindow::contextMenuEvent(QContextMenuEvent* e) {
    if (mainwindow && mainwindow->editmenu) {
        mainwindow->editmenu->popup(e->globalPos());
        return;
    }
    QPlainTextEdit::contextMenuEvent(e);
}
