// What the system needs of the operating system: the fault-signal handlers
// that turn a memory or floating-point fault in a worker or solver thread
// into an ordinary rt_exception, the texts of those signals and a fault
// injector, the program, user and current folders, file status, a
// non-blocking key poll on the console, and the C library's error number.
//
// A thread turns faults into exceptions only inside a recovery_point: a
// synchronous SIGSEGV, SIGBUS, SIGFPE or SIGILL raised by the kernel while one
// is armed resumes the thread in a function that throws rt_exception as if
// the faulting instruction had called it (the build uses
// -fnon-call-exceptions), so the interrupted frames unwind normally and their
// locks are released.  That is done only where unwinding is sound: the
// faulting instruction lies in our own program (not in a C library routine),
// and it and every call from there up to the frame that armed the point lie
// in exception regions (the compiler counts memory accesses and arithmetic
// as instructions that may throw, but not an illegal instruction, and
// nothing inside a noexcept frame).  Should a lock of ours still be held
// when a converted fault has unwound to the recovery point, the program ends.
// Any other fault, and every SIGABRT, writes the traceback with write(2),
// restores the default action and re-raises, which ends the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/runtime/outfile.h"

namespace platform {

// Installs the fault handlers for the whole process; a second call changes nothing.
void set_signals();
// Kept for the exit sequence: the handlers stay installed until the process ends.
void unset_signals();
// The text of a caught signal: "Floating-Point Error", "Memory Protection Fault" or "Unknown Signal".
const char* signal_text(int sig);
// Fault injector: on average n of 256 calls fail as a memory protection
// fault (odd draw) or a floating-point error (even draw).  The failure is the
// same rt_exception the fault handlers throw.  Each thread draws from its own
// generator (never the C library's shared one).
void random_signal(int n);

// Arms the calling thread's recovery point for the guard's lifetime (nesting
// allowed).  While armed, a synchronous fault in this thread becomes an
// rt_exception (code 1, the signal's text, the traceback at the fault).  The
// first guard of a thread gives it its own alternate signal stack.
class recovery_point {
public:
    recovery_point();
    ~recovery_point();
    recovery_point(const recovery_point&) = delete;
    recovery_point& operator=(const recovery_point&) = delete;

private:
    const void* outer_;  // the recovery point armed before this one
    int locks_;          // Mutex levels the thread held when this was armed
    int faults_;         // faults the thread had converted by then
};

// The folder of the running program, ending with "/" (ends the process with
// status 1 when /proc/self/exe cannot be read).
std::string exe_dir();
// $HOME ended with "/" (the empty text when unset or empty); returns the
// length before the "/" was added.
int home_dir(std::string& out);
// home_dir; returns the whole length, the final "/" included.
int home_dir_len(std::string& out);
// home_dir + name, created with mode 0755 (an existing folder is fine), then
// "/"; returns the length before that "/".
int make_user_dir(std::string& out, const char* name);
// The folder texts of the product identity: the program folder from
// exe_dir and, when make_user_folder, the user folder from make_user_dir of
// "quorvan6user" (otherwise it is left empty and nothing is created).
void set_folder_texts(bool make_user_folder);
// The current working folder ended with "/"; returns the length before the "/" was added.
int current_dir(std::string& out);
// current_dir; returns the whole length, the final "/" included.
int current_dir_len(std::string& out);
// Makes the path the current working folder: 0, or -1 with errno set.
int change_dir(const char* path);

// Status of a path: false when it cannot be examined; writable is the
// owner-write bit, directory whether it is a folder, size in bytes.
bool file_info(const char* path, bool* writable, bool* directory, std::int64_t* size);
// True when the path can be examined and is not a folder.
bool file_exists(const char* path);

// create_temp, create_fresh and is_temp_name: see base/runtime/outfile.h.

// Polls the console without waiting; a key that came is pushed back.
bool key_pressed();

// The C library's current error number.
int last_errno();
// The system's text for the current error number.
std::string errno_text();

// Hooks that need no work on this platform.
void nop_hook1();
void nop_hook2();
void nop_hook3();
void nop_hook4();
int zero_hook1();
int zero_hook2();
int zero_hook3();
int zero_hook4();

// The machine's physical memory in bytes (0 when it cannot be read).
double physical_memory();
// The bytes of memory the process holds resident now (0 when it cannot be read).
double resident_memory();

// The process's memory in bytes, each 0 when it cannot be read: its address
// space and resident set now, and the largest each has been.
struct memory_use {
    double size = 0, resident = 0, peak_size = 0, peak_resident = 0;
};
memory_use process_memory();

}  // namespace platform

// Called after set_signals and when a job's file is opened; nothing to do here.
void platform_hook();
// Task-list answer that needs no work on this platform.
void empty_hook();
// Task-list answer that reports success on this platform.
int true_hook();
