// A small text file held in memory as its lines.
//
// A linefile opens a file for reading and writing, hands out its lines one
// by one (reading the file only as far as needed) or loads them all, lets
// lines be appended, and writes every line back.  Each line keeps its line
// end as read; a line longer than 255 characters arrives as several lines.
// Writing back goes to a temporary file that replaces the original only when
// it is complete, so a failed write never leaves a cut file behind.
#pragma once

#include <cstdio>

#include "base/text/bstring.h"
#include "base/text/bstringvector.h"

// A text file held in memory as its lines.
class linefile {
public:
    // No file, no lines.
    linefile() = default;
    linefile(const linefile&) = delete;
    linefile& operator=(const linefile&) = delete;
    // close().
    ~linefile();

    // Opens the file for reading and writing (closing one still open); on
    // success the lines are dropped, the cursor and the at-end flag cleared.
    bool open(const char* path);
    // The number of the next line (reading one more from the file when the
    // lines run out); 0 at the end.
    int next_line();
    // open(), then every line; false only when the open fails.
    bool load(const char* path);
    // The cursor back before line 1; whether a file is open.
    bool rewind();
    // Appends the text as a new last line (the file is not touched); returns the line count.
    int append(const char* text);
    // Writes every line over the open file (which ends after the last one);
    // false without a file or when a write fails.
    bool write_all();
    // Writes every line to path through a temporary file that then replaces
    // it, and reopens path for reading and writing; false when any step fails.
    bool rewrite(const char* path);
    // Closes the file, drops the name and the lines; false when the close fails.
    bool close();
    // Cursor 0, at-end flag cleared, lines dropped; the file stays open.
    void reset();

    // Line i, 1 <= i <= line_count().
    const bstring& line(int i) const { return lines_[i]; }
    // Lines held.
    int line_count() const { return lines_.count(); }
    // The number of the last line handed out (0 before the first).
    int cursor() const { return cursor_; }
    // Whether the file has been read to its end.
    bool at_end() const { return at_end_; }
    // The file name.
    const bstring& name() const { return name_; }
    // Whether a stream is open.
    bool is_open() const { return stream_ != nullptr; }

private:
    FILE* stream_ = nullptr;
    int cursor_ = 0;
    bool at_end_ = false;
    bstring name_;
    bstringvector lines_;
};
