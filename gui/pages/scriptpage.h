// The script text of a job, as the job stack and the pages use it.
//
// A plain-text editor of one file: it loads the file when made, saves it,
// asks whether to save a modified text, and shows a script error by
// selecting it in red and putting the cursor at its position.  The stack's
// file and edit commands, the run's save before a start and the problem
// page's closing questions act on it.  It stands in the page area while the
// job's editor page is shown.
#pragma once

#include <QFrame>
#include <QPlainTextEdit>
#include <string>

class ScriptPage : public QFrame {
    Q_OBJECT
public:
    // A page for the file, child of the page area; loads the file when it exists.
    ScriptPage(QWidget* area, const std::string& file);

    // The file the text belongs to.
    const std::string& filename() const { return file_; }
    void setfilename(const std::string& file) { file_ = file; }
    // The editor widget.
    QPlainTextEdit* text() const { return text_; }
    // Whether the text has changed since it was loaded or saved.
    bool modified() const;
    void setmodified(bool m);
    // Writes the text to the file and clears the modified state; false (after
    // the error box "Cannot open %s for writing!") when the file cannot be written.
    bool savefile();
    // Writes the text to another file; the modified state stays.
    bool saveas(const std::string& file);
    // "%s has been modified.\nDo you want to save the changes?" with Yes, No
    // and Cancel when modified: false on Cancel or a failed save, else true
    // with the modified state cleared.  Nothing is asked when not modified.
    bool asksavecancel();
    // Selects from (paragraph, start) to (paragraph, end) in red with inverted
    // text and puts the cursor at (paragraph, end); both count from 0.
    void markerror(int paragraph, int start, int end);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    bool write(const std::string& file);

    std::string file_;
    QPlainTextEdit* text_;
};
