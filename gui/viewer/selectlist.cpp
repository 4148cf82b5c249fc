// The frame list dialog of a view job.
#include "gui/viewer/selectlist.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>

#include "gui/viewer/viewthread.h"

// Shows a modal list of frames and reports the row picked. choose() runs the dialog; activating an
// entry calls selectgroup(), which stores the row, passes it to the thread and ends the modal
// loop.
SelectList::SelectList(ViewThread* thread, QWidget* parent) : QDialog(parent), thread_(thread) {
    setWindowTitle("Select Frame");
    label_ = new QLabel("Double-click\nto Select Time", this);
    list_ = new QListWidget(this);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    box->addWidget(label_);
    box->addWidget(list_, 1);
    // 200 wide and up to 1000 high, inside the screen.
    int height = 1000;
    if (QScreen* s = QGuiApplication::primaryScreen()) height = std::min(height, s->availableGeometry().height() - 150);
    // A screen with 900 available gives a height of 750; one with 300 gives 150, raised to 200.
    setGeometry(100, 100, 200, std::max(height, 200));
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { selectgroup(list_->row(item)); });
    hide();
}

int SelectList::choose() {
    // Cleared first, so that a cancelled dialog does not return the previous choice.
    chosen_ = -1;
    if (list_->count() > 0) list_->setCurrentRow(0);
    exec();
    return chosen_;
}

void SelectList::selectgroup(int index) {
    std::printf("SelectGroup %d\n", index);
    std::fflush(stdout);
    if (index < 0 || index >= list_->count()) return;
    chosen_ = index;
    // Set before accept(), so the thread holds the row by the time choose() returns.
    if (thread_) thread_->set_selected(index);
    accept();
}
