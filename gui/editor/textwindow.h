// The plain-text editor of a script page.
//
// TextWindow is the editor widget of an EditPage: no word wrapping, tab
// stops every four spaces of the editor font, the undo availability kept
// for the Edit menu, the Edit menu of the main window as its context menu,
// the mark of a script error (a red selection), and printing of the text
// in portrait.
#pragma once

#include <QPlainTextEdit>

class QPrinter;

class TextWindow : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextWindow(QWidget* parent);

    // Whether the text has something to undo, as last signalled.
    bool undoable() const { return undoable_; }
    // Width in pixels of a space in the editor's font.
    int spacewidth() const { return spacewidth_; }
    // Takes a font and sets the tab stops to four of its spaces.
    void takefont(const QFont& font);

    // Marks a range of one line as a script error (red, inverted text) and
    // puts the cursor at its end; the mark goes with the next edit.
    void markerror(int block, int start, int end);
    // Whether a script error is marked.
    bool errormarked() const;

    // Asks for a printer (portrait) and prints the text; nothing when cancelled.
    void print();
    // Prints the text on a printer set up by the caller; the number of pages
    // printed, 0 when the printer cannot be painted on.
    int printto(QPrinter& printer);

public slots:
    // The editor's undo availability changed.
    void setundoable(bool yes);

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    bool undoable_ = false;
    int spacewidth_ = 0;
};
