// The solver thread: its states, commands, exception table, run log and
// worker start-up.
#include "solve/pdethread.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "base/numbers/basicmath.h"
#include "base/runtime/clocks.h"
#include "base/runtime/platform.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/runlock.h"
#include "base/text/openwatch.h"
#include "drawing/plotfile.h"
#include "solve/control.h"
#include "solve/evalspace.h"
#include "solve/pdedat.h"

// Runs one script's job as a loop over run states on a thread of its own. Each turn of xrun polls
// the interrupt word, lets step carry out the current state and then reads the next one from
// run_state_, which the stage functions, the commands or the table in on_error have stored. The
// job is steered from outside by run, request and close, which store a state or an interrupt word;
// run and close also release command, where an idle job sleeps. Each parse replaces the problem
// record and binds the workers to the new one. Outcomes are graded, and within a run a milder one
// does not replace a worse one.
const char* run_state_name(int state) {
    static const char* const names[] = {"STARTUP", "IDLE",       "BEGIN",     "STATE 3", "PARSE",
                                        "GRID",    "ANALYZE",    "SOLVE",     "FINALPLOTS",
                                        "NEXTSTAGE", "DONE",     "STOP",      "CLOSE",   "EXIT",
                                        "BATCH"};
    // The table needs one name per state, at the position of its number up to RUN_BATCH. The test
    // sends negative and larger numbers to the fallback text instead of reading outside the table.
    if (state >= 0 && state <= RUN_BATCH) return names[state];
    return "STATE ?";
}

// A quota or the file size limit loses output just as a full disk does, so the three errors are
// treated alike. In on_error they make the outcome "unwritten" instead of a program error.
bool disk_full(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

// The codes do not follow the order of severity: an error gives 1 although it is the gravest
// outcome, a script error 2. Compare outcomes with severity, not with these numbers. A completed
// run and outcome_none both fall to the default and give 0.
int outcome_exit_code(int outcome) {
    switch (outcome) {
        case outcome_error: return 1;
        case outcome_script: return 2;
        case outcome_halted: return 3;
        case outcome_not_built: return 4;
        case outcome_unanswered: return 5;
        case outcome_unwritten: return 6;
        default: return 0;
    }
}

namespace {

// The severity of an outcome: a worse one replaces a milder one.
int severity(int o) {
    // Only the order of the ranks counts. outcome_none falls to 0, so the first outcome noted
    // replaces it. After an unwritten output (2), a later "completed" (1) changes nothing.
    switch (o) {
        case outcome_completed: return 1;
        case outcome_unwritten: return 2;
        case outcome_unanswered: return 3;
        case outcome_not_built: return 4;
        case outcome_halted: return 5;
        case outcome_script: return 6;
        case outcome_error: return 7;
        default: return 0;
    }
}

// What the start-up and shutdown jobs of the pool receive.
struct worker_setup {
    // Read by startup_job alone; shutdown_job needs just the solver's context.
    pdedat* problem;
    thread_context* solver;  // the solver thread runs worker 1's chunk itself: its workspace is its own
    // True for a pool just made, whose workers get new workspaces; false lets a worker keep the
    // one it already has.
    bool fresh;
};

// Runs on the pool's threads and finds each thread's own workspace through current_context, so
// that no two workers are bound through the same one.
void startup_job(void* arg, int, int, int) {
    const worker_setup& j = *static_cast<worker_setup*>(arg);
    thread_context* c = current_context();
    if (c == j.solver) return;  // the record bound the solver's own workspace
    evalspace* w = j.fresh ? evalspaces::create(c) : evalspaces::of(c);
    // A thread of a reused pool that has no workspace gets one here, before the bind below needs
    // it.
    if (!w) w = evalspaces::create(c);
    w->bind(*j.problem);
    int order = j.problem->run.order;
    // Dimension and order belong to the record just parsed and may differ from the last one's, so
    // the rules are set again at every start-up, not only for new workspaces.
    w->set_rules(j.problem->dimension, order);
}

// Has to run on the worker itself, because the workspace is looked up by the current thread's
// context. The solver's own workspace is skipped: it serves later runs too, and xrun releases it
// when the loop ends.
void shutdown_job(void* arg, int, int, int) {
    const worker_setup& j = *static_cast<worker_setup*>(arg);
    thread_context* c = current_context();
    if (c == j.solver) return;
    evalspaces::release(c);
}

// The parse's watch on the files it reads: the run's host saves an editor
// page holding one with unsaved changes before it is opened.
class editor_watch : public open_watch {
public:
    explicit editor_watch(PDEThread* t) : t_(t) {}
    void before_open(const char* path) override { t_->host()->save_if_modified(t_, path); }

private:
    // Not owned. The watch is a local of do_parse_state and so ends before the thread object does.
    PDEThread* t_;
};

}  // namespace

// Derives the file names, chooses a debug stream and starts the thread. Whatever the loop reads
// must be set before start(), because the new thread may run at once.
PDEThread::PDEThread(const char* script, run_host* host, const run_options& options, PDEThread* master)
    : BThread(nullptr, nullptr), host_(host), options_(options), parent_(master) {
    setpdename(script, folder, name, extension, path, plot_name, log_name);
    early_debug_ = std::tmpfile();
    if (early_debug_) {
        debug_ = early_debug_;
    } else {
        std::string dbg = std::string(folder.c_str()) + name.c_str() + ".dbg";
        // Without a temporary the named debug file is opened at once, and own_debug_ makes the
        // destructor close it. If that fails too, stdout serves; own_debug_ then stays false so
        // that stdout is not closed.
        debug_ = platform::create_fresh(dbg);
        if (debug_) {
            own_debug_ = true;
        } else {
            debug_ = stdout;
            std::string text = "Failed to open " + dbg + "!";
            host_->warning_box(nullptr, "Error", text.c_str());
        }
    }
    context()->log_stream = debug_;
    context()->message_stream = debug_;
    threads = control::clamp_threads(options_.threads);
    start_time = std::time(nullptr);
    start();
    // Waits for the release in the startup case of step, which comes after the state has become
    // RUN_IDLE. Without the wait, a run command given right after construction could be ignored,
    // since run accepts only an idle job.
    startup_.acquire();
}

// The thread is joined before anything it uses is freed. The pool then goes before the record its
// workers are bound to, and the log and debug streams after both.
PDEThread::~PDEThread() {
    if (state() != RUN_EXIT) close();
    join();
    pool_.reset();
    pde_.reset();
    // A batch entry writes to its parent's log, so it only drops the pointer and leaves the
    // closing to the parent.
    if (runlog_ && !batch_slave()) std::fclose(runlog_);
    runlog_ = nullptr;
    release_run_lock();
    if (own_debug_) {
        std::string dbg = std::string(folder.c_str()) + name.c_str() + ".dbg";
        long pos = -1;
        // An empty debug file is removed. If the flush fails, pos stays at -1 and the file is
        // kept, because its size is then not known.
        if (std::fflush(debug_) == 0) pos = std::ftell(debug_);
        std::fclose(debug_);
        if (pos == 0) std::remove(dbg.c_str());
    }
    if (early_debug_) std::fclose(early_debug_);
    // The name is still set when the run ended between open_plotfile and the renaming in
    // do_parse_state, for instance by an exception in the parse.
    if (!plot_temp_.empty()) ::unlink(plot_temp_.c_str());
}

// Moves the debug text gathered so far into the named file and sends later text there. A second
// call returns at the first test, since debug_ no longer is the temporary.
void PDEThread::keep_debug_file() {
    if (!early_debug_ || debug_ != early_debug_) return;
    std::string dbg = std::string(folder.c_str()) + name.c_str() + ".dbg";
    FILE* f = platform::create_fresh(dbg);
    if (!f) {
        std::string text = "Failed to open " + dbg + "!";
        host_->warning_box(nullptr, "Error", text.c_str());
        return;  // the debug text stays in the temporary
    }
    // What is still buffered must reach the file and the position go back to its start, or the
    // copy would miss text at either end.
    std::fflush(early_debug_);
    std::rewind(early_debug_);
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, early_debug_)) > 0;) std::fwrite(buffer, 1, n, f);
    // The temporary stays open until the thread ends: a reader's listing may still name it.
    std::fseek(early_debug_, 0, SEEK_END);
    debug_ = f;
    own_debug_ = true;
    // Only streams that still point to the temporary are moved. The message stream may already be
    // the run log (open_logfile) and must stay there.
    if (context()->log_stream == early_debug_) context()->log_stream = f;
    if (context()->message_stream == early_debug_) context()->message_stream = f;
}

