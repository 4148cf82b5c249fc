// The window's start-up and main loop.
// The runtime before Qt: its names include Qt's keyword macros (slots).
#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"
#include "program/qvanmain.h"
#include "program/tasklist.h"
#include "solve/pdethread.h"
#include "status/dialog.h"
#include "gui/app/guistart.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/dialogs/dialoghost.h"
#include "gui/editor/editpage.h"
#include "gui/jobs/pagestack.h"
#include "gui/replay/qplaylist.h"
#include "gui/status/sidepanel.h"
#include "gui/window/about.h"
#include "gui/window/mainwindow.h"

namespace {

int exit_code = 0;

// The object whose event wakes the GUI thread from its wait for events
// when a task is pushed; the event itself does nothing.
class task_trigger : public QObject {
protected:
    void customEvent(QEvent*) override {}
};

// The display the X platform would use, opened and closed again through
// the X connection library that the platform loads itself.
bool x_display_opens(const char* display, std::string* why) {
    void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        *why = "the X libraries are not installed";
        return false;
    }
    using connect_fn = void* (*)(const char*, int*);
    using error_fn = int (*)(void*);
    using disconnect_fn = void (*)(void*);
    auto connect = reinterpret_cast<connect_fn>(::dlsym(lib, "xcb_connect"));
    auto has_error = reinterpret_cast<error_fn>(::dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<disconnect_fn>(::dlsym(lib, "xcb_disconnect"));
    bool ok = false;
    if (connect && has_error && disconnect) {
        int screen = 0;
        void* c = connect(display, &screen);
        ok = c && has_error(c) == 0;
        if (c) disconnect(c);
    }
    ::dlclose(lib);
    if (!ok) *why = std::string("cannot open the display '") + display + "'";
    return ok;
}

// Whether Qt's X platform loads: its plugin and the libraries it needs
// (a platform that fails to load would end the process at start-up).
bool x_platform_loads(std::string* why) {
    const std::string plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/libqxcb.so";
    void* lib = ::dlopen(plugin.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!lib) {
        const char* e = ::dlerror();
        *why = "Qt's X platform cannot be loaded: " + std::string(e ? e : plugin.c_str());
        return false;
    }
    ::dlclose(lib);
    return true;
}

// The first job: the About box as a splash without a file, else the file
// as a view job, a drawing converted by the open command (-D), or a run job
// (started at once with a run switch).  Returns
// false when the named file does not exist.
bool first_job(const std::string& name) {
    if (!switches.file_named && !switches.auto_run && !switches.view_file) {
        about->settexts();
        about->centre();
        about->show();
        about->raise();
        return true;
    }
    about->hide();
    if (!name.empty() && platform::file_exists(name.c_str())) {
        if (switches.view_file) {
            pagestack->GUIcreatejob(name, VIEWJOB, nullptr, false);
        } else if (switches.dxf_import) {
            // A drawing is opened as the open command opens it: converted into a script, not run as one.
            // Named on the command line, it is converted without the merge question.
            if (pagestack->opensfile(name, false) && switches.auto_run) pagestack->runbutton();
        } else {
            pagestack->GUIcreatejob(name, RUNJOB, nullptr, false);
            if (switches.auto_run) pagestack->runbutton();
        }
        return true;
    }
    std::string text = "File '" + name + "' Does not exist!";
    std::printf("ERROR: %s\n", text.c_str());
    std::fflush(stdout);
    Dialog::errormsg("Error", text.c_str());
    return false;
}

// The main loop: the window's events (waiting when there are none) and the
// task list, until app_running is cleared; every hundredth pass runs the
// task list twice.
int main_loop() {
    int pass = 0;
    try {
        while (app_running) {
            if (++pass > 99) {
                task_list().task_loop();
                pass = 0;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            task_list().task_loop();
        }
    } catch (...) {
        return main_loop_failed();
    }
    return 0;
}

// The fonts the window uses now, into the preferences' font chapters.
void take_current_fonts(config& into) {
    SidePanel::plotfont(into.statusfont_family, into.statusfont_size, into.statusfont_weight, into.statusfont_italic);
    bool italic = false;
    EditPage::editfont(into.editfont_family, into.editfont_size, into.editfont_weight, italic);
    into.editfont_italic = italic ? 1 : 0;
}

}  // namespace

bool window_display_available(std::string* why) {
    std::string reason;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0) return true;  // the user's choice of platform
    const char* display = std::getenv("DISPLAY");
    bool ok;
    if (!display || !*display) {
        reason = "no display: DISPLAY is not set";
        ok = false;
    } else {
        ok = x_display_opens(display, &reason) && x_platform_loads(&reason);
    }
    if (!ok && why) *why = reason;
    return ok;
}

