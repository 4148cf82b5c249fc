// The program's start-up, main loop and exit sequence.
#include "program/qvanmain.h"

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>
#include <strings.h>

#include "base/runtime/platform.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/drawing.h"
#include "drawing/drawlist.h"
#include "drawing/plotwindow.h"
#include "fem/startup.h"
#include "program/ccontrol.h"
#include "program/drawtasks.h"
#include "program/tasklist.h"
#include "solve/pdethread.h"
#include "status/dialog.h"

run_switches switches;
config preferences;
bool app_running = false;
window_entry window_start;

namespace {

// The headless host of the program's jobs: closing a job and ending the
// program go through the task list, as the window's host will.
class task_host : public headless_run_host {
public:
    void sync(PDEThread*) override { task_list().run_and_wait(TASK_SYNC, nullptr); }
    void close_job(PDEThread* t) override {
        headless_run_host::close_job(t);
        // A batch slave belongs to its master, which waits for it in place.
        if (!t->batch_slave()) task_list().push(TASK_CLOSEJOB, t);
    }
    void exit_all(PDEThread* t) override {
        headless_run_host::exit_all(t);
        task_list().push(TASK_CLOSEALL, nullptr);
    }
};

int open_jobs = 0;
bool exit_pending = false;
int job_exit_code = 0;
PDEThread* first_job = nullptr;  // the job the command line started (null once closed)

// SIGINT and SIGTERM are the user's stop: the first is counted here and the
// main loop halts the run, which ends at its next poll as a halt from the
// window does (the run log says "User Interrupt", temporaries are removed,
// exit code 3); a second ends the program at once.
std::atomic<int> stop_signals{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int sig) {
    if (stop_signals.fetch_add(1) >= 1) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
}

// Forwards a stop signal to the run, once.
void forward_stop() {
    static bool forwarded = false;
    if (forwarded || stop_signals.load() == 0) return;
    forwarded = true;
    if (first_job) first_job->request(4);
}

void register_tasks() {
    TaskList& tl = task_list();
    tl.set_handler(TASK_CLOSEJOB, [](TaskEntry& e) {
        auto* t = static_cast<PDEThread*>(e.object);
        // The thread leaves its loop right after posting; the wait is bounded
        // and keeps the task list running.
        if (!task_list().wait_until([t] { return t->state() == RUN_EXIT; }, 60000))
            Thrower::internal_error("A closing job's solver thread did not end");
        t->join();
        if (t == first_job) first_job = nullptr;
        int code = outcome_exit_code(t->outcome());
        if (code > job_exit_code) job_exit_code = code;
        delete t;
        --open_jobs;
        if (open_jobs <= 0 && (exit_pending || switches.close_when_done)) app_running = false;
    });
    tl.set_handler(TASK_CLOSEALL, [](TaskEntry&) {
        exit_pending = true;
        if (open_jobs <= 0) app_running = false;
    });
}

// The main loop: the task list until app_running is cleared.
int main_loop() {
    try {
        while (app_running) {
            task_list().task_loop();
            if (!app_running) break;
            forward_stop();
            task_list().wait_for_tasks(200);
        }
    } catch (...) {
        return main_loop_failed();
    }
    return 0;
}

}  // namespace

int stop_signal_count() { return stop_signals.load(); }

int main_loop_failed() {
    std::printf("QVAN Main Caught exception!\n");
    std::string trace;
    if (current_context()->stack) trace = current_context()->stack->traceback_text(10);
    std::printf("%s\n", trace.c_str());
    std::string text = "Unknown exception in Quorvan Main\n" + trace + "\n";
    std::fprintf(stderr, "QVAN Main Caught exception!\n");
    Dialog::errormsg("Error", text.c_str());
    app_running = false;
    return 1;
}

run_options run_options_for(const run_switches& sw, const config& prefs) {
    run_options opts;
    opts.close_when_done = true;  // no window keeps a finished job open
    opts.headless = true;
    opts.silent = sw.batch_silent;
    opts.parse_only = sw.parse_only || sw.syntax_only;
    opts.syntax_only = sw.syntax_only;
    opts.fault_level = sw.fault_level;
    opts.threads = prefs.threads;
    opts.presets = prefs.presets;
    return opts;
}

std::string complete_extension(const std::string& name, const run_switches& sw) {
    std::string tail = name.size() > 4 ? name.substr(name.size() - 4) : name;
    auto is = [&](const char* e) { return strcasecmp(tail.c_str(), e) == 0; };
    if (sw.dxf_import) return is(".dxf") ? name : name + ".dxf";
    if (sw.view_file) return is(".pg6") || is(".pg5") || is(".pg4") || is(".pg3") ? name : name + ".pg6";
    if (sw.file_named) return is(".pde") ? name : name + ".pde";
    return name;
}

