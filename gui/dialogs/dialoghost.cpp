// The window's message boxes and questions.
// The runtime before Qt: its names include Qt's keyword macros (slots).
#include "base/runtime/mutex.h"
#include "program/tasklist.h"
#include "gui/dialogs/dialoghost.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <vector>

#include "gui/window/handover.h"
#include "gui/window/mainwindow.h"

namespace {

// One request being served: the caller's request and, for a request of
// another thread, the semaphore it sleeps on.
struct serving {
    dialog_kind kind;
    DialogRequest* request;
    Semaphore* done;         // null for a request of the GUI thread
    bool answered = false;
    QPointer<QDialog> box;   // the box showing it, once shown
};

// The event that carries a request of another thread to the GUI thread.
// An event that is dropped undelivered (its receiver gone) still answers.
class request_event : public handed_event {
public:
    explicit request_event(serving* s) : handed_event(QEvent::Type(int(s->kind))), s_(s) {}
    ~request_event() override;
    // Hands the request over to the box that will answer it.
    serving* take() {
        serving* s = s_;
        s_ = nullptr;
        return s;
    }

private:
    serving* s_;
};

// The receiver of the request events (lives on the GUI thread).
class receiver : public QObject {
protected:
    void customEvent(QEvent* e) override;
};

// The modeless choice of one to three buttons.
class choice_dialog : public QDialog {
public:
    choice_dialog(serving* s, QWidget* parent);
    // Escape and the window's close button come here.
    void reject() override;
    // The request once it has been answered: none.
    void forget() { s_ = nullptr; }

private:
    void finish(int value);
    serving* s_;
};

std::mutex host_m;                  // guards the_receiver and open_list
receiver* the_receiver = nullptr;   // null while the window's host is not up
std::vector<serving*> open_list;    // requests whose boxes are open
dialog_host* previous = nullptr;

void answer(serving* s, int value);

class window_host : public dialog_host {
public:
    void serve(dialog_kind kind, DialogRequest& r) override;
    void dismiss(const DialogRequest* r) override;
} host;

// The answer stored, the box closed and the caller released; a request is
// answered once, whatever closes it afterwards.
void answer(serving* s, int value) {
    if (s->answered) return;
    s->answered = true;
    s->request->answer = value;
    {
        std::lock_guard<std::mutex> lock(host_m);
        open_list.erase(std::remove(open_list.begin(), open_list.end(), s), open_list.end());
    }
    QDialog* box = s->box;
    s->box = nullptr;
    if (box) {
        // Nothing the box does from now on reaches the request.
        QObject::disconnect(box, &QDialog::finished, nullptr, nullptr);
        if (auto* c = dynamic_cast<choice_dialog*>(box)) c->forget();
    }
    Semaphore* done = s->done;
    if (done) delete s;  // a GUI-thread request's record lives on its caller's stack
    if (box) {
        box->hide();
        box->deleteLater();
    }
    if (done) done->release();
}

request_event::~request_event() {
    handed_event::received();
    if (s_) answer(s_, window_dialogs::dismissed_answer(s_->kind, *s_->request));
}

QString text_of(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

// Opens the box of a request (GUI thread); the box answers when it is done.
void open_box(serving* s) {
    DialogRequest& r = *s->request;
    if (s->kind == dialog_kind::choice) {
        auto* d = new choice_dialog(s, mainwindow);
        s->box = d;
        {
            std::lock_guard<std::mutex> lock(host_m);
            open_list.push_back(s);
        }
        d->show();
        return;
    }
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (s->kind == dialog_kind::question) icon = QMessageBox::Warning, buttons = QMessageBox::Yes | QMessageBox::No;
    else if (s->kind == dialog_kind::warning) icon = QMessageBox::Warning;
    else if (s->kind == dialog_kind::error) icon = QMessageBox::Critical;
    auto* box = new QMessageBox(icon, text_of(r.caption), text_of(r.text), buttons);
    box->setObjectName("messagebox");
    if (s->kind == dialog_kind::question) {
        box->setDefaultButton(QMessageBox::Yes);
        box->setEscapeButton(QMessageBox::No);
    } else {
        box->setEscapeButton(QMessageBox::Ok);
    }
    box->setWindowModality(Qt::ApplicationModal);
    s->box = box;
    {
        std::lock_guard<std::mutex> lock(host_m);
        open_list.push_back(s);
    }
    QObject::connect(box, &QDialog::finished, box, [s, box](int) {
        // Escape and the close button press the escape button (No); a box closed by other means says No too.
        answer(s, box->clickedButton() == box->button(QMessageBox::Yes) ? 1 : 0);
    });
    box->show();
}

void receiver::customEvent(QEvent* e) {
    handed_event::received();
    int type = int(e->type());
    if (type < 1001 || type > 1010) return;
    serving* s = static_cast<request_event*>(e)->take();
    if (s) open_box(s);
}

choice_dialog::choice_dialog(serving* s, QWidget* parent) : QDialog(parent), s_(s) {
    setObjectName("asyncdlg");
    setModal(false);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    DialogRequest& r = *s->request;
    if (r.caption) setWindowTitle(text_of(r.caption));
    auto* label = new QLabel(text_of(r.text), this);
    label->setAlignment(Qt::AlignCenter);
    label->adjustSize();
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(5, 5, 5, 5);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(10, 10, 10, 10);
    top->addWidget(label);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(10);
    box->addLayout(top);
    box->addLayout(row);
    struct button { const char* name; const char* text; int value; };
    const button buttons[] = {{"Yesbutton", r.first, 1}, {"Nobutton", r.second, 0}, {"CancelButton", r.third, -1}};
    for (const button& b : buttons) {
        if (!b.text && b.value != 1) continue;
        auto* p = new QPushButton(text_of(b.text), this);
        p->setObjectName(b.name);
        p->setMinimumSize(100, 30);
        p->setAutoDefault(false);
        int value = b.value;
        connect(p, &QPushButton::clicked, this, [this, value] { finish(value); });
        row->addWidget(p);
    }
    adjustSize();
    // Beside the main window's right edge, never left of x = 50.
    QScreen* screen = QGuiApplication::primaryScreen();
    int desk = screen ? screen->geometry().width() : 1024;
    int right = parent ? std::min(desk, parent->x() + parent->width()) : desk;
    move(std::max(50, right - width() - 50), 200);
}

void choice_dialog::finish(int value) {
    if (s_) answer(s_, value);
}

void choice_dialog::reject() {
    if (s_) finish(window_dialogs::dismissed_answer(dialog_kind::choice, *s_->request));
}

void window_host::serve(dialog_kind kind, DialogRequest& r) {
    if (is_gui_thread()) {
        serving s{kind, &r, nullptr, false, {}};
        bool up;
        {
            std::lock_guard<std::mutex> lock(host_m);
            up = the_receiver != nullptr;
        }
        if (!up) {
            previous->serve(kind, r);
            return;
        }
        open_box(&s);
        // The window's events and the GUI tasks of other threads go on while the box waits.
        while (!s.answered) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            task_list().task_loop();
        }
        return;
    }
    Semaphore done(1);
    {
        std::lock_guard<std::mutex> lock(host_m);
        if (!the_receiver) {
            previous->serve(kind, r);
            return;
        }
        auto* s = new serving{kind, &r, &done, false, {}};
        handed_event::post(the_receiver, new request_event(s));
    }
    done.acquire();
}

void window_host::dismiss(const DialogRequest* r) {
    if (!is_gui_thread()) return;
    serving* open = nullptr;
    {
        std::lock_guard<std::mutex> lock(host_m);
        for (serving* s : open_list)
            if (s->request == r && s->kind == dialog_kind::choice) open = s;
    }
    // Only the GUI thread answers, so the request is still open here.
    if (open) answer(open, 0);
}

}  // namespace