// ---- commands ----

void PDEThread::run(bool domain) {
    // A command that comes while a run is going would derail it: it is ignored.
    if (state() != RUN_IDLE) return;
    domain_only = domain ? 1 : 0;
    // Clears a request left from before this run; otherwise the first turn of the loop would act
    // on it and end the new run.
    interrupt_word().store(0);
    // The state is stored before the release. The woken loop reads it on its next turn, and if it
    // still found RUN_IDLE it would go back to sleep.
    run_state_.store(RUN_BEGIN);
    command.release();
}

// A halt (4) given to a job with a running batch entry goes down to that entry instead, and the
// master's own word stays as it was. Other words stay with this thread. The word is only stored
// here: a job asleep in the idle step does not wake for it.
void PDEThread::request(int word) {
    if (PDEThread* c = child.load(); word == 4 && c) {
        c->request(4);
        return;
    }
    interrupt_word().store(word);
}

// The release wakes a job that sleeps in the idle step; its next turn finds the 3 and goes to
// RUN_CLOSE. During start-up the release waits for the acquire that is still to come. The word is
// stored first, so that the woken loop finds it.
void PDEThread::close() {
    interrupt_word().store(3);
    int s = state();
    if (s == RUN_STARTUP || s == RUN_IDLE) command.release();
}

// Keeps the worst outcome without a lock. A failed exchange loads the newer value into cur and the
// loop compares again, so a milder outcome cannot overwrite a worse one noted at the same moment.
void PDEThread::note_outcome(int o) {
    int cur = outcome_.load();
    while (severity(o) > severity(cur) && !outcome_.compare_exchange_weak(cur, o)) {
    }
}