void note_job_exit(int code) { exit_code = std::max(exit_code, code); }

int run_window(const std::string& name, const std::string& pending) {
    QV_TRACE("GUIstart");
    exit_code = 0;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt wants a private runtime folder; without one it warns on every start.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string dir = "/tmp/runtime-" + std::to_string(long(::getuid()));
        ::mkdir(dir.c_str(), 0700);
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
    }
    static int argc = 1;
    static char program[] = "quorvan";
    static char* argv[] = {program, nullptr};
    // The application lives to the end of the process: the painting layer's
    // font cache is released only then.  (A test program has made its own.)
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) app = new QApplication(argc, argv);
    // Qt takes the user's locale; numbers in files and logs stay in the C form.
    std::setlocale(LC_NUMERIC, "C");
    qtreplay::install();
    // The status font the preferences name; from now on every write of the
    // preferences keeps the fonts in use (the editor takes its font from them itself).
    if (preferences.statusfont_size >= 1)
        SidePanel::setstatusfont(preferences.statusfont_family, preferences.statusfont_size,
                                 preferences.statusfont_weight, preferences.statusfont_italic != 0);
    config::current_fonts = take_current_fonts;
    // The translation catalogues (a missing one translates nothing).
    auto* qt_catalogue = new QTranslator(app);
    if (qt_catalogue->load("qt_" + QLocale::system().name(), ".")) QCoreApplication::installTranslator(qt_catalogue);
    auto* own_catalogue = new QTranslator(app);
    if (own_catalogue->load("myapp_" + QLocale::system().name(), "."))
        QCoreApplication::installTranslator(own_catalogue);

    auto* trigger = new task_trigger;
    task_list().set_wake([trigger] { QCoreApplication::postEvent(trigger, new QEvent(QEvent::Type(1001))); });
    task_list().set_events([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 3000); });
    window_dialogs::start();

    auto* window = new MainWindow;
    if (switches.minimised) window->showMinimized();
    else window->show();

    // A stop signal (Ctrl+C in the terminal) asks the window to close, as its close button does.
    // The jobs close only after the boxes open in front of the window (a run's or the
    // viewer's question, whose thread waits on it): those are answered as closed first.
    QTimer signals_watch;
    QObject::connect(&signals_watch, &QTimer::timeout, [window] {
        static bool forwarded = false;
        if (!forwarded && stop_signal_count() > 0) {
            forwarded = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QDialog*>(w); box && box->isVisible()) box->reject();
            window->exitbutton();
        }
    });
    signals_watch.start(500);

    app_running = true;
    if (!pending.empty()) Dialog::warningmsg("Error", pending.c_str());
    int code = 0;
    bool found = first_job(name);
    if (!found && switches.minimised) {
        code = 99;
    } else {
        code = main_loop();
        if (code == 0) code = found ? exit_code : 99;
    }

    // The window goes while the application still exists; boxes still open are answered.
    signals_watch.stop();
    window_dialogs::stop();
    task_list().set_events(nullptr);
    task_list().set_wake(nullptr);
    delete window;
    delete trigger;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
