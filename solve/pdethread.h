// The solver thread of a problem page and its run state machine.
//
// A PDEThread does all the work of a run: it opens the run log and the plot
// file, creates a fresh problem-data record for every parse, calls the run
// stages one after the other (each returns the next run state), starts and
// stops the worker pool, reacts to pause, halt and close requests, turns
// every error of a run into a message and an orderly next state, and runs
// BATCH lists one slave thread per script.  The thread waits in RUN_IDLE
// for a command; the GUI (or the headless start-up) commands it with run(),
// and interrupts it through the interrupt word of its context (0 none, 1
// pause, 3 close, 4 halt) and the stop code (102 to 106), both atomic and
// both owned by the thread, so that no request is lost when a parse
// replaces the run's record.  The thread reaches the user interface only
// through its run_host.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/bthread.h"
#include "base/runtime/mutex.h"
#include "base/runtime/runlock.h"
#include "base/runtime/servicethread.h"
#include "base/text/bfilio.h"
#include "base/text/bstring.h"
#include "base/text/bstringvector.h"
#include "plots/pictures/histsave.h"
#include "solve/runhost.h"

class pdedat;
struct evalspace;

// The run states: every stage returns one of them.
enum run_state : int {
    RUN_STARTUP = 0,
    RUN_IDLE = 1,
    RUN_BEGIN = 2,
    RUN_PARSE = 4,
    RUN_GRID = 5,
    RUN_ANALYZE = 6,
    RUN_SOLVE = 7,
    RUN_FINALPLOTS = 8,
    RUN_NEXTSTAGE = 9,
    RUN_DONE = 10,
    RUN_STOP = 11,
    RUN_CLOSE = 12,
    RUN_EXIT = 13,
    RUN_BATCH = 14,
};

// What the Stop menu needs to know of a parsed run (PDEThread::run_kind).
enum run_kind_bits : int { kind_parsed = 1, kind_time = 2, kind_staged = 4, kind_eigen = 8 };

// The name of a run state ("PARSE", "GRID" ...; "STATE n" for others).
const char* run_state_name(int state);

// How the last run of a thread ended; the program's exit code follows it.
enum run_outcome : int {
    outcome_none = 0,        // no run has ended yet
    outcome_completed = 1,   // the run (or the parse of a parse-only run) completed
    outcome_not_built = 2,   // the run reached a stage that is not built yet
    outcome_script = 3,      // a script error
    outcome_halted = 4,      // halted, closed or stopped by the user
    outcome_error = 5,       // a program or system error, or an unknown exception
    outcome_unanswered = 6,  // the run ended without the answer it was asked for
    outcome_unwritten = 7,   // the run completed but some of its outputs could not be written
};

// The exit code of an outcome: 0 completed, 1 error, 2 script error, 3
// halted, 4 a stage not built yet, 5 no answer (the system could not be
// solved, Newton did not converge on the last grid, the grid or node limit
// came before the error limit, a time step fell below its halt threshold, a
// hidden run stopped at a warning), 6 outputs not written (none: 0).
int outcome_exit_code(int outcome);
// Whether a system error number says the disk (or the file size limit) is full.
bool disk_full(int error);

// What the command line and the preferences tell every run.
struct run_options {
    bool close_when_done = false;  // X, Q, S: the job closes when its run is done
    bool silent = false;           // S: no boxes, no questions
    bool parse_only = false;       // P (and U): each run ends after its parse
    bool syntax_only = false;      // U: data tables and transfer files are not read
    int fault_level = 0;           // B: the fault injector's level for assembly and time stepping; 0 off
    bool headless = false;         // no editor: a script error closes the job instead of returning to it
    int threads = 1;               // the THREADS preference
    std::string presets;           // the PRESETS preference: text read before every script
};

// The stages a thread calls; the defaults are solution control's own
// (solve/control.h).  Tests give a thread stages of their own.
struct run_stages {
    int (*parse)(pdedat& p);
    int (*grid)(pdedat& p);
    int (*analyze)(pdedat& p);
    int (*solve)(pdedat& p);
    int (*finalplots)(pdedat& p);
    int (*nextstage)(pdedat& p);
    int (*stop)(pdedat& p, int state);
    int (*close)(pdedat& p);
    // The stages of solution control.
    static run_stages standard();
};

