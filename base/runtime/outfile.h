// The one way every output file of a run is written.
//
// What an output's name names when it is opened decides how it is written:
//  - nothing, or a regular file that only this name names: a temporary
//    beside it is written and, once it is whole, renamed over the name, so
//    a reader never sees half a file and a failed write leaves the old one;
//  - a regular file with more than one name (a hard link): the temporary is
//    written whole and then copied into the file, so that every name sees
//    the new text;
//  - a read-only regular file: refused ("the file is read-only");
//  - a character device, a FIFO or a socket (/dev/null, a pipe a reader
//    waits on, /dev/stdout): written in place, as the user meant, never
//    replaced.  A FIFO without a reader is an error, not a wait;
//  - a folder or a block device: refused.
// A symbolic link is judged by what it points to; a regular file behind a
// link is replaced beside its target, so the link stays a link.
//
// A temporary's name is the output's name with ".tmp" and six random
// characters, the output's name cut short where the whole would be longer
// than the folder allows, so any name the file system takes can be written.
// The first time a process writes an output it removes the temporaries of
// that output that a killed run left: files of that form, regular, owned by
// this user and older than this process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>


// How an output's name is to be written, as judged when it is opened.
struct output_target {
    enum way { replace, copy_into, in_place, refused };
    way how = replace;
    std::string target;             // the file that gets the text (a link's target)
    mode_t mode = 0;                // the mode a temporary gets (a replaced file's own)
    bool device = false;            // in place: a character device (seekable or not, never replaced)
    int error = 0;                  // refused: the error number
    const char* why = nullptr;      // refused: what was refused, when the system's text would not say
};

// One output file while it is written.
class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    // Discards an output that was not committed.
    ~output_file() { discard(); }

    // Opens the output of path for writing; false (error() and reason() set) when it cannot.
    bool open(const std::string& path);
    // The stream to write (null when not open).
    FILE* stream() const { return f_; }
    // Completes the output: the stream's error state, its flush and its close
    // are checked and only a whole file is renamed into place (or copied into
    // a linked file); false, with the old file untouched, on any failure.
    bool commit();
    // Drops an open output: a temporary is removed; an output written in place stays as written.
    void discard();
    // The error number of the failure (0: none).
    int error() const { return error_; }
    // Sets the error number of a failure found by the writer itself.
    void set_error(int e) { error_ = e; }
    // Why the output could not be written: the system's text or what was refused.
    std::string reason() const;
    // The name written until the commit ("" when the output is written in place).
    const std::string& temp() const { return temp_; }

private:
    bool fail(int e, const char* refused = nullptr);
    bool copy_into_target();

    FILE* f_ = nullptr;
    output_target::way way_ = output_target::replace;
    std::string target_;   // the file that gets the text (a link's target)
    std::string temp_;     // the temporary written until the commit
    int error_ = 0;
    const char* refused_ = nullptr;  // what was refused, when it was
};

namespace platform {

// Judges what the output name path names now (see above).
output_target judge_output(const std::string& path);
// Creates a temporary beside path for an output to be renamed over it: a
// new file (O_EXCL: a planted link or file is never followed or reused)
// named as above, mode 0666 less the umask.  Returns the stream ("wb") and
// sets temp; null with errno set when it cannot be made.
FILE* create_temp(const std::string& path, std::string& temp);
// Opens a new file at path for writing without following or reusing what
// the name named (a planted link, a hard link): a temporary is made beside
// it and renamed over the name before the first write.  Null with errno set
// when it cannot.
FILE* create_fresh(const std::string& path);
// Whether a file name is that of a temporary of an output whose name starts with prefix.
bool is_temp_name(const std::string& name, const std::string& prefix);
// Whether a file name is that of a temporary of the output named base (no
// folder) in a folder that takes names of at most limit bytes.
bool is_temp_of(const std::string& name, const std::string& base, std::size_t limit = 255);
// Removes the temporaries of the output at path that a run of this user
// left before this process began; once per output and process.
void remove_stale_temps(const std::string& path);

}  // namespace platform
