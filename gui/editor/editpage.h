// The script editor page of a run or edit job.
//
// An EditPage shows one script file as editable, coloured text (a
// TextWindow with a ColorSyntax) with the cursor's line and column below
// it, counted as the reader counts them (so a script error's position reads
// the same in the message and on the page).  The page loads the file when
// it is made (after expanding its tabs when the command line asked for
// that), saves it byte for byte as it was loaded apart from the edits (see
// scriptfile.h), asks whether to save a modified text, marks a script
// error at its line and column, and carries out the Edit menu's commands
// and the print command for the job stack.  The editor font is one setting
// of the whole program, kept in the preference record.  GUI thread only.
#pragma once

#include <QFrame>
#include <QString>
#include <string>

#include "gui/editor/scriptfile.h"
#include "gui/editor/textwindow.h"

class QLabel;
class QPrinter;
class ColorSyntax;

class EditPage : public QFrame {
    Q_OBJECT
public:
    // Makes the page inside the job stack's page area (its contents
    // rectangle; the stack keeps it sized) for a file and the job's tab
    // identifier, and loads the file: "(Empty)" and a warning box "Open
    // failed" when it cannot be read.
    EditPage(QWidget* area, const std::string& file, int tabid = -1);
    ~EditPage() override;

    // The script's path (absolute after a successful load).
    const std::string& filename() const { return filename_; }
    // Whether a name (relative, absolute, or through a link) names the page's
    // file: how the job stack finds the page of a file the reader names.
    bool holds(const std::string& file) const;
    // Names another file for the next savefile (the edit job's Save As).
    void setfilename(const std::string& name) { filename_ = name; }
    // The identifier of the job's tab.
    int tabid() const { return tabid_; }
    // The editor widget (text() for callers that need only a plain-text editor).
    TextWindow* editor() const { return editor_; }
    QPlainTextEdit* text() const;
    // Whether the file was read when the page was made.
    bool loaded() const { return loaded_; }

    // ---- the file ----
    // Writes the text to the file; clears the modified state.  On failure
    // shows "Cannot open %s for writing!" (or why the write failed) in an
    // error box and returns false; the text stays modified.
    bool savefile();
    // Writes the text to another file, in this file's encoding and line end;
    // the modified state and the page's file name stay.  False (and the box) on failure.
    bool saveas(const std::string& name);
    // Whether the text was changed since it was loaded or saved.
    bool ismodified() const;
    bool modified() const { return ismodified(); }
    // Sets or clears the modified state.
    void setmodified(bool modified);
    // When modified, asks whether to save (Yes, No); saves on Yes.  The
    // modified state is cleared in either case; false when a save failed.
    bool asksave();
    // The same question with Cancel: false when cancelled or the save
    // failed, else true (the modified state then cleared).
    bool asksavecancel();
    // Why the last save failed (empty after a success).
    const std::string& lasterror() const { return lasterror_; }
    // Rewrites a script file with its tabs expanded to width (scriptio::expand_tabs),
    // through a copy beside it renamed over it.  False (the file unchanged,
    // the reason in error) when it cannot be read or the copy not written.
    static bool expandtabs(const std::string& filename, int width, std::string* error = nullptr);

    // ---- positions ----
    // Marks a script error at a line and column as the reader counts them
    // (1-based, columns in bytes, a tab one column): selects the word that
    // ends there in red and puts the cursor after it.  Column 1 marks the end
    // of the line before (the reader had moved on to the next line); line 1,
    // column 1 marks the whole first line.
    void markerror(int line, int column);
    // markerror, then a warning box "Error" with the message (none when it is empty).
    void showerror(int line, int column, const std::string& message);
    // The cursor's line and column as the reader counts them (1-based).
    int cursorline() const;
    int cursorcolumn() const;
    // Puts the cursor at a line and column as the reader counts them.
    void setcursor(int line, int column);

    // ---- the Edit menu ----
    // Whether there is something to undo, and whether text is selected.
    bool canundo() const;
    bool hasselection() const;
    void undo();
    void cut();
    void copy();
    void paste();
    // Deletes the selection, or the character after the cursor.
    void deleteselection();
    // Searches forward from the cursor, ignoring letter case; selects the
    // text found (the cursor after it) and returns true, or false with the cursor unchanged.
    bool find(const QString& text);
    // Asks for a printer and prints the script in portrait.
    void print();
    // Prints on a printer set up by the caller; the pages printed.
    int printto(QPrinter& printer);

    // ---- the editor font (the whole program's) ----
    // The editor font: the preference record's, else Helvetica 10 demi-bold.
    static QFont editorfont();
    // Makes a font the editor font: every editor page takes it and the
    // preference record keeps it (the caller writes the preference file).
    static void seteditorfont(const QFont& font);
    // The editor font as the preference file keeps it (weight on the 0..99 scale).
    static void editfont(std::string& family, int& size, int& weight, bool& italic);

private:
    // Reads the file into the editor; false when it cannot be read.
    bool load();
    // The editor's text, line ends as line feeds.
    QString currenttext() const;
    // Writes the text to a file; the reason of a failure in lasterror_.
    bool write(const std::string& name);
    // Marks the token of a line that ends at a character index as a script error.
    void marktoken(int block, int end);
    // Shows why the last write failed (an error box unless dialogs are off).
    void reportwrite();
    // Shows the cursor's position in the position line.
    void showposition();

    std::string filename_;
    int tabid_ = -1;
    bool loaded_ = false;
    scriptfile file_;
    TextWindow* editor_ = nullptr;
    ColorSyntax* highlighter_ = nullptr;
    QLabel* position_ = nullptr;
    std::string lasterror_;
};
