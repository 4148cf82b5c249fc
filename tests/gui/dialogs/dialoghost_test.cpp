// The window's message boxes: a question or a choice raised on a worker
// thread is shown in the window and its answer reaches the worker; Escape
// answers too; a box still open when the window goes is answered, so no
// thread waits for ever; the no-dialog mode shows nothing.
#include <gtest/gtest.h>

// The runtime before Qt: its names include Qt's keyword macros (slots).
#include "base/runtime/rtexception.h"
#include "program/tasklist.h"
#include "gui/dialogs/dialoghost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "gui/xdisplay.h"
#include "base/time_limit.h"

namespace {

// The box of a request, once it is shown: the active modal box, or the
// modeless choice.
QWidget* shown_box() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == "asyncdlg") return w;
    return nullptr;
}

// Does `act` to the box as soon as it is shown (polled every 20 ms).
void when_shown(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* box = shown_box()) {
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start(20);
}

void click(QWidget* box, const char* name_or_text) {
    for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
        if (b->objectName() == name_or_text || b->text().remove('&') == name_or_text) {
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    ADD_FAILURE() << "no button " << name_or_text;
}

// Runs `ask` on a worker thread while the GUI thread serves the window; the worker's result.
int on_worker(std::function<int()> ask) {
    std::atomic<int> result{-100};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = ask();
        done = true;
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(time_limit::seconds(3000)));
    while (!done && std::chrono::steady_clock::now() < end) QTest::qWait(10);
    const bool in_time = done;
    if (!in_time) {
        // Let the worker go before failing: the window's end answers what is open.
        window_dialogs::stop();
        window_dialogs::start();
    }
    worker.join();
    EXPECT_TRUE(in_time) << "the worker was still waiting for its answer";
    return in_time ? result.load() : -100;
}

struct window_host : ::testing::Test {
    void SetUp() override {
        QV_NEED_WINDOW();
        window_dialogs::start();
    }
    void TearDown() override { window_dialogs::stop(); }
};