// Warns and notes but does not end the run. Several reasons in one run are joined with "; ", and
// do_begin empties the text for the next run.
void PDEThread::note_shortfall(const char* why) {
    if (!shortfall.empty()) shortfall += "; ";
    shortfall += why ? why : "";
    host_->warning_box(this, "No answer", why ? why : "");
    note_outcome(outcome_unanswered);
}

// Does not return, because end_unanswered throws. The warning's trailing line ends are cut off
// before it is put into the reason.
void PDEThread::stop_at_warning(const char* warning) {
    std::string text = warning ? warning : "";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    end_unanswered(("the run stopped at a warning it cannot ask about without a window:\n" + text).c_str());
}

// Tells the reason before it throws, so the rt_unanswered row of on_error has nothing left to
// report. Code after a call of this does not run.
void PDEThread::end_unanswered(const char* why) {
    note_shortfall(why);
    throw rt_exception(why ? why : "", rt_unanswered);
}

// The run goes on. The outcome ranks just above "completed", so a run that later completes still
// shows that an output is lost.
void PDEThread::note_unwritten(const char* what) {
    host_->warning_box(this, "Output not written", what ? what : "");
    note_outcome(outcome_unwritten);
}

// ---- the run lock ----

bool PDEThread::take_run_lock(std::string& why, std::string& unguarded) {
    // The lock is named after the full script path, so heat.pde gives heat.pde.lock.
    // remove_stale_temporaries looks for that ending.
    const std::string lock = std::string(path.c_str()) + ".lock";
    switch (lock_.take(lock)) {
        case run_lock::taken: return true;
        case run_lock::held_elsewhere:
            // This is the one case that refuses the run: do_begin then opens neither log nor plot
            // file.
            why = "Another run of " + std::string(path.c_str()) + " is going on (process " +
                  std::to_string(lock_.owner()) + "; its lock is " + lock + "): this run is not started";
            return false;
        case run_lock::not_made:
            // A lock that cannot be made does not stop the run. The warning is handed back because
            // the run's log is not open yet; do_begin writes it once it is.
            unguarded = "Warning: the run lock " + lock + " cannot be made (" + lock_.problem() +
                        "): this run is not kept apart from another run of the same script\n";
            return true;
    }
    return true;
}

// Called from the idle step, the close state and the destructor, so a call may find the lock
// already given up.
void PDEThread::release_run_lock() { lock_.release(); }

// Comes after take_run_lock in do_begin: with the lock held, temporaries under this script's name
// are left from a run that has ended. The names are collected first and removed only after the
// whole folder is read, because a lock found late in the listing forbids the removal.
void PDEThread::remove_stale_temporaries() {
    const std::string dir = folder.c_str();
    const std::string base = name.c_str();
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    std::vector<std::string> temps;
    bool other_run = false;  // a running script whose name extends this one's ("heat_2" beside "heat")
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (platform::is_temp_name(n, base + ".") || platform::is_temp_name(n, base + "_")) temps.push_back(n);
        // For base "heat", the entry "heat_2.pde.lock" matches both tests. A temporary beginning
        // with "heat_" could then belong to that running script, so nothing is removed. The size
        // test keeps the subtraction of 5 from wrapping around.
        if (n.size() > 5 && n.compare(0, base.size() + 1, base + "_") == 0 && n.compare(n.size() - 5, 5, ".lock") == 0)
            other_run = true;
    }
    ::closedir(d);
    if (other_run) return;
    // setpdename makes the folder end in its separator, so the names are joined directly.
    for (const std::string& n : temps) ::unlink((dir + n).c_str());
}

// ---- run log ----

void PDEThread::setpdename(const char* p, bstring& dir, bstring& base, bstring& ext, bstring& full,
                           bstring& plotname, bstring& logname) {
    // Blanks and tabs around the name are cut off; a null or blank name becomes an empty string
    // and gives empty base and extension.
    std::string s = p ? p : "";
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t");
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    size_t cut = s.find_last_of("/:");
    std::string d = cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
    std::string file = cut == std::string::npos ? s : s.substr(cut + 1);
    // The last dot of the file part counts, so "/w/a.b.pde" gives base "a.b" and extension ".pde".
    // A dot in a folder name does no harm, because the folder has been cut off before.
    size_t dot = file.find_last_of('.');
    std::string e = dot == std::string::npos ? std::string() : file.substr(dot);
    std::string n = dot == std::string::npos ? file : file.substr(0, dot);
    // A bare file name is placed in the current directory. The slash is added because other
    // methods append names directly to the folder.
    if (d.empty()) {
        std::string cwd;
        platform::current_dir(cwd);
        d = cwd;
        if (d.empty() || d.back() != '/') d += '/';
    }
    dir.assign(d.c_str());
    base.assign(n.c_str());
    ext.assign(e.c_str());
    full.assign((d + n + e).c_str());
    plotname.assign((d + n + product_identity::plot_ext[3].c_str()).c_str());
    // Without an extension the plot file's name would be folder and base alone, which is the
    // script itself when that has no extension; ".pg6" keeps them apart.
    if (product_identity::plot_ext[3].length == 0) plotname.assign((d + n + ".pg6").c_str());
    logname.assign((d + n + ".log").c_str());
}

