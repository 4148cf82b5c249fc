// The one exception type of the system and the raisers that every module
// calls to give up.  Every raiser writes its line to the raising thread's log
// stream before it throws, so the debug log records errors that a catcher
// later swallows.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "base/text/textloc.h"

class tree;

// Error codes carried by rt_exception.
enum rt_code : int {
    rt_none = 0,        // empty error record
    rt_program = 1,     // container misuse, internal inconsistency, halts
    rt_system = 2,      // failed operating-system call
    rt_script = 100,    // error in the user's script at a known position
    rt_interrupt = 101, // the user asked the run to close
    rt_halt = 107,      // the user asked the run to stop
    rt_unanswered = 108, // a run without a window stopped at a warning it could not ask about
    rt_edit = 255,      // the user chose "Edit" after a script problem
};

// The one exception type, thrown by value and caught by reference.
class rt_exception : public std::exception {
public:
    // An empty error record (code 0).
    rt_exception() = default;
    // Code only; for code 2 also the system's error text and a traceback.  Writes nothing.
    explicit rt_exception(int code);
    // Message and code, with the raising thread's traceback; logs "RT_Exception".
    rt_exception(const char* msg, int code);
    // Message, a traceback taken elsewhere (a fault handler) and code; logs "RT_Exception".
    rt_exception(const char* msg, const char* traceback, int code);

    // The message text.
    const char* what() const noexcept override { return message.c_str(); }

    int code = 0;           // rt_code: 0 none, 1 program, 2 system, 100 script, ...
    int system_error = 0;   // errno for code 2
    std::string message;    // the error text
    std::string traceback;  // the raising thread's 10-line traceback
    std::optional<textloc> location;  // for code 100
};

// Misuse of a container or library object: "TRAP: %s" to stdout and the log.
[[noreturn]] void TRAP(const char* msg);
[[noreturn]] inline void TRAP(const std::string& msg) { TRAP(msg.c_str()); }
// Internal inconsistency: "UNCLE: %s" to stdout and the log.
[[noreturn]] void UNCLE(const char* msg);
[[noreturn]] inline void UNCLE(const std::string& msg) { UNCLE(msg.c_str()); }
// TRAP "Length Error %d:%d in %s".
[[noreturn]] void length_error(int a, int b, const char* op);
// TRAP "Index Error [%d] of %d in %s".
[[noreturn]] void index_error_in(int index, int count, const char* op);
// TRAP "Index Error [%d] of %d".
[[noreturn]] void index_error(int index, int count);
// UNCLE "Call %s from wrong thread!" unless called on the GUI thread; returns its index.
int check_main_thread(const char* op);
// The interrupt poll: 0 when no request, waits while paused (1), raises
// "INTERRUPT" on abort (2), and returns any other value to the caller.
int check_interrupt(std::atomic<int>* word);

// Errors in the user's script, internal processing errors and halts.
namespace Thrower {
// Code 1 "Error: \n<msg>\nRun Halted.", printed to stdout and the log.
[[noreturn]] void halt(const char* msg);
// Code 1 "Error: <msg>" and the internal-error notice, printed to stdout and the log.
[[noreturn]] void internal_error(const char* msg);
// Code 100 at a script position: "***** Line %d Col %d:" and the message to
// both streams; the thrown message has the extras appended without separator.
[[noreturn]] void parse_error(const textloc& where, const char* msg,
                              const char* extra1 = nullptr, const char* extra2 = nullptr);
// parse_error at line 0, column 0 and no file.
[[noreturn]] void parse_error_noloc(const char* msg, const char* extra1 = nullptr,
                                    const char* extra2 = nullptr);
// A script error at an expression tree's position (printing the tree to the
// log); an internal error when the tree has no position.
[[noreturn]] void node_error(tree* node, const char* msg, const char* extra1 = nullptr,
                             const char* extra2 = nullptr);
// Code 101 without message or traceback: the user closed the run.
[[noreturn]] void user_interrupt();
// Code 107 without message or traceback: the user stopped the run.
[[noreturn]] void user_halt();
// The same as user_interrupt.
[[noreturn]] void interrupt();
// Code 101 with a message (logged).
[[noreturn]] void user_interrupt_msg(const char* msg);
// Stores a flag word that nothing reads.
void set_flag(int value);
}  // namespace Thrower

// A record of ten text slots; construction fills the first five with copies
// of the given texts (null: the empty text), the other five stay empty.
class text_record {
public:
    static constexpr int slots = 10;
    text_record(const char* t1, const char* t2, const char* t3, const char* t4, const char* t5);
    // Text slot i, 1..10.
    const std::string& text(int i) const { return texts_.at(size_t(i - 1)); }
    // Replaces the fourth text (null: the empty text).
    void set_text4(const char* t);

private:
    std::array<std::string, slots> texts_;
};

// Hooks that the expression engine registers so that node_error can show
// and place a tree without this library depending on it.
namespace trees {
// Prints a tree under a title.
using print_tree_fn = void (*)(tree* node, FILE* f, const char* title);
// Works out a node's script position where it has none.
using infer_position_fn = void (*)(tree* node);
// A node's script position.
using tree_position_fn = textloc (*)(const tree* node);
// Installs the expression engine's three hooks.
void register_tree_hooks(print_tree_fn print, infer_position_fn infer, tree_position_fn position);
// Prints the tree through the registered hook (nothing without one).
void print_tree(tree* node, FILE* f, const char* title);
// Places the node through the registered hook (nothing without one).
void infer_position(tree* node);
// The node's script position (no position when no engine is registered).
textloc position(const tree* node);
}  // namespace trees