TEST_F(window_host, AWorkersQuestionIsAnsweredInTheWindow) {
    struct Case { const char* how; std::function<void(QWidget*)> act; int answer; };
    const Case cases[] = {
        {"Yes", [](QWidget* b) { click(b, "Yes"); }, 1},
        {"No", [](QWidget* b) { click(b, "No"); }, 0},
        {"Escape", [](QWidget* b) { QTest::keyClick(b, Qt::Key_Escape); }, 0},
        {"closed", [](QWidget* b) { b->close(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QString seen;
        when_shown([&](QWidget* box) {
            if (auto* m = qobject_cast<QMessageBox*>(box)) seen = m->windowTitle() + "|" + m->text();
            c.act(box);
        });
        EXPECT_EQ(on_worker([] { return Dialog::questionmsg("Stop", "Stop the run?") ? 1 : 0; }), c.answer);
        EXPECT_EQ(seen, "Stop|Stop the run?");
        EXPECT_EQ(window_dialogs::open_boxes(), 0);
    }
}

TEST_F(window_host, AWorkersChoiceGetsTheButtonsAnswer) {
    struct Case { const char* how; const char* third; std::function<void(QWidget*)> act; int answer; };
    const Case cases[] = {
        {"first", "Later", [](QWidget* b) { click(b, "Yesbutton"); }, 1},
        {"second", "Later", [](QWidget* b) { click(b, "Nobutton"); }, 0},
        {"third", "Later", [](QWidget* b) { click(b, "CancelButton"); }, -1},
        // Escape and closing answer as the last button does.
        {"Escape with three buttons", "Later", [](QWidget* b) { QTest::keyClick(b, Qt::Key_Escape); }, -1},
        {"Escape with two buttons", nullptr, [](QWidget* b) { QTest::keyClick(b, Qt::Key_Escape); }, 0},
        {"closed with two buttons", nullptr, [](QWidget* b) { b->close(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int buttons = 0;
        bool modeless = false;
        when_shown([&](QWidget* box) {
            buttons = int(box->findChildren<QPushButton*>().size());
            modeless = !box->isModal();
            c.act(box);
        });
        const char* third = c.third;
        std::atomic<DialogRequest*> pending{nullptr};
        int answer = on_worker([&] { return Dialog::askchoice(&pending, "Batch", "Go on?", "Yes", "No", third); });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(buttons, third ? 3 : 2);
        EXPECT_TRUE(modeless);
        EXPECT_EQ(pending, nullptr);
    }
}

TEST_F(window_host, APendingChoiceIsDismissedFromTheWindow) {
    // The thread's open question, answered from outside as its second button would.
    std::atomic<DialogRequest*> pending{nullptr};
    Dialog::dismiss_pending(pending);  // nothing open: nothing happens
    bool was_open = false;
    when_shown([&](QWidget*) {
        was_open = pending.load() != nullptr;
        Dialog::dismiss_pending(pending);
    });
    EXPECT_EQ(on_worker([&] { return Dialog::askchoice(&pending, "Batch", "Go on?", "Yes", "No", "Later"); }), 0);
    EXPECT_TRUE(was_open);
    EXPECT_EQ(pending.load(), nullptr);
    EXPECT_EQ(window_dialogs::open_boxes(), 0);
    Dialog::dismiss_pending(pending);
}

TEST_F(window_host, EditOrContinueClosedEndsTheRun) {
    // Escape on "Continue or Edit" is Edit: the run ends with its code-255 exception.
    when_shown([](QWidget* b) { QTest::keyClick(b, Qt::Key_Escape); });
    int code = on_worker([] {
        try {
            Dialog::editcontinue("Mesh", "A cell is inverted");
            return 0;
        } catch (const rt_exception& e) {
            return e.code;
        }
    });
    EXPECT_EQ(code, 255);
    when_shown([](QWidget* b) { click(b, "Continue"); });
    EXPECT_EQ(on_worker([] { return Dialog::editcontinue("Mesh", "A cell is inverted"); }), 1);
}

TEST_F(window_host, AMessageOfTheGuiThreadIsShownAtOnce) {
    QString seen;
    when_shown([&](QWidget* box) {
        if (auto* m = qobject_cast<QMessageBox*>(box)) seen = m->text();
        click(box, "OK");
    });
    Dialog::warningmsg("Help", "Read the manual");
    EXPECT_EQ(seen, "Read the manual");
    // A question of the GUI thread keeps the GUI tasks of other threads running while it waits.
    std::atomic<bool> task_ran{false};
    task_list().set_handler(TASK_SYNC, [&](TaskEntry&) { task_ran = true; });
    std::thread poster([] { task_list().run_and_wait(TASK_SYNC, nullptr); });
    when_shown([&](QWidget* box) {
        QTimer::singleShot(300, box, [box] { click(box, "Yes"); });
    });
    EXPECT_TRUE(Dialog::questionmsg("Save", "Save the script?"));
    poster.join();
    EXPECT_TRUE(task_ran.load());
    task_list().set_handler(TASK_SYNC, [](TaskEntry&) {});
}

TEST_F(window_host, ABoxOpenWhenTheWindowGoesIsAnswered) {
    // Nobody answers: the window's end answers the open box (No) and the queued choice (its last button).
    std::atomic<int> question{-100}, choice{-100};
    std::thread a([&] { question = Dialog::questionmsg("Stop", "Stop?") ? 1 : 0; });
    std::thread b([&] { choice = Dialog::askchoice(nullptr, "Batch", "Go on?", "Yes", "No", nullptr); });
    for (int k = 0; k < 100 && window_dialogs::open_boxes() < 2; ++k) QTest::qWait(10);
    EXPECT_EQ(window_dialogs::open_boxes(), 2);
    window_dialogs::stop();
    a.join();
    b.join();
    EXPECT_EQ(question.load(), 0);
    EXPECT_EQ(choice.load(), 0);
    EXPECT_FALSE(shown_box());
    window_dialogs::start();
}

TEST_F(window_host, TheNoDialogModeShowsNothing) {
    no_dialogs.store(true);
    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { shown = shown || shown_box(); });
    watch.start(5);
    int answer = on_worker([] {
        Dialog::warningmsg("Note", "written only");
        Dialog::errormsg("Error", "written only");
        return Dialog::askchoice(nullptr, "Batch", "Go on?", "Yes", "No", "Later");
    });
    QTest::qWait(50);
    no_dialogs.store(false);
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(shown);
}

}  // namespace