// The solver thread of one problem page.
class PDEThread : public BThread {
public:
    // Creates the thread for the script, splits its path, opens its debug
    // file ("<folder><name>.dbg", standard output when that fails), starts it
    // and waits until it idles.  A batch slave names its master.
    PDEThread(const char* path, run_host* host, const run_options& options, PDEThread* master = nullptr);
    // Ends the thread (a close request when it still runs), waits for it,
    // deletes an empty debug file and frees the record and the pool.
    ~PDEThread() override;

    // ---- commands (any thread) ----
    // Starts a run (domain: the Domain button); only while the thread idles.
    // It hides the thread's protected entry BThread::run on purpose: callers
    // command runs, the thread's own start calls its entry.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
    void run(bool domain = false);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    // Sets the interrupt word: 1 pause, 3 close, 4 halt; 0 answers a pause.
    void request(int word);
    // A graded stop request (102 to 106); a later request replaces an earlier one.
    void set_stop_code(int code) { stop_code_.store(code); }
    // Closes the page: close request, and wakes an idle thread.
    void close();
    // Waits until the thread has left its loop.
    void join() { wait(); }

    // ---- state ----
    int state() const { return run_state_.load(); }
    // Sets the next state (the GUI's commands; the batch start of a slave).
    void set_state(int s) { run_state_.store(s); }
    // The interrupt word (in the thread's own context).
    std::atomic<int>& interrupt_word() { return context()->interrupt_word; }
    // The graded stop code.
    int stop_code() const { return stop_code_.load(); }
    // Clears the stop code when it still holds the given value (a newer
    // request is kept).
    void reset_stop_code(int seen) { stop_code_.compare_exchange_strong(seen, 0); }
    // The kind of the run now parsed, for the Stop menu (run_kind bits; 0 before a parse).
    int run_kind() const { return run_kind_.load(); }
    // How the last run ended.
    int outcome() const { return outcome_.load(); }
    // Records an outcome; a worse one is kept (error > script > halted > not
    // built > unanswered > unwritten > completed).
    void note_outcome(int o);
    // The run ends (or has ended) without the answer it was asked for: says why
    // (the run log and, hidden, standard error) and records outcome_unanswered.
    void note_shortfall(const char* why);
    // The run ends here without the answer it was asked for: says why
    // (note_shortfall) and ends the run (rt_unanswered).
    [[noreturn]] void end_unanswered(const char* why);
    // A run that cannot ask the user (hidden, or a batch entry) stops at a
    // warning: the warning is its shortfall, and the run ends (rt_unanswered).
    [[noreturn]] void stop_at_warning(const char* warning);
    // An output of the run could not be written: says which and why, and
    // records outcome_unwritten.
    void note_unwritten(const char* what);
    // The record of the current run (null before the first parse and after close).
    pdedat* record() { return pde_.get(); }

    // ---- run log ----
    // Splits the path into folder, name and extension and forms the file names.
    static void setpdename(const char* path, bstring& folder, bstring& name, bstring& ext, bstring& full,
                           bstring& plotname, bstring& logname);
    // Opens the run log (a batch slave takes its master's); raises on failure.
    void open_logfile();
    // Opens the plot file as the outputs are written (a temporary renamed
    // after the parse, a device in place); a name it may not replace is
    // reported and the pictures go nowhere.
    void open_plotfile();
    // Writes the elapsed-time stamp, then the texts (either may be null); flushes after a second text.
    void log_elapsed_time(const char* text1, const char* text2 = nullptr);
    // A stamped line, flushed.
    void log_report(const char* text);
    // Writes the text unstamped to the run log and flushes.
    void log_plain(const char* text);
    // The stamp " +hh:mm:ss| " of the given elapsed seconds.
    static std::string stamp(long seconds);

    // ---- for the stages ----
    run_host* host() const { return host_; }
    const run_options& options() const { return options_; }
    PDEThread* master() const { return parent_; }
    bool batch_slave() const { return parent_ != nullptr; }
    FILE* debug_stream() const { return debug_; }
    FILE* run_log() const { return runlog_; }
    bfilio& plot_file() { return plotfile_; }
    evalspace* own_workspace() const { return workspace_; }
    // The run's worker pool (null before the first parse starts it).
    ServiceThreadVector* worker_pool() const { return pool_.get(); }

