// The main window.
#include "gui/window/mainwindow.h"

#include <QCheckBox>
#include <QCloseEvent>

#include "gui/jobs/pagestack.h"

MainWindow* mainwindow = nullptr;

MainWindow::MainWindow() {
    mainwindow = this;
    pagestack = new PageStack(this);
    setCentralWidget(pagestack);
    setstretch(pagestack, 1, 1, false);
    setbuttonstate(0);
}

MainWindow::~MainWindow() {
    if (mainwindow == this) mainwindow = nullptr;
}

void MainWindow::setbuttonstate(int bits) {
    if (bits == laststate_) return;
    laststate_ = bits;
}

void MainWindow::setstretch(QWidget* w, int hstretch, int vstretch, bool hfw) {
    QSizePolicy p(QSizePolicy::Expanding, QSizePolicy::Expanding);
    p.setHorizontalStretch(hstretch);
    p.setVerticalStretch(vstretch);
    p.setHeightForWidth(hfw);
    w->setSizePolicy(p);
}

void MainWindow::aboutbutton() {}
void MainWindow::helpbutton() {}
void MainWindow::exitbutton() {}
void MainWindow::moveEvent(QMoveEvent* e) { QMainWindow::moveEvent(e); }
void MainWindow::resizeEvent(QResizeEvent* e) { QMainWindow::resizeEvent(e); }
void MainWindow::closeEvent(QCloseEvent* e) {
    e->ignore();
    exitbutton();
}