namespace window_dialogs {

void start() {
    std::lock_guard<std::mutex> lock(host_m);
    if (the_receiver) return;
    the_receiver = new receiver;
    previous = set_dialog_host(&host);
}

void stop() {
    receiver* r;
    {
        // New requests go to the host registered before.
        std::lock_guard<std::mutex> lock(host_m);
        if (!the_receiver) return;
        r = the_receiver;
        the_receiver = nullptr;
        set_dialog_host(previous == &host ? nullptr : previous);
    }
    // Requests still queued are answered as dismissed when their events go.
    QCoreApplication::removePostedEvents(r);
    for (;;) {
        serving* s;
        {
            std::lock_guard<std::mutex> lock(host_m);
            if (open_list.empty()) break;
            s = open_list.back();
        }
        answer(s, dismissed_answer(s->kind, *s->request));
    }
    delete r;
    // The answered boxes go now, while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool running() {
    std::lock_guard<std::mutex> lock(host_m);
    return the_receiver != nullptr;
}

int dismissed_answer(dialog_kind kind, const DialogRequest& r) {
    if (kind == dialog_kind::question) return 0;
    if (kind != dialog_kind::choice) return r.default_answer;
    return r.third ? -1 : r.second ? 0 : 1;
}

int open_boxes() {
    std::lock_guard<std::mutex> lock(host_m);
    return int(open_list.size());
}

}  // namespace window_dialogs
