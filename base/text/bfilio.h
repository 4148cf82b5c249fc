// Buffered binary files.
//
// A bfilio is either the reader or the writer of one file: it works on a
// file descriptor with a buffer of the caller's size, keeps 64-bit
// positions, and reads and writes bytes, text lines, 16-, 32- and 64-bit
// numbers and strings prefixed by a 16-bit length.  Numbers go in the
// machine's own order unless byte reversal is switched on (the netCDF
// writer does, for big-endian output); no reader decides that by itself.
// Text files, plot files, display lists, the DXF reader and the export
// writers all go through it.
//
// Failed system calls raise a code-2 rt_exception "<operation>: <file>"
// followed by the system's text.  Writes always store the whole buffer or
// raise; the destructor closes a file of either mode and never throws.
#pragma once

#include <cstdint>

#include "base/text/bstring.h"

// Reverses the first n bytes in place (n below 2: nothing).
void reverse_bytes(void* bytes, int n);

// The buffered reader or writer of one binary file.
class bfilio {
public:
    // File states.
    enum : int { closed = 0, reading = 1, writing = 2, at_eof = 3, stopped = 4 };
    // The byte that marks the end of the text for line readers.
    static constexpr int end_byte = 26;

    bfilio() = default;
    bfilio(const bfilio&) = delete;
    bfilio& operator=(const bfilio&) = delete;
    // Closes the file whatever its mode; a failure is logged, never thrown.
    ~bfilio();

    // Opens a file for reading and fills the buffer; false (only the name
    // changed) when the file cannot be opened or its status read.
    bool openget(int buffer_size, const char* path);
    // Creates or truncates a file for writing (mode 0644); raises "Create".
    bool openput(int buffer_size, const char* path);
    // Closes a reader and frees its buffer; nothing when closed.
    void closeget();
    // Writes what is buffered, closes the descriptor and frees the buffer;
    // raises "Close" when the last write or the close failed.
    void closeput();
    // Takes over every field of the other, which is left closed and empty.
    void move(bfilio& other);
    // Switches byte reversal of numbers on (non-zero) or off.
    void set_swap(int flag) { swap_ = flag != 0; }

    // The next byte; 0 at the end of the file, then 26 on every call.
    std::uint32_t getc();
    // getc as an unsigned byte.
    std::uint8_t getbyte() { return std::uint8_t(getc()); }
    // Copies up to n bytes; returns how many (short at the end of the file,
    // where the rest of the destination is zeroed).
    int getbytes(void* dest, int n);
    // Numbers of 2, 2, 4, 4 and 8 bytes, reversed first when swap is on.
    std::uint16_t getushort();
    std::int16_t getshort();
    std::uint32_t getint();
    float getfloat();
    double getdouble();
    std::int64_t getint64();
    // Reads a 16-bit length and that many bytes into s; returns the bytes read.
    int getbstring(bstring& s);
    // Reads one line ended by NUL, LF, CR LF, CR or 26 into s.
    void getline(bstring& s);
    // What getline_checked found wrong with a line.
    enum line_fault { line_ok = 0, line_nul = 1, line_too_long = 2 };
    // getline that reports instead of raising: line_nul when the line ended
    // at a NUL byte, line_too_long (the line cut at the most a bstring holds
    // and the rest of it skipped) when it was longer.
    line_fault getline_checked(bstring& s);
    // One line into dest[0..n-1] without NUL; characters beyond n - 1 all go
    // to the last place.  Returns the places filled.
    int getline_chars(char* dest, int n);
    // A length-prefixed string into dest[0..n-1] (the rest of a longer one
    // is skipped, no NUL added); returns the stored length.
    int getstring_chars(char* dest, int n);
    // The logical position of the next byte.
    std::int64_t tell() const;
    // Reader: the file's current size.
    std::int64_t filesize();
    // Whether a reader has reached the end of the file.
    bool at_end() const { return state_ == at_eof; }
    // Reader: forgets the bytes read ahead; returns their count negated.
    std::int64_t drop_readahead();

    // Stores one byte.
    void putc(int c);
    // Stores n bytes; returns n.
    int putbytes(const void* src, int n);
    // Numbers of 2, 2, 4, 4, 4, 8 and 8 bytes, reversed first when swap is on.
    void putushort(std::uint16_t v);
    void putshort(std::int16_t v);
    void putint(std::int32_t v);
    void putuint(std::uint32_t v);
    void putfloat(float v);
    void putdouble(double v);
    void putint64(std::int64_t v);
    // 16-bit length, then the bytes.
    void putbstring(const bstring& s);
    // The same for a C string (at most 65535 bytes of it).
    void putstring(const char* s);
    // The bytes and a line feed.
    void putbstring_line(const bstring& s);
    // The bytes of a C string and a line feed.
    void putstring_line(const char* s);
    // The bytes alone.
    void putbstring_raw(const bstring& s);
    // Writes the buffered bytes and refreshes the file size; closed: nothing.
    void flush();
    // Writer: flushes and makes the file durable on disk (fsync).
    void sync();
    // Writer: writes n bytes at file position p at once, past the buffer.
    void put_at(std::int64_t p, const void* src, int n);
    // Moves to a 64-bit position (a writer writes its buffer first).
    void seek(std::int64_t p);

    // Current state (closed, reading, writing, at_eof, stopped).
    int state() const { return state_; }
    // The file size from the last status taken.
    std::int64_t size() const { return file_size_; }
    // The file name.
    const bstring& name() const { return name_; }

private:
    [[noreturn]] void illegal_state() const;
    void require_reader() const;
    void require_writer() const;
    // Raises the code-2 error "<op>: <name>" with the current errno.
    [[noreturn]] void system_error(const char* op) const;
    // Reads the next buffer; returns the bytes read (0 at the end).
    int fill(const char* op);
    // Writes n bytes completely; on failure raises `op` (state 4 when
    // nothing could be stored).
    void write_out(const void* p, std::size_t n, const char* op);
    // Writes the buffered bytes; the base moves past them.
    void spill(const char* op);
    // Frees the buffer and takes its bytes off the thread's count.
    void free_buffer();
    // Allocates a zeroed buffer of n bytes and counts it.
    void new_buffer(int n);
    // From a closed file with no buffer: names it path and opens it with
    // flags (retried on EINTR); returns the descriptor or -1.
    int open_descriptor(const char* path, int flags);
    // Takes fd with a new buffer of buffer_size bytes (fd is closed when the
    // buffer cannot be had); native byte order, base 0.
    void adopt(int fd, int buffer_size);
    // Reads a line, handing each character to put; returns the end byte.
    template <class Put> int read_line(Put put);
    template <class T> T get_value();
    template <class T> void put_value(T v);

    int state_ = closed;
    bool swap_ = false;
    int fd_ = -1;
    unsigned char* buffer_ = nullptr;
    int buffer_size_ = 0;
    int held_ = 0;
    int offset_ = 0;
    std::int64_t base_ = 0;
    std::int64_t file_size_ = 0;
    bstring name_;
};