void PDEThread::open_logfile() {
    QV_TRACE("PDEThread::open_logfile");
    if (batch_slave()) {
        // The entry shares the parent's stream and does not own it; the places that close the log
        // test batch_slave for that reason.
        runlog_ = parent_->run_log();
    } else {
        // An idle job keeps the log of its last run open, so a new run on the same thread closes
        // it first.
        if (runlog_) std::fclose(runlog_);
        // A new file replaces whatever the name named: a planted link is never followed.
        runlog_ = platform::create_fresh(log_name.c_str());
        if (!runlog_) {
            if ((errno == EACCES || errno == EROFS) && options_.headless) {
                // No editor to save elsewhere from: the user runs the script from another folder.
                const std::string text = std::string("Problem folder is not writable: ") + folder.c_str() +
                                         "\n Run the script from a writable folder (copy it there first)";
                throw rt_exception(text.c_str(), rt_program);
            }
            if (errno == EACCES || errno == EROFS)
                Thrower::internal_error("Problem folder is not writable\n Use Save_As to move to a writable folder");
            std::string text = std::string("Can't Open Log File ") + log_name.c_str();
            Thrower::internal_error(text.c_str());
        }
        std::fprintf(runlog_, "%s\n", product_identity::full_title.c_str());
        std::fprintf(runlog_, "(Times listed are wall-clock times, not charged CPU).\n");
    }
    if (runlog_) {
        // Messages of this thread go to the run log from here on. do_close_state turns them back
        // to the debug stream when it closes the log.
        context()->message_stream = runlog_;
        std::fflush(runlog_);
    }
}

