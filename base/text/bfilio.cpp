// Buffered binary files: buffer management, complete writes, line reading
// and numbers in either byte order.
#include "base/text/bfilio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

// Reads and writes one file through a heap buffer over a POSIX descriptor, with state_ deciding
// whether the reading or the writing methods may run. Opening goes through open_descriptor and
// adopt; after that a reader takes bytes from the buffer and calls fill when they run out, while a
// writer stores bytes and calls spill when there is no room. For a reader base_ is the file
// position just after the buffered bytes, for a writer the position just before them, and tell and
// seek depend on that difference. Numbers pass through reverse_bytes when swapping is on.
void reverse_bytes(void* bytes, int n) {
    auto* b = static_cast<unsigned char*>(bytes);
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        unsigned char t = b[i];
        b[i] = b[j];
        b[j] = t;
    }
}

// ---- state, errors, buffer -------------------------------------------------

void bfilio::illegal_state() const { UNCLE("Illegal file state (" + std::to_string(state_) + ")"); }

void bfilio::require_reader() const {
    if (state_ != reading && state_ != at_eof) illegal_state();
}

void bfilio::require_writer() const {
    if (state_ != writing) illegal_state();
}

void bfilio::system_error(const char* op) const {
    // Building the message can change errno, so it is saved first and put back just before the
    // exception is made.
    int err = errno;
    std::string m = std::string(op) + ": " + name_.c_str();
    errno = err;
    throw rt_exception(m.c_str(), rt_system);
}

void bfilio::new_buffer(int n) {
    if (buffer_) UNCLE("Duplicate buffer allocation");
    if (n < 1) TRAP("bfilio buffer size " + std::to_string(n));
    // buffer_size_ and the thread's count are set only once the memory exists, so free_buffer
    // later takes off exactly what was added here.
    buffer_ = static_cast<unsigned char*>(std::calloc(size_t(n), 1));
    if (!buffer_) UNCLE("Memory allocation failed");
    buffer_size_ = n;
    count_allocated(n);
}

void bfilio::free_buffer() {
    if (!buffer_) return;
    std::free(buffer_);
    buffer_ = nullptr;
    count_allocated(-std::int64_t(buffer_size_));
}

int bfilio::fill(const char* op) {
    ssize_t r;
    do r = ::read(fd_, buffer_, size_t(buffer_size_));
    while (r < 0 && errno == EINTR);
    // A failed read raises before held_, offset_ and base_ change, so the logical position stays
    // as it was.
    if (r < 0) system_error(op);
    held_ = int(r);
    offset_ = 0;
    // base_ keeps pace with the descriptor: after a first read of 4096 bytes it is 4096, and
    // tell() gives 4096 - 4096 + 0 = 0.
    base_ += r;
    return held_;
}

void bfilio::write_out(const void* p, std::size_t n, const char* op) {
    auto* b = static_cast<const unsigned char*>(p);
    while (n > 0) {
        ssize_t w = ::write(fd_, b, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            system_error(op);
        }
        if (w == 0) {  // the system takes nothing: give up on this file
            // In this state require_writer refuses further puts, and closeput skips its last write
            // and reports EIO.
            state_ = stopped;
            errno = EIO;
            system_error(op);
        }
        b += w;
        n -= size_t(w);
    }
}

// ---- opening and closing ---------------------------------------------------