    bstring path, folder, name, extension, plot_name, log_name;
    std::time_t start_time = 0;              // base of the run-log stamps (restamped at every parse)
    std::time_t run_start_time = 0;          // wall-clock second of the start of stage 1
    std::atomic<std::uint32_t> elapsed_seconds{0};  // last elapsed value shown
    int stage = 1;                           // stage of the run
    history_store histories;                 // histories carried across the stages of a STAGEGRID run
    int threads = 1;                         // worker count (1..8)
    std::uint8_t domain_only = 0;            // the run was started by the Domain button
    std::uint8_t batch_list = 0;             // the parsed script is a BATCH list
    std::atomic<std::uint8_t> terminate_batch{0};  // the batch run ends after the current slave
    std::atomic<std::uint8_t> dump_restart{0};  // write the restart file at RUN_DONE (the Stop menu sets it)
    int batch_delay = 1;                     // seconds a slave waits before it closes
    std::vector<std::string> batch_names;    // scripts of a BATCH list still to run
    std::atomic<bool> paused{false};         // a poll has seen the pause request (the run log says so)
    std::atomic<PDEThread*> child{nullptr};  // the batch slave now running
    Semaphore command{1};                    // the idle thread waits on it
    std::string last_error;                  // the message of the last error of a run
    std::string shortfall;                   // why the run has no answer, reasons joined by "; " ("" it has one)
    run_stages stages = run_stages::standard();

protected:
    void xrun() override;

private:
    // One state action.
    void step(int state);
    // The exception table: the next state for an error of a run.
    int on_error(int code, const std::string& message, const std::string& traceback, const textloc* where);
    // The states that need more than one line.
    void do_begin();
    void do_parse_state();
    void do_done();
    void do_close_state();
    void do_batch();
    // Runs the start-up (fresh: new workspaces) or the shutdown job on the pool.
    void pool_startup(bool fresh);
    void pool_shutdown(const char* label);
    // Asks whether the whole batch is to end (a halted slave).
    void ask_terminate_batch();
    // The run lock beside the script (script + ".lock", holding the process
    // id): taken at the start of a run and released when the run ends
    // (done, halted or failed), so that a second run of the script in its
    // folder refuses rather than mixing the log and plot file; a lock left by
    // a process that no longer exists is taken over. False, with the reason,
    // when another run holds it; a lock that cannot be made (a folder that is
    // not writable, a name too long) leaves the run unguarded, and unguarded
    // says so.
    bool take_run_lock(std::string& why, std::string& unguarded);
    void release_run_lock();
    // Removes temporaries of this script's outputs that a run which did not
    // end left in the script's folder.
    void remove_stale_temporaries();

    run_host* host_;
    run_options options_;
    PDEThread* parent_;
    std::atomic<int> run_state_{RUN_STARTUP};
    std::atomic<int> stop_code_{0};
    std::atomic<int> outcome_{outcome_none};
    std::atomic<int> run_kind_{0};
    // Keeps the run kind of the record for the GUI thread's reads.
    void publish_kind();
    std::unique_ptr<pdedat> pde_;
    std::unique_ptr<ServiceThreadVector> pool_;
    evalspace* workspace_ = nullptr;
    bfilio plotfile_;
    FILE* runlog_ = nullptr;
    FILE* debug_ = nullptr;
    bool own_debug_ = false;
    // Until a parse succeeds the debug text goes to an unnamed temporary, so
    // that a script that does not read leaves no debug file (null: none).
    FILE* early_debug_ = nullptr;
    // Until this run's script has been read its plot file is written under
    // this temporary name ("" none), and renamed once the parse succeeds.
    std::string plot_temp_;
    std::string plot_target_;    // the file the plot file's temporary becomes (a link's target)
    bool plot_refused_ = false;
    int system_errno_ = 0;             // the error number of the system error being handled
    bool lost_to_full_disk_ = false;   // the run was ended by a full disk  // the plot file's name named what a run may not replace
    // Once a parse has succeeded: creates the debug file from what the
    // temporary holds and writes on there from then on.
    void keep_debug_file();
    run_lock lock_;  // the run lock, held while a run goes
    Semaphore startup_{1};
    Mutex close_lock_;
    int system_errors_ = 0;
    int batch_worst_ = outcome_none;
};