// 3725 seconds give " +01:02:05| ". Hours do not wrap at a day: 90000 seconds give 25 hours. A
// negative time, possible when the system clock is set back, counts as 0.
std::string PDEThread::stamp(long seconds) {
    if (seconds < 0) seconds = 0;
    char text[64];
    std::snprintf(text, sizeof text, " +%02ld:%02ld:%02ld| ", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return text;
}

void PDEThread::log_elapsed_time(const char* text1, const char* text2) {
    FILE* f = runlog_;
    if (!f) return;
    std::string s = stamp(long(std::time(nullptr) - start_time));
    if (text1) s += text1;
    if (text2) s += text2;
    std::fputs(s.c_str(), f);
    // Flushes only when a second text is given; with a single text the caller has to flush, as
    // log_report does.
    if (text2) std::fflush(f);
}

void PDEThread::log_report(const char* text) {
    if (!runlog_) return;
    log_elapsed_time(text);
    std::fflush(runlog_);
}

void PDEThread::log_plain(const char* text) {
    if (!runlog_) return;
    std::fputs(text, runlog_);
    std::fflush(runlog_);
}

// ---- the loop ----

void PDEThread::xrun() {
    QV_TRACE("PDEThread::xrun");
    std::fprintf(debug_, "START THREAD %d %s\n", registry_index(), name.c_str());
    print_fp_precision(debug_);
    // Made on the solver thread itself, because it belongs to that thread's context. It lasts
    // through all runs of the job until the loop ends.
    workspace_ = evalspaces::create(context());
    for (;;) {
        int s = run_state_.load();
        if (s == RUN_EXIT) break;
        try {
            try {
                std::atomic<int>& word = interrupt_word();
                int w = check_interrupt(&word);
                if (w == 3 || w == 4) {
                    int seen = w;
                    // Resets the word only if it is still the one that was read. A newer request
                    // stored in the meantime stays for the next poll.
                    word.compare_exchange_strong(seen, 0);
                    // A halt of a thread that has no run to end changes nothing.
                    if (w == 3) {
                        s = RUN_CLOSE;
                    } else if (s != RUN_IDLE && s != RUN_STARTUP && s != RUN_CLOSE) {
                        // A halt found between two states goes straight to RUN_DONE. One that
                        // arrives as rt_halt out of a stage passes through on_error instead.
                        s = RUN_DONE;
                        note_outcome(outcome_halted);
                    }
                    run_state_.store(s);
                }
                platform::recovery_point guard;
                step(s);
                // Reached only when the step returned normally; after a throw the kind published
                // last stays.
                publish_kind();
            } catch (const std::bad_alloc&) {
                // The inner try exists for this change of type: memory failure then reaches the
                // outer handler and is treated by the same table as other program errors.
                throw rt_exception("Out of memory", rt_program);
            }
        } catch (const rt_exception& e) {
            // Must be set before on_error is called, which reads it to tell a full disk from other
            // system errors. Other codes clear it, so that an old error number is not taken for
            // theirs.
            system_errno_ = e.code == rt_system ? e.system_error : 0;
            run_state_.store(on_error(e.code, e.message, e.traceback, e.location ? &*e.location : nullptr));
        } catch (int code) {
            std::string text = "PDEThread has caught an INT=" + std::to_string(code) +
                               " exception.\nProblem will terminate.";
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", text.c_str());
            host_->error_box(this, "", text.c_str());
            last_error = text;
            note_outcome(outcome_error);
            // Going to RUN_DONE rather than leaving the loop lets do_done shut down the pool and
            // decide between idle and close.
            run_state_.store(RUN_DONE);
        } catch (...) {
            std::string text = "PDEThread has caught an unknown exception.\nProblem will terminate.";
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", text.c_str());
            host_->error_box(this, "", text.c_str());
            if (pde_) log_report((text + "\n").c_str());
            last_error = text;
            note_outcome(outcome_error);
            run_state_.store(RUN_DONE);
        }
    }
    evalspaces::release(context());
    workspace_ = nullptr;
}

void PDEThread::step(int s) {
    if (s >= RUN_PARSE && s <= RUN_BATCH && s != RUN_EXIT) {
        std::string line = std::string("State ") + run_state_name(s) + "\n";
        log_report(line.c_str());
    }
    // The stage functions take the record by reference, so a state that needs one ends as a
    // program error when there is none. do_done and do_close_state test the pointer themselves.
    if (!pde_ && ((s >= RUN_GRID && s <= RUN_NEXTSTAGE) || s == RUN_STOP))
        throw rt_exception((std::string("No problem record for state ") + run_state_name(s)).c_str(), rt_program);
    switch (s) {
        case RUN_STARTUP:
            // The state turns idle before the constructor is let go, so a command given right
            // after it is accepted.
            run_state_.store(RUN_IDLE);
            startup_.release();
            [[fallthrough]];
        case RUN_IDLE:
            // A job that waits for its next run holds no lock: the script may be run elsewhere.
            release_run_lock();
            host_->edit_mode(this, mode_idle);
            host_->tab_icon(this, 0);
            host_->panel_idle(this, true);
            // Sleeps until run or close releases it. This case stores no next state: run has
            // stored RUN_BEGIN, while after close the state is still idle and the next turn finds
            // the interrupt word.
            command.acquire();
            host_->panel_idle(this, false);
            break;
        case RUN_BEGIN: do_begin(); break;
        case RUN_PARSE: do_parse_state(); break;
        case RUN_GRID:
            host_->edit_mode(this, mode_plot);
            host_->panel_idle(this, false);
            // A stage function returns the state that follows it. If it throws, this store does
            // not happen and the state from on_error counts.
            run_state_.store(stages.grid(*pde_));
            break;
        case RUN_ANALYZE: run_state_.store(stages.analyze(*pde_)); break;
        case RUN_SOLVE: run_state_.store(stages.solve(*pde_)); break;
        case RUN_FINALPLOTS: run_state_.store(stages.finalplots(*pde_)); break;
        case RUN_NEXTSTAGE:
            host_->sync(this);
            run_state_.store(stages.nextstage(*pde_));
            // Kept in the thread because a parse deletes the record; the new record receives the
            // stage through its constructor.
            stage = pde_->stage;
            break;
        case RUN_DONE: do_done(); break;
        case RUN_STOP:
            host_->sync(this);
            run_state_.store(stages.stop(*pde_, RUN_STOP));
            host_->edit_mode(this, mode_idle);
            break;
        case RUN_CLOSE: do_close_state(); break;
        case RUN_BATCH: do_batch(); break;
        default: {
            // A state no action knows would loop for ever: the run ends as a program error.
            std::string text = "Illegal run state " + std::to_string(s);
            throw rt_exception(text.c_str(), rt_program);
        }
    }
}

// Puts the record's properties into one word, so that a reader need not touch the record, which
// the parse and the close delete. 0 means that there is no record.
void PDEThread::publish_kind() {
    int k = 0;
    if (pde_) {
        k = kind_parsed;
        if (pde_->time_dependent) k |= kind_time;
        if (pde_->stages > 1) k |= kind_staged;
        if (pde_->eigen) k |= kind_eigen;
    }
    run_kind_.store(k);
}

// Clears what the last run left and takes the lock before it touches a file. Temporaries, log and
// plot file come after it, so a refused run leaves those of the other run as they are.
void PDEThread::do_begin() {
    stage = 1;
    int seen = stop_code_.load();
    reset_stop_code(seen);
    outcome_.store(outcome_none);
    last_error.clear();
    shortfall.clear();
    lost_to_full_disk_ = false;
    host_->clear_plot_panel(this, 1);
    std::string refused;
    std::string unguarded;
    if (!take_run_lock(refused, unguarded)) {
        // The other run's log and plot file are left alone.
        host_->error_box(this, "Run not started", refused.c_str());
        last_error = refused;
        note_outcome(outcome_error);
        // A job with an editor stays, to be run once the other run has ended.
        const bool close = options_.close_when_done || options_.silent || options_.headless || batch_slave();
        run_state_.store(close ? RUN_CLOSE : RUN_IDLE);
        return;
    }
    remove_stale_temporaries();
    open_logfile();
    if (!unguarded.empty()) {
        std::fputs(unguarded.c_str(), stderr);
        log_report(unguarded.c_str());
    }
    open_plotfile();
    std::string bar(64, '=');
    datetime now;
    bstring when;
    now.format(when);
    std::fprintf(debug_, "\n%s\n===  %s  %s\n===  %s%s%s %s\n%s\n", bar.c_str(), product_identity::full_title.c_str(),
                 product_identity::notice.c_str(), folder.c_str(), name.c_str(), extension.c_str(), when.c_str(),
                 bar.c_str());
    run_state_.store(RUN_PARSE);
}

// Pictures normally go to a temporary, which do_parse_state renames to the plot file's name once
// the script has been read; until then an earlier plot file stays whole. A device is written in
// place, because a rename would replace the device itself.
void PDEThread::open_plotfile() {
    plotfile_.closeput();
    plot_temp_.clear();
    plot_refused_ = false;
    // The plot file is read back and rewritten in place (its run mark), so it
    // is a regular file or a character device; whatever else its name names
    // is left alone and the pictures go nowhere.
    const output_target t = platform::judge_output(plot_name.c_str());
    // Stays null for a target that can be used. A target to be written in place passes only if it
    // is a device; a regular file with several hard links is refused, because a rename would part
    // it from its other names.
    const char* refused = t.how == output_target::refused    ? t.why
                          : t.how == output_target::copy_into ? "the file has other names (hard links)"
                          : t.how == output_target::in_place && !t.device ? "the name is not that of a regular file"
                                                                           : nullptr;
    if (t.how == output_target::refused || refused) {
        // A refusal that comes without a reason text is explained by its error number.
        std::string why = refused ? refused : std::strerror(t.error);
        note_unwritten((std::string("the plot file ") + plot_name.c_str() + ": " + why).c_str());
        plot_refused_ = true;
        // The run still needs an open plot stream to write to. plot_refused_ keeps do_close_state
        // from marking a file this run did not write.
        plotfile_.openput(32768, "/dev/null");
        return;
    }
    if (t.how == output_target::in_place) {
        plotfile_.openput(32768, plot_name.c_str());
        return;
    }
    platform::remove_stale_temps(t.target);
    if (FILE* f = platform::create_temp(t.target, plot_temp_)) {
        // Only the name is needed: plotfile_ opens the temporary again by itself.
        std::fclose(f);
        plot_target_ = t.target;
        plotfile_.openput(32768, plot_temp_.c_str());
    } else {
        // An empty name tells do_parse_state that there is nothing to rename; the plot file is
        // then written under its own name from the start.
        plot_temp_.clear();
        plotfile_.openput(32768, plot_name.c_str());
    }
}

void PDEThread::do_parse_state() {
    host_->edit_mode(this, mode_run);
    host_->tab_icon(this, 1);
    // The host holds a pointer to the old record's status_mutex. It is taken back before the
    // record is deleted, and the new record's mutex is handed over below.
    if (pde_) host_->plot_lock(this, nullptr);
    // The old record goes first. The assignment alone would build the new one, which binds the
    // thread's workspace, while the old one was still alive.
    pde_.reset();
    pde_ = std::make_unique<pdedat>(this, name, folder, stage, batch_slave());
    host_->plot_lock(this, &pde_->status_mutex);
    pde_->domain_only = domain_only;
    editor_watch watch(this);
    int next;
    {
        // The inner block ends the watch together with the parse.
        open_watch_scope watching(&watch);
        next = stages.parse(*pde_);
    }
    run_state_.store(next);
    // A script that reads gets its debug and plot files; one that fails leaves
    // only its log, and the files of an earlier run as they were.
    if (!plot_temp_.empty()) {
        if (next == RUN_CLOSE) {
            ::unlink(plot_temp_.c_str());
        } else if (std::rename(plot_temp_.c_str(), plot_target_.c_str()) != 0) {
            ::unlink(plot_temp_.c_str());
            note_unwritten((std::string("the plot file ") + plot_name.c_str()).c_str());
        }
        plot_temp_.clear();
    }
    if (next == RUN_CLOSE) return;
    keep_debug_file();
    if (!pool_) {
        pool_ = std::make_unique<ServiceThreadVector>(threads, debug_, runlog_);
        pool_startup(true);
    } else {
        // The pool is still there when a parse follows without do_done in between. Its workers
        // were bound to the record just deleted, so they must be bound to the new one before they
        // get work.
        pool_startup(false);
    }
}

void PDEThread::pool_startup(bool fresh) {
    // The workers get a pointer to this local, so the call relies on run returning only after they
    // have finished.
    worker_setup j{pde_.get(), context(), fresh};
    pool_->run(startup_job, &j, 0, "servicestartup");
}

void PDEThread::pool_shutdown(const char* label) {
    worker_setup j{pde_.get(), context(), false};
    try {
        pool_->run(shutdown_job, &j, 0, label);
    } catch (...) {
        // Dropped before the exception goes on. on_error may answer with RUN_DONE, and do_done
        // would otherwise try the same failing pool again.
        pool_.reset();
        throw;
    }
    pool_.reset();
}

void PDEThread::do_done() {
    host_->sync(this);
    host_->edit_mode(this, mode_idle);
    // A batch entry is left out because it goes on to do_close_state, which logs the interrupt for
    // it.
    if (pde_ && !batch_slave() && stop_code() > 0) log_report(" User Interrupt\n");
    if (dump_restart && pde_) {
        // One dump per request: a failure is reported and the run still ends (it
        // must not come back here), and the next run writes none unless asked again.
        dump_restart = 0;
        try {
            control::restart_dump(*pde_);
        } catch (const rt_exception& e) {
            log_report(("The restart file could not be written: " + e.message + "\n").c_str());
        }
    }
    // An idle job keeps no worker threads; the next parse makes a new pool.
    if (pool_) pool_shutdown("PDEThread::pdedone");
    run_state_.store(options_.close_when_done || batch_slave() ? RUN_CLOSE : RUN_IDLE);
    std::fflush(debug_);
}

// Reads parent_, so it may be called for a batch entry only. A yes sets the parent's flag, which
// do_batch tests before it starts the next entry.
void PDEThread::ask_terminate_batch() {
    std::string text = std::string("Do you want to terminate BATCH run\n") + parent_->name.c_str() + "?";
    if (host_->ask_yes_no(this, "Interrupt", text.c_str())) parent_->terminate_batch.store(1);
}

// Takes the run down in the order of use: first the pool, then the record its workers are bound
// to, then the log the close stage still writes to, and last the lock. The host hears of the
// closed job at the very end.
void PDEThread::do_close_state() {
    host_->sync(this);
    host_->edit_mode(this, mode_idle);
    host_->panel_idle(this, true);
    MutexLocker hold(&close_lock_, "PdeClose");
    if (pool_) {
        try {
            pool_shutdown("serviceshutdown");
        } catch (...) {
            // The pool is gone either way; the close goes on.
        }
    }
    if (batch_slave()) {
        if (pde_ && stop_code() > 0) {
            // This is the entry's own flag and makes it skip the delay below; whether the whole
            // batch ends is for the question to decide.
            terminate_batch.store(1);
            host_->warning_box(this, "Interrupt", "Program Stopped by User!");
            log_report(" User Interrupt\n");
            ask_terminate_batch();
        }
        if (!terminate_batch.load() && batch_delay > 0) {
            host_->progress_start(this, "Delay", batch_delay);
            for (int k = 0; k < batch_delay; ++k) {
                // Waits in steps of one second, so that a termination is noticed soon. The
                // remaining steps then pass without sleeping, and the progress box still reaches
                // its end.
                if (!terminate_batch.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                host_->progress_step(this, 1);
            }
        }
        // The worst outcome of the entries is gathered in the master: after a halted entry (rank
        // 5) a script error (6) replaces it, a completed entry (1) does not. do_batch takes it as
        // the outcome of the batch.
        int o = outcome_.load();
        int cur = parent_->batch_worst_;
        if (severity(o) > severity(cur)) parent_->batch_worst_ = o;
    }
    // The close stage writes its END line before the log is closed.
    if (pde_) {
        const int o = outcome_.load();
        // A run with a lost output may still have gone to its end and counts as finished. A full
        // disk gets the same outcome but ended the run early, which only the flag tells.
        const bool finished = (o == outcome_completed || o == outcome_unwritten) && !lost_to_full_disk_;
        if (!finished && o != outcome_script && !batch_slave())
            log_report(" Run not finished: the plot file holds what was written before the end\n");
        try {
            stages.close(*pde_);
        } catch (const rt_exception& e) {
            // The plot file's last write: a file that lost its end is not a whole file.
            std::string text = e.message;
            for (char& c : text)
                if (c == '\n') c = ' ';
            note_unwritten((std::string("the plot file ") + plot_name.c_str() + ": " + text).c_str());
        } catch (...) {
        }
        // The host must let go of the record's mutex before the record is deleted.
        host_->plot_lock(this, nullptr);
        pde_.reset();
        // The plot file says that its run finished; a stopped or failed run leaves it marked running.
        if (finished && !options_.parse_only && !plot_refused_) mark_plotfile_finished(plot_name.c_str());
    }
    if (!batch_slave() && runlog_) {
        std::fclose(runlog_);
        runlog_ = nullptr;
        // Must follow the closing, or later messages would go to a closed stream.
        context()->message_stream = debug_;
    }
    // Held until the plot file and the log are done with, so that another run of the script cannot
    // start while they are still being written.
    release_run_lock();
    // Ends the loop of xrun at its next turn, and tells the destructor that no further close is
    // needed.
    run_state_.store(RUN_EXIT);
    host_->hide_tab(this);
    if (options_.close_when_done && !batch_slave()) host_->exit_all(this);
    host_->close_job(this);
}

// Starts one entry per call and leaves the state at RUN_BATCH, so the loop comes back for the next
// one. The batch ends when the list is empty or terminate_batch is set, and entries still listed
// are then not started.
void PDEThread::do_batch() {
    if (options_.parse_only) batch_delay = 0;
    if (!batch_names.empty() && !terminate_batch.load()) {
        std::string first = batch_names.front();
        batch_names.erase(batch_names.begin());
        host_->batch_job(this, first.c_str());
        // Sleeps while the entry runs. child is cleared afterwards, so that request no longer
        // passes a halt to a job that has ended.
        command.acquire();
        child = nullptr;
        return;
    }
    // A batch whose entries left no outcome counts as completed.
    note_outcome(batch_worst_ != outcome_none ? batch_worst_ : outcome_completed);
    if (options_.close_when_done) {
        run_state_.store(RUN_CLOSE);
    } else {
        host_->info_box(this, product_identity::product_name.c_str(), "Batch Done.");
        host_->edit_mode(this, mode_edit);
        run_state_.store(RUN_IDLE);
    }
}

// ---- the exception table ----

int PDEThread::on_error(int code, const std::string& message, const std::string& traceback, const textloc* where) {
    // Runs that are quiet have nobody to answer a box and close after an error. A headless run is
    // not counted here; the rows that close it as well test for it themselves.
    const bool quiet = batch_slave() || options_.silent;
    switch (code) {
        case rt_not_built: {
            std::string text = "***** " + message + "\n";
            log_report(text.c_str());
            std::fprintf(stderr, "%s", text.c_str());
            last_error = message;
            note_outcome(outcome_not_built);
            return quiet ? RUN_CLOSE : RUN_DONE;
        }
        case rt_script: {
            // An error without a location is reported at the default position of textloc.
            textloc at = where ? *where : textloc{};
            host_->show_script_error(this, at, message.c_str());
            std::string text = "***** Line " + std::to_string(at.line) + " Col " + std::to_string(at.column) +
                               ": " + message + "\n";
            log_report(text.c_str());
            last_error = message;
            note_outcome(outcome_script);
            // A run without an editor to return to closes.
            return quiet || options_.headless ? RUN_CLOSE : RUN_IDLE;
        }
        // Closes without a report, unlike a halt, which warns the user and writes to the log.
        case rt_interrupt: note_outcome(outcome_halted); return RUN_CLOSE;
        case rt_unanswered:
            // The reason is already in the run log and on standard error (end_unanswered).
            last_error = message;
            note_outcome(outcome_unanswered);
            return quiet || options_.headless ? RUN_CLOSE : RUN_DONE;
        case rt_halt:
            host_->warning_box(this, "Interrupt", "Program Stopped by User!");
            [[fallthrough]];
        case rt_edit:
            host_->edit_mode(this, mode_edit);
            log_report(" User Interrupt\n");
            note_outcome(outcome_halted);
            if (batch_slave()) {
                terminate_batch.store(1);
                ask_terminate_batch();
                return RUN_CLOSE;
            }
            return RUN_DONE;
        case rt_system: {
            if (disk_full(system_errno_)) {
                // A full disk (or the file size limit) loses outputs; it is not a program error.
                const std::size_t cut = message.find('\n');
                // The first line of the message says what failed and the rest why. "a.log", a line
                // end and "No space left on device" become "a.log: No space left on device; the
                // run was ended".
                std::string what = message.substr(0, cut);
                std::string why = cut == std::string::npos ? std::string() : message.substr(cut + 1);
                // The outcome noted here is only "unwritten", which do_close_state would take for
                // a finished run; this flag keeps the plot file from being marked so.
                lost_to_full_disk_ = true;
                last_error = message;
                note_unwritten((what + (why.empty() ? "" : ": " + why) + "; the run was ended").c_str());
                return quiet || options_.headless ? RUN_CLOSE : RUN_DONE;
            }
            // Counted over the life of the thread, since do_begin does not reset it. The second
            // system error closes even a job with an editor, whichever run it comes in.
            ++system_errors_;
            std::string text = message + "\n";
            log_report(text.c_str());
            // Added after log_report, so the log gets the message alone and the error box gets the
            // traceback as well.
            text += traceback;
            std::printf("Catch System Error %d\n", system_errors_);
            std::fflush(stdout);
            // What failed and why (the file, "No space left on device") is the user's to see.
            std::fprintf(stderr, "%s", text.substr(0, message.size() + 1).c_str());
            last_error = message;
            note_outcome(outcome_error);
            const bool close_now = quiet || system_errors_ > 1;
            if (!close_now) {
                host_->error_box(this, name.c_str(), text.c_str());
                host_->edit_mode(this, mode_edit);
            }
            return close_now ? RUN_CLOSE : RUN_DONE;
        }
        default: {
            // Program errors, and any code no row knows, end the run as a program error.
            std::string msg = code == rt_program ? message : "Error code " + std::to_string(code) + ": " + message;
            std::string text = "***** " + msg + "\n";
            log_report(text.c_str());
            text += traceback;
            std::printf("%s", text.c_str());
            std::fflush(stdout);
            // The reason goes to standard error too: every failed run says why there.
            std::fprintf(stderr, "***** %s\n", msg.c_str());
            if (debug_) std::fprintf(debug_, "%s\n", text.c_str());
            last_error = msg;
            note_outcome(outcome_error);
            if (!quiet) {
                host_->error_box(this, name.c_str(), text.c_str());
                host_->edit_mode(this, mode_edit);
            }
            return quiet ? RUN_CLOSE : RUN_DONE;
        }
    }
}