int bfilio::open_descriptor(const char* path, int flags) {
    if (state_ != closed) illegal_state();
    if (buffer_) UNCLE("Duplicate buffer allocation");
    // The name is set before the open, so that openput can report a failed open with it.
    name_.assign(path);
    int fd;
    do fd = ::open(path, flags | O_LARGEFILE | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void bfilio::adopt(int fd, int buffer_size) {
    try {
        // From here on fd belongs to this object. It goes into fd_ only after the buffer exists,
        // so a descriptor closed in the handler is not closed again by the destructor.
        new_buffer(buffer_size);
    } catch (...) {
        ::close(fd);
        throw;
    }
    fd_ = fd;
    swap_ = false;
    base_ = 0;
}

bool bfilio::openget(int buffer_size, const char* path) {
    QV_TRACE("bfilio::openget");
    int fd = open_descriptor(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    // Done before adopt, so on failure the descriptor is the one thing to give back.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    adopt(fd, buffer_size);
    file_size_ = st.st_size;
    // Must come before the first fill: closeget does nothing for a closed file, and the handler
    // below needs it to release the descriptor and the buffer.
    state_ = reading;
    try {
        // An empty file opens normally: fill returns 0, the state stays reading, and the first
        // getc finds the end.
        fill("Open");
    } catch (...) {
        closeget();
        throw;
    }
    return true;
}

bool bfilio::openput(int buffer_size, const char* path) {
    QV_TRACE("bfilio::openput");
    int fd = open_descriptor(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) system_error("Create");
    adopt(fd, buffer_size);
    state_ = writing;
    held_ = buffer_size;
    offset_ = 0;
    file_size_ = 0;
    return true;
}

void bfilio::closeget() {
    QV_TRACE("bfilio::closeget");
    if (state_ == closed) return;
    require_reader();
    ::close(fd_);
    fd_ = -1;
    free_buffer();
    state_ = closed;
}

void bfilio::closeput() {
    QV_TRACE("bfilio::closeput");
    if (state_ == closed) return;
    if (state_ != writing && state_ != stopped) illegal_state();
    // Write, close and free whatever happens, then report the first failure.
    int err = 0;
    if (state_ == writing) {
        try {
            write_out(buffer_, size_t(offset_), "Close");
        } catch (const rt_exception& e) {
            // The error code is kept rather than raised, so that the descriptor and the buffer are
            // still released below.
            err = e.system_error ? e.system_error : EIO;
        }
    } else {
        err = EIO;  // a write was already lost
    }
    // Not repeated on EINTR: Linux has released the descriptor by then, and another thread may
    // already have been given its number.
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    free_buffer();
    state_ = closed;
    offset_ = 0;
    if (err) {
        // system_error takes the code from errno, which later calls may have changed since the
        // failure.
        errno = err;
        system_error("Close");
    }
}

bfilio::~bfilio() {
    if (state_ == closed) return;
    try {
        if (state_ == reading || state_ == at_eof)
            closeget();
        else
            closeput();
    } catch (const rt_exception& e) {
        FILE* log = current_context()->log_stream;
        if (log) {
            std::fprintf(log, "bfilio: closing %s failed: %s\n", name_.c_str(), e.message.c_str());
            std::fflush(log);
        }
    }
    // closeput sets fd_ to -1 and frees the buffer before it raises, so after a logged failure
    // there is nothing left here to release twice.
    if (fd_ >= 0) ::close(fd_);
    free_buffer();
}

void bfilio::move(bfilio& o) {
    if (this == &o) return;
    if (state_ != closed) illegal_state();
    free_buffer();
    state_ = o.state_;
    swap_ = o.swap_;
    fd_ = o.fd_;
    buffer_ = o.buffer_;
    buffer_size_ = o.buffer_size_;
    held_ = o.held_;
    offset_ = o.offset_;
    base_ = o.base_;
    file_size_ = o.file_size_;
    name_.move(o.name_);
    // The source must forget the descriptor and the buffer, or both objects would release them.
    // The thread's count stays as it is, since the buffer only changes hands.
    o.state_ = closed;
    o.swap_ = false;
    o.fd_ = -1;
    o.buffer_ = nullptr;
    o.buffer_size_ = o.held_ = o.offset_ = 0;
    o.base_ = o.file_size_ = 0;
}

// ---- reading ---------------------------------------------------------------

std::uint32_t bfilio::getc() {
    if (state_ == at_eof) return end_byte;
    if (state_ != reading) illegal_state();
    // The end shows only when a byte beyond the data is asked for: after 10 calls on a 10-byte
    // file the state is still reading, the 11th call gives 0 and the 12th gives 26.
    if (offset_ >= held_ && fill("Read") == 0) {
        state_ = at_eof;
        return 0;
    }
    return buffer_[offset_++];
}

int bfilio::getbytes(void* dest, int n) {
    auto* d = static_cast<unsigned char*>(dest);
    // A count of zero or less returns before the state is checked, so it is accepted in any state.
    if (n <= 0) return 0;
    if (state_ == at_eof) {
        std::memset(d, 0, size_t(n));
        return 0;
    }
    if (state_ != reading) illegal_state();
    int got = 0;
    while (got < n) {
        if (offset_ >= held_ && fill("Read") == 0) {
            state_ = at_eof;
            std::memset(d + got, 0, size_t(n - got));
            break;
        }
        // A request may span buffers: for 10 bytes with 4 left, this copies 4, the next round
        // refills, and 6 more follow.
        int k = std::min(n - got, held_ - offset_);
        std::memcpy(d + got, buffer_ + offset_, size_t(k));
        offset_ += k;
        got += k;
    }
    return got;
}

template <class T>
T bfilio::get_value() {
    unsigned char b[sizeof(T)];
    // Bytes missing at the end of the file count as zero. With a single byte 5 left, getushort on
    // a little-endian machine gives 5, or 1280 with swapping on.
    getbytes(b, int(sizeof(T)));
    if (swap_) reverse_bytes(b, int(sizeof(T)));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

std::uint16_t bfilio::getushort() { return get_value<std::uint16_t>(); }
std::int16_t bfilio::getshort() { return get_value<std::int16_t>(); }
std::uint32_t bfilio::getint() { return get_value<std::uint32_t>(); }
float bfilio::getfloat() { return get_value<float>(); }
double bfilio::getdouble() { return get_value<double>(); }
std::int64_t bfilio::getint64() { return get_value<std::int64_t>(); }

int bfilio::getbstring(bstring& s) {
    QV_TRACE("bfilio::getbstring");
    // The cast undoes the sign: a stored length of 40000 comes back from getshort as -25536 and
    // becomes 40000 again.
    int m = std::uint16_t(getshort());
    int keep = std::min(m, bstring::max_length);
    s.resize(keep, keep);
    int got = getbytes(s.text, keep);
    for (int k = keep; k < m; ++k) getc();  // beyond what a bstring holds
    // Cuts the length to what was really read and puts the terminator there.
    s.resize(got, 0);
    return got;
}

template <class Put>
int bfilio::read_line(Put put) {
    std::uint32_t c;
    while ((c = getc()) != 0 && c != 10 && c != 13 && c != end_byte) put(char(c));
    // A real byte 26 ends a text file even with data after it; seeking back to before base_ makes
    // it readable again.
    if (c == end_byte) state_ = at_eof;
    if (c == 13) {
        std::uint32_t d = getc();
        // The getc above has just advanced offset_, even if it had to refill, so one step back
        // stays inside the buffer. At the end of the file nothing was taken, hence the state test.
        if (d != 10 && state_ == reading) --offset_;  // give it back
    }
    return int(c);
}

void bfilio::getline(bstring& s) {
    QV_TRACE("bfilio::getline");
    if (!s.text) s.resize(0, 16);
    s.resize(0, 0);
    if (state_ == at_eof) return;
    read_line([&](char c) {
        // Raising here leaves the rest of the line unread, and the next getline goes on inside it;
        // getline_checked reads to the end of the line instead.
        if (s.length >= bstring::max_length)
            throw rt_exception(("Line longer than " + std::to_string(bstring::max_length) +
                                " characters in " + name_.str())
                                   .c_str(),
                               rt_program);
        s.add_char(c);
    });
}

bfilio::line_fault bfilio::getline_checked(bstring& s) {
    QV_TRACE("bfilio::getline_checked");
    if (!s.text) s.resize(0, 16);
    s.resize(0, 0);
    if (state_ == at_eof) return line_ok;
    bool cut = false;
    int c = read_line([&](char ch) {
        if (s.length >= bstring::max_length) cut = true;
        else s.add_char(ch);
    });
    if (cut) return line_too_long;
    // getc gives 0 also at the end of the data; only a byte read is a NUL.
    return c == 0 && state_ == reading ? line_nul : line_ok;
}

int bfilio::getline_chars(char* dest, int n) {
    if (state_ == at_eof) return 0;
    int k = 0;
    read_line([&](char c) {
        if (n < 1) return;
        // With n = 4 the line "abcdef" stores a, b and c, then d, e and f in turn in the last
        // place, giving "abcf" and a result of 4.
        if (k < n - 1)
            dest[k++] = c;
        else
            dest[n - 1] = c, k = n;
    });
    return k;
}

int bfilio::getstring_chars(char* dest, int n) {
    int m = std::uint16_t(getshort());
    int keep = std::min(m, std::max(n, 0));
    getbytes(dest, keep);
    for (int k = keep; k < m; ++k) getc();
    return m;
}

std::int64_t bfilio::tell() const {
    if (state_ == writing) return base_ + offset_;
    // With base_ 4096, held_ 4096 and 10 bytes consumed this is 10.
    return base_ - held_ + offset_;
}

std::int64_t bfilio::filesize() {
    require_reader();
    struct stat st;
    if (::fstat(fd_, &st) != 0) system_error("Read");
    file_size_ = st.st_size;
    return file_size_;
}

std::int64_t bfilio::drop_readahead() {
    if (state_ != reading) illegal_state();
    // With base_ 100, held_ 100 and offset_ 30 the result is -70 and tell() stays 30. The
    // descriptor itself is not moved and still stands at 100.
    std::int64_t dropped = offset_ - held_;
    base_ = base_ - held_ + offset_;
    held_ = 0;
    offset_ = 0;  // so that tell() stays the logical position
    return dropped;
}

// ---- writing ---------------------------------------------------------------

void bfilio::spill(const char* op) {
    write_out(buffer_, size_t(offset_), op);
    // Reached only when all bytes were written; after a failure the buffer and the position are
    // left unchanged.
    base_ += offset_;
    offset_ = 0;
}

void bfilio::putc(int c) {
    require_writer();
    // A full buffer is written when the next byte arrives, not when it fills up, so the last bytes
    // wait for flush, seek or closeput.
    if (offset_ >= buffer_size_) spill("Write");
    buffer_[offset_++] = (unsigned char)c;
}

int bfilio::putbytes(const void* src, int n) {
    require_writer();
    auto* s = static_cast<const unsigned char*>(src);
    int done = 0;
    while (done < n) {
        if (offset_ >= buffer_size_) spill("Write");
        int k = std::min(n - done, buffer_size_ - offset_);
        std::memcpy(buffer_ + offset_, s + done, size_t(k));
        offset_ += k;
        done += k;
    }
    return n;
}

template <class T>
void bfilio::put_value(T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if (swap_) reverse_bytes(b, int(sizeof(T)));
    putbytes(b, int(sizeof(T)));
}

void bfilio::putushort(std::uint16_t v) { put_value(v); }
void bfilio::putshort(std::int16_t v) { put_value(v); }
void bfilio::putint(std::int32_t v) { put_value(v); }
void bfilio::putuint(std::uint32_t v) { put_value(v); }
void bfilio::putfloat(float v) { put_value(v); }
void bfilio::putdouble(double v) { put_value(v); }
void bfilio::putint64(std::int64_t v) { put_value(v); }

void bfilio::putbstring(const bstring& s) {
    putushort(s.length);
    putbytes(s.c_str(), s.length);
}

void bfilio::putstring(const char* s) {
    size_t n = s ? std::strlen(s) : 0;
    if (n > 65535) n = 65535;  // the length field holds 16 bits
    putushort(std::uint16_t(n));
    putbytes(s ? s : "", int(n));
}

void bfilio::putbstring_line(const bstring& s) {
    putbytes(s.c_str(), s.length);
    putc(10);
}

void bfilio::putstring_line(const char* s) {
    size_t n = s ? std::strlen(s) : 0;
    while (n > 0) {  // any length, in chunks that fit an int
        int k = int(std::min<size_t>(n, 1 << 30));
        putbytes(s, k);
        s += k;
        n -= size_t(k);
    }
    putc(10);
}

void bfilio::putbstring_raw(const bstring& s) { putbytes(s.c_str(), s.length); }

void bfilio::flush() {
    QV_TRACE("bfilio::flush");
    if (state_ == closed) return;
    require_writer();
    // Buffered bytes must reach the system first, or the size taken below would leave them out.
    spill("Write");
    struct stat st;
    if (::fstat(fd_, &st) != 0) system_error("Write");
    file_size_ = st.st_size;
}

void bfilio::sync() {
    QV_TRACE("bfilio::sync");
    flush();
    int r;
    do r = ::fsync(fd_);
    while (r != 0 && errno == EINTR);
    if (r != 0) system_error("Write");
}

void bfilio::put_at(std::int64_t p, const void* src, int n) {
    if (state_ != writing) illegal_state();
    auto* b = static_cast<const unsigned char*>(src);
    while (n > 0) {
        // pwrite leaves the descriptor's own position alone, so buffered output continues where it
        // was. Bytes still in the buffer are written later and win where they cover the same
        // place, so flush before patching them.
        ssize_t w = ::pwrite(fd_, b, size_t(n), off_t(p));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            system_error("Write");
        }
        b += w;
        p += w;
        n -= int(w);
    }
}

void bfilio::seek(std::int64_t p) {
    QV_TRACE("bfilio::seek");
    if (state_ == writing) {
        write_out(buffer_, size_t(offset_), "Seek");
        offset_ = 0;
    } else {
        require_reader();
        // At the end of a file base_ is the position after the last byte read. After reading 100
        // bytes, seek(40) makes the reader usable again, while seek(100) leaves it at the end.
        if (state_ == at_eof && p < base_) state_ = reading;
        held_ = 0;
        offset_ = 0;
    }
    base_ = p;
    if (::lseek(fd_, off_t(p), SEEK_SET) < 0) system_error("Seek");
}
