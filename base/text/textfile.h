// Text files held as a window of lines, and the stack of include files.
//
// A textfile holds a script or data file in memory as a window of lines
// with a read position, and hands the text to a tokenizer one character at
// a time: every non-empty line ends in one line feed, runs of line ends
// reach the tokenizer as one.  It supports pushback, text locations for
// error messages, a return to a saved location and extraction of the text
// between two locations.  Files with more lines than the window's limit
// (data tables) slide the window forward as reading proceeds, keeping the
// last five lines.
//
// A textfilegroup is the script reader's stack of nested include files: it
// owns every textfile of one script, keeps the file being read and the
// chain of files that included it, and reuses a file included again.
//
// Lifetime of locations: a textloc names its textfile by pointer, and
// script errors and expression trees carry textlocs well after the file was
// read.  A textfile made by textfile::create (as every file of a group is)
// is therefore never freed: textfile::retire drops its text and keeps the
// small record, with its name, for the rest of the process, so that a
// location carried by an error or a tree never dangles.
#pragma once

#include <cstdio>
#include <string>

#include "base/text/bfilio.h"
#include "base/text/bstring.h"
#include "base/text/bstringvector.h"
#include "base/text/textloc.h"

// A script or data file held as a window of lines with a read position.
class textfile {
public:
    // Read-buffer size for opening files.
    static constexpr int default_buffer_size = 32768;
    // Window limit of script and include files.
    static constexpr int script_line_limit = 65536;
    // Lines kept when the window slides.
    static constexpr int slide_keep = 5;

    // Empty window, nothing loaded.
    textfile();
    textfile(const textfile&) = delete;
    textfile& operator=(const textfile&) = delete;
    ~textfile() { destruct(); }

    // A new textfile whose record outlives every location into it (see above).
    static textfile* create();
    // Drops the text of a file made by create and keeps its record.
    static void retire(textfile* f);

    // Closes the reader and releases the text, the pending characters and the name.
    void destruct();
    // Reads a file into a window of at most n lines, drops trailing empty
    // lines and positions at line 1; false (nothing changed) when the file
    // cannot be opened.
    bool open(const char* name, int n);
    // Reads a file into the window; false when it cannot be opened.
    bool read_file(const char* name, int n);
    // Takes the name and a copy of the lines; positioned by a later rewind.
    bool load_lines(const char* name, const bstringvector& lines);
    // Splits a NUL-terminated text into lines and positions at line 1.
    int load_text(const char* text);
    // Takes the name; the caller fills the window through lines().
    bool init(const char* name);
    // The window's lines (positions 1..count).
    bstringvector& lines() { return window_; }
    // Copies the name out.
    void get_name(bstring& out) const { out.copy(name_); }
    // The name the text was read from or given.
    const bstring& name() const { return name_; }
    // Buffer size for later opens.
    void set_buffer_size(int n) { buffer_size_ = n; }
    // Stream on which each line is echoed as "%5d| %s\n" when reading enters it.
    void set_listing(FILE* f) { listing_ = f; }

    // Moves to column 1 of the next line; its window position, 0 at the end.
    int next_line();
    // The next raw character (0..255): pushback first, a line feed after each
    // non-empty line, 0 at the end of the text.
    int next_char();
    // The tokenizer's get-character.
    int read_char() { return coded_ ? read_coded() : next_char(); }
    // Pushes a character back (handed out again last-pushed first).
    void unget_raw(int c) { pushback_.add_char(char(c)); }
    // The tokenizer's push-back.
    void unget(int c);
    // The position of the next character still to be handed out.
    void location(textloc& out) const;
    // location() as a value.
    textloc location() const {
        textloc t;
        location(t);
        return t;
    }
    // Moves the read position to a line held in the window ("SEEK outside buffer.").
    void seek(int line, int column);
    // Back to the start of the window; result of next_line.
    int rewind();
    // The text from (line1, column1) up to (line2, column2), line ends as
    // blanks, at most limit characters; true when the text was longer and cut there.
    bool extract(bstring& out, int line1, int column1, int line2, int column2, int limit = bstring::max_length);
    // The text of one line of the window.
    void get_line(bstring& out, int line);
    // Replaces the text of one line of the window.
    void replace(int line, const bstring& text);
    // Writes the window's lines to the file of the text's name through a
    // temporary file in the same folder, synced and renamed over it; false
    // (the old file untouched, the reason logged) on any failure, and for a
    // text of which the window holds only a part.
    bool save();
    // Takes the name, then save.
    bool save_as(const char* name);
    // Releases the text and closes the reader.
    void close();
    // Coded script text is not supported: these raise a script error.
    void start_coded();
    void read_code_word();
    // Leaves the coded mode (nothing to leave).
    void end_coded();