// A run without the window (-S): the first job through the headless run host.
static int run_hidden(const std::string& name, const std::string& pending) {
    // The painting layer of the bitmap exports (PNG, PPM, XPM, BMP).
    if (window_start.install_painting) window_start.install_painting();
    app_running = true;
    if (!pending.empty()) Dialog::warningmsg("Error", pending.c_str());
    int code = 0;
    task_host host;
    if (!switches.file_named && !switches.auto_run && !switches.view_file) {
        std::printf("%s\n\n%s", product_identity::full_title.c_str(), ccontrol::usage_text());
    } else if (!name.empty() && platform::file_exists(name.c_str())) {
        if (switches.view_file || switches.dxf_import) {
            // The viewer and the drawing import are window jobs: a hidden run refuses them and says where they are.
            if (switches.view_file)
                std::fprintf(stderr, "%s: a plot file is shown in the window: quorvan -V %s\n", name.c_str(),
                             name.c_str());
            else
                std::fprintf(stderr,
                             "%s: a drawing is imported in the window: quorvan -D %s (qvdxf converts it without "
                             "the window)\n",
                             name.c_str(), name.c_str());
            code = 1;
        } else {
            run_options opts = run_options_for(switches, preferences);
            switches.close_when_done = true;
            auto* t = new PDEThread(name.c_str(), &host, opts);
            first_job = t;
            ++open_jobs;
            t->run();
            code = main_loop();
            if (code == 0) code = job_exit_code;
        }
    } else {
        std::string text = "File '" + name + "' Does not exist!";
        std::printf("ERROR: %s\n", text.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", text.c_str());
        Dialog::errormsg("Error", text.c_str());
        code = 99;
    }
    return code;
}

int qvanmain(int argc, const char* const* argv, const char* build_time, const char* build_date) {
    QV_TRACE("qvanmain");
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::string(argv[i]) == "--version") {
            startup::initialise(build_time, build_date, startup::user_folder::none);
            std::printf("%s\n", product_identity::full_title.c_str());
            return 0;
        }
        if (ccontrol::asks_help(argv[i])) {
            startup::initialise(build_time, build_date, startup::user_folder::none);
            std::printf("%s\n\n%s", product_identity::full_title.c_str(), ccontrol::usage_text());
            return 0;
        }
    }
    startup::initialise(build_time, build_date, startup::user_folder::create);
    // The debug log.
    std::string dbg = std::string(product_identity::user_dir.c_str()) + "quorvan6.dbg";
    FILE* log = product_identity::user_dir.length ? platform::create_fresh(dbg) : nullptr;
    if (!log) log = stdout;
    thread_context* c = current_context();
    c->log_stream = c->message_stream = log;
    platform::set_signals();
    // A file that reaches the size limit fails its write, which is reported,
    // rather than ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    std::srand(unsigned(std::time(nullptr)));
    for (int r = std::rand() & 127; r > 0; --r) std::rand();

    std::string first;
    std::vector<std::string> invalid;
    ccontrol::get_params(switches, first, argc, argv, &invalid);
    // An unknown switch is passed over, as the command line reads; the user sees why and what is known.
    for (const std::string& a : invalid) std::fprintf(stderr, "Invalid Switch: %s\n", a.c_str());
    if (!invalid.empty()) std::fprintf(stderr, "\n%s", ccontrol::usage_text());
    std::string pending = preferences.read_config();
    if (switches.threads > 0) {
        preferences.threads = switches.threads;
        preferences.write_config();
    }
    register_tasks();
    install_drawing_tasks();
    int code = 0;
    // What could not be shown before the program was up is shown once it is.
    if (!pending.empty()) std::fprintf(stderr, "%s\n", pending.c_str());
    std::string name = first.empty() ? first : complete_extension(first, switches);
    if (!switches.batch_silent) {
        // The window.
        std::string why;
        if (!window_start.run) {
            std::fprintf(stderr, "quorvan: this build has no window; quorvan -S script.pde runs a script without it\n");
            code = 1;
        } else if (!window_start.display_available(&why)) {
            std::fprintf(stderr, "quorvan: the window cannot be shown (%s); quorvan -S script.pde runs a script without it\n",
                         why.c_str());
            if (!switches.file_named && !switches.auto_run && !switches.view_file)
                std::fprintf(stderr, "\n%s\n\n%s", product_identity::full_title.c_str(), ccontrol::usage_text());
            code = 1;
        } else {
            code = window_start.run(name, pending);
        }
    } else {
        code = run_hidden(name, pending);
    }

    // The exit sequence.
    std::string error;
    if (!preferences.write_config(&error)) std::fprintf(stderr, "%s", error.c_str());
    remove_drawing_tasks();
    platform::unset_signals();
    c->log_stream = c->message_stream = nullptr;
    if (log != stdout) std::fclose(log);
    std::fflush(stdout);
    return code;
}
