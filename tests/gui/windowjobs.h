// What the job and page tests share: the main window with its job stack on
// the virtual display, a task pump that runs the GUI task list whenever a
// solver thread posts (the program's main loop does this), a scratch
// folder, and waits that keep the window's events and tasks going.
#pragma once

// The system's headers come before Qt's, whose 'slots' keyword they would meet.
#include "program/drawtasks.h"
#include "program/tasklist.h"
#include "solve/pdethread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/jobs/pagestack.h"
#include "gui/pages/pdepage.h"
#include "gui/editor/editpage.h"
#include "gui/editor/textwindow.h"
#include "gui/pages/viewpage.h"
#include "gui/replay/qplaylist.h"
#include "gui/window/mainwindow.h"
#include "gui/xdisplay.h"
#include "base/time_limit.h"

namespace qvtest {

// Runs the task list when a task is posted, and every 20 ms besides.
class task_pump : public QObject {
public:
    static constexpr QEvent::Type wake = QEvent::Type(QEvent::User + 417);
    static void install() {
        static task_pump* pump = new task_pump;
        task_list().set_wake([] { QCoreApplication::postEvent(pump, new QEvent(wake)); });
    }

protected:
    task_pump() {
        connect(&timer_, &QTimer::timeout, [] { task_list().task_loop(); });
        timer_.start(20);
    }
    // The wake event, made by the pushing thread: handed over by Qt's event
    // queue, whose locking the thread sanitizer cannot see, so it is not read
    // here (QObject::event hands it to customEvent).
    void customEvent(QEvent*) override { task_list().task_loop(); }

private:
    QTimer timer_;
};

// A scratch folder, removed at the end.
class scratch {
public:
    scratch() {
        static int serial = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("qv_window_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(dir_);
    }
    ~scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// Keeps the window going until done() holds or the seconds (of a release
// build, stretched to this build's speed) have passed.
inline bool wait_for(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(time_limit::seconds(seconds) * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QTest::qWait(10);
    }
    return true;
}

// Runs act on the window's loop every 50 ms, from `ms` on, until it returns
// true (what it waits for, a menu popped up or a box opened, was there and
// was acted on), for at most the seconds given (of a release build,
// stretched to this build's speed).  A loaded machine may take longer than
// any fixed delay to show a menu, and a menu's exec() left open would hang
// the test.
inline void when_ready(int ms, std::function<bool()> act, double seconds = 30) {
    auto* t = new QTimer(qApp);
    t->setInterval(50);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms) +
                     std::chrono::milliseconds(int(time_limit::seconds(seconds) * 1000));
    QObject::connect(t, &QTimer::timeout, [t, end, act = std::move(act)] {
        if (act() || std::chrono::steady_clock::now() > end) {
            t->stop();
            t->deleteLater();
        }
    });
    QTimer::singleShot(ms, t, [t] { t->start(); });
}

// The texts of a modal box's labels.
inline QString box_text(QWidget* w) {
    QString all;
    for (QLabel* l : w->findChildren<QLabel*>()) all += l->text() + "\n";
    return all;
}

// Answers the next modal box (whenever it opens) with a click on the button
// whose text holds `button`, or with the key when no button matches; the
// box's text is kept in `seen` when given.
inline void answer_modal(const QString& button, int key = Qt::Key_Escape, int delay_ms = 50, QString* seen = nullptr) {
    QTimer::singleShot(delay_ms, [button, key, seen] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) {
            answer_modal(button, key, 50, seen);
            return;
        }
        if (seen) *seen += box_text(w);
        if (!button.isEmpty())
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->text().remove('&').contains(button)) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
        QTest::keyClick(w, Qt::Key(key));
    });
}

// The text of the modal box now open ("" none).
inline QString modal_text() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return QString();
    QString all;
    for (QLabel* l : w->findChildren<QLabel*>()) all += l->text() + "\n";
    return all;
}

// The main window on the display, with the task pump (one per test).
struct window {
    MainWindow* main = nullptr;
    window() {
        task_pump::install();
        // Pictures are swapped, written and exported on the GUI thread, as the program's are.
        install_drawing_tasks();
        // The bitmap exports paint through the window's application, as the program's do.
        qtreplay::install();
        main = new MainWindow;
        main->resize(1000, 700);
        main->show();
        if (!QTest::qWaitForWindowExposed(main)) ADD_FAILURE() << "the main window was not exposed";
    }
    ~window() {
        // Every job ends before the window goes.
        if (pagestack) {
            std::vector<int> ids;
            for (PageJob* j = pagestack->firstjob(); j; j = j->next) ids.push_back(j->tabid);
            for (int id : ids) {
                PageJob* j = pagestack->findjob(id);
                if (!j) continue;
                if (j->problempage) j->problempage->requestclose();
                else if (j->viewpage) j->viewpage->requestclose();
                else pagestack->GUIclosejob(j);
            }
            wait_for([] { return pagestack->countjobs() == 0; }, 60);
        }
        delete main;
        remove_drawing_tasks();
    }
    PageStack* stack() const { return pagestack; }
    // Presses a key with modifiers in the window, as a user does (its shortcuts answer).
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) const {
        main->activateWindow();
        QApplication::setActiveWindow(main);
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : main;
        QTest::keyClick(target, key, mods);
    }
};

}  // namespace qvtest