    // Read position and window bounds.
    int column() const { return column_; }
    int line() const { return line_; }
    int window_offset() const { return offset_; }
    int last_line() const { return last_; }
    // Whether the file holds lines beyond the window.
    bool more_lines() const { return more_; }

private:
    bstring& at(int p) { return window_[p]; }
    int count() const { return window_.count(); }
    // Whether a line is held in the window.
    bool held(int line) const { return offset_ < line && line <= last_; }
    // Reads the next line of the reader into window position k; true at the end.
    bool read_line_into(int k);
    // Slides the window forward over the reader's next lines.
    void slide();
    int read_coded();
    // Writes the lines to a path; false with the reason in `why`.
    bool write_lines(const char* path, std::string& why);

    std::uint32_t coded_state_ = 0;
    int buffer_size_ = default_buffer_size;
    std::uint32_t coded_params_[2] = {0, 0};
    bstring name_;
    int column_ = 1;
    int line_ = 0;
    int offset_ = 0;  // line number before window position 1
    int last_ = 0;    // line number of the last line held
    bstringvector window_;
    bfilio reader_;
    bfilio writer_;
    bool loaded_ = true;
    bool more_ = false;
    bool coded_ = false;
    bstring pushback_;
    bstring coded_pending_;
    FILE* listing_ = nullptr;
};

class rt_exception;

// Adds the line "in <kind> '<name>'" ("in Table File 'data.tbl'") to a script
// error raised at a line of the data file f, unless its message already
// names the file: the file's own faults (a NUL byte, an overlong line) then
// read as the file's, not the script's.
void mention_file(rt_exception& e, const textfile& f, const char* kind, const char* name);

// A growable 1-based vector of text locations.
class textlocvector {
public:
    textlocvector() = default;
    textlocvector(const textlocvector&) = delete;
    textlocvector& operator=(const textlocvector&) = delete;
    ~textlocvector() { release(); }

    // Allocates cap + 1 zeroed records ("VECTOR NOT EMPTY" when it has some).
    void create(int count, int cap);
    // Grows to at least cap (records kept); count = count.
    void resize(int count, int cap);
    // Appends a location (growing by 8); returns the new count.
    int append(const textloc& t);
    // Frees the records.
    void release();
    // Record i (1-based).
    textloc& operator[](int i) { return data[i]; }

    int count = 0;
    int capacity = 0;
    textloc* data = nullptr;
};

// The stack of nested include files of one script.
class textfilegroup {
public:
    // Table entries: the main file and at most 100 inclusions, each counted
    // (a file included again counts again), so at most 101 levels.
    static constexpr int max_includes = 100;
    static constexpr int table_size = max_includes + 2;
    static constexpr int max_files = max_includes + 1;

    textfilegroup() = default;
    textfilegroup(const textfilegroup&) = delete;
    textfilegroup& operator=(const textfilegroup&) = delete;
    ~textfilegroup() { destruct(); }

    // Makes a file current, from the given lines or else from disk; a file
    // of the same name already held is rewound and reused.  False, with the
    // including file still current, when it cannot be read; a script error
    // for a file that includes itself or for more than 100 inclusions.
    bool nest_file(const char* name, const bstringvector* lines);
    // Ends the current file: true with the including file current again,
    // false at the end of the main file.
    bool pop_file();
    // Rewinds every file and makes file 1 current at depth 1 with the listing stream.
    void reset(FILE* listing);
    // Retires every held file (their locations stay valid) and empties the chain.
    void destruct();

    // The file being read; null before the first nest.
    textfile* current() const { return current_; }
    // Files nested now (0: none).
    int depth() const { return depth_; }
    // Files held.
    int file_count() const { return file_count_; }
    // Held file k (1-based).
    textfile* file(int k) const { return files_[k]; }

private:
    // Pushes the current file and makes file k current.
    void push_current(int k);

    int depth_ = 0;
    int inclusions_ = 0;  // files nested into the main file since the last reset
    int file_count_ = 0;
    int current_index_ = 0;
    int index_stack_[table_size] = {};
    textfile* files_[table_size] = {};
    textfile* current_ = nullptr;
};
