// The frame list of a view job: the frames of its plot file by time.
//
// A small dialog with the label "Double-click\nto Select Time" over a list
// of the frames (filled by ViewThread::GUIselectlist); a double-click (or
// Enter) on an entry chooses that frame and closes the dialog.  Escape or
// closing the window chooses nothing.
#pragma once

#include <QDialog>

class QLabel;
class QListWidget;
class ViewThread;

class SelectList : public QDialog {
    Q_OBJECT
public:
    // The hidden frame list of a viewer thread, a dialog of parent.
    SelectList(ViewThread* thread, QWidget* parent);
    // The list of frames.
    QListWidget* list() const { return list_; }
    // Runs the list modally; the chosen entry (0: frame 1), or -1 when none was chosen.
    int choose();

public slots:
    // The entry of this row was chosen: prints "SelectGroup %d\n", hands the
    // row to the thread and closes the dialog.
    void selectgroup(int index);

private:
    ViewThread* thread_;
    QLabel* label_;
    QListWidget* list_;
    int chosen_ = -1;
};
