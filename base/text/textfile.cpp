// Text files: reading into a sliding window, the character stream with
// pushback, locations, extraction, safe saving; location vectors; the
// include-file group.
#include "base/text/textfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"

namespace {

// Records of retired text files, kept for the life of the process so that
// locations into them stay valid.  Deliberately never destroyed.
struct retired_files {
    std::mutex lock;
    // Holding pointers keeps each record at its address when the vector grows, which the locations
    // into it depend on.
    std::vector<std::unique_ptr<textfile>> files;
};

retired_files& retired() {
    static retired_files* r = new retired_files;
    return *r;
}

// Without a log stream the message is dropped. The flush after each line gets it out even if the
// process ends abruptly later.
void log_text(const std::string& s) {
    FILE* log = current_context()->log_stream;
    if (!log) return;
    std::fprintf(log, "%s\n", s.c_str());
    std::fflush(log);
}

}  // namespace

// ---- construction and loading ----------------------------------------------------

textfile::textfile() = default;

textfile* textfile::create() {
    count_allocated(sizeof(textfile));
    return new textfile;
}

void textfile::retire(textfile* f) {
    if (!f) return;
    // Takes ownership of f. The text goes first, so what stays behind is the small record and its
    // name; the count taken in create is given back although the record itself remains allocated.
    f->destruct();
    count_allocated(-std::int64_t(sizeof(textfile)));
    retired_files& r = retired();
    // The list is shared by the whole process, so threads retiring files at the same time must
    // take turns.
    std::lock_guard<std::mutex> g(r.lock);
    r.files.emplace_back(f);
}

void textfile::destruct() {
    if (reader_.state() != bfilio::closed) reader_.closeget();
    loaded_ = false;
    // With this cleared and the window empty, next_line returns 0 instead of trying to slide over
    // a closed reader.
    more_ = false;
    coded_ = false;
    pushback_.release();
    coded_pending_.release();
    window_.release(true);
    // The name stays: a retired file still names itself in error messages.
    line_ = offset_ = last_ = 0;
    column_ = 1;
}

bool textfile::read_line_into(int k) {
    // An error is placed at line offset_ + k, the number in the file rather than in the window.
    // For a NUL the column is one past the characters stored so far.
    switch (reader_.getline_checked(at(k))) {
    case bfilio::line_nul:
        Thrower::parse_error(textloc{this, at(k).length + 1, offset_ + k}, "Illegal Character");
    case bfilio::line_too_long:
        Thrower::parse_error(textloc{this, bstring::max_length + 1, offset_ + k},
                             "Line longer than 65519 characters");
    case bfilio::line_ok: break;
    }
    // The reader is closed as soon as its last line is in, so no file stays open for a text held
    // completely. True means that line k was the last one, not that it is missing.
    if (!reader_.at_end()) return false;
    reader_.closeget();
    more_ = false;
    return true;
}

bool textfile::read_file(const char* name, int n) {
    QV_TRACE("textfile::read_file");
    // The window needs at least six lines: a slide keeps five and must have room for one new line,
    // or next_line could not advance.
    if (n < slide_keep + 1) n = slide_keep + 1;
    if (reader_.state() != bfilio::closed) reader_.closeget();
    if (!reader_.openget(buffer_size_, name)) return false;
    name_.assign(name);
    // Estimates the line count at 30 bytes per line, at least 100 and at most n. A file of 90000
    // bytes starts with room for 3000 lines, one of 600 bytes with room for 100.
    std::int64_t est = std::min<std::int64_t>(std::max<std::int64_t>(reader_.size() / 30, 100), n);
    int e = int(est);
    window_.resize(0, e);
    loaded_ = true;
    offset_ = 0;
    more_ = true;
    int cap = std::max(window_.capacity(), e);
    for (int k = 1;; ++k) {
        if (k > cap) {
            // Grows by a fifth of the estimate, at least 100 lines, and stops at n: an estimate of
            // 3000 grows in steps of 600. The 64-bit sum cannot overflow before the limit is
            // applied.
            cap = int(std::min<std::int64_t>(n, std::int64_t(cap) + std::max(e / 5, 100)));
            window_.resize(k - 1, cap);
        }
        window_.resize(k, cap);
        last_ = k;
        if (read_line_into(k)) return true;
        if (k >= n) return true;  // more lines than the window holds: the reader stays open
    }
}

bool textfile::open(const char* name, int n) {
    QV_TRACE("textfile::open");
    if (!read_file(name, n)) return false;
    // Trailing empty lines go only when the whole file is held: inside a
    // longer file an empty line at the window's end is part of the text.
    if (!more_) {
        // Walks back over empty lines at the end, so a window of "a", "", "" shrinks to one line;
        // last_ must follow the new count.
        int c = count();
        while (c > 0 && at(c).length == 0) --c;
        window_.resize(c, 0);
        last_ = offset_ + c;
    }
    line_ = offset_;
    column_ = 1;
    coded_ = false;
    // next_line returns 0 when there are no lines, so an empty file also counts as opened.
    return next_line() >= 0;
}

bool textfile::load_lines(const char* name, const bstringvector& lines) {
    QV_TRACE("textfile::load_lines");
    name_.assign(name);
    window_.resize(lines.count(), lines.count());
    for (int k = 1; k <= lines.count(); ++k) at(k).copy(lines[k]);
    // last_ stays 0 here, so held() refuses every line until rewind derives it from the window's
    // count.
    line_ = offset_ = last_ = 0;
    column_ = 1;
    loaded_ = true;
    return true;
}

int textfile::load_text(const char* text) {
    QV_TRACE("textfile::load_text");
    window_.resize(0, 100);
    int p = 1, k = 0;
    // A null text is treated as an empty one: the loop is skipped and the result is 0.
    size_t n = text ? std::strlen(text) : 0;
    while (text && size_t(p) <= n) {
        ++k;
        if (k > window_.capacity()) window_.resize(k - 1, window_.capacity() + 100);
        window_.resize(k, 0);
        // Positions are 1-based, so text[p - 1] is the character at p. A position that does not
        // move at the terminator means that there was no further line, and the slot just added is
        // taken back.
        int q = at(k).next_line(text, p);
        if (q == p && text[p - 1] == 0) {  // nothing left
            window_.resize(k - 1, 0);
            break;
        }
        p = q;
    }
    offset_ = 0;
    last_ = count();
    line_ = 0;
    column_ = 1;
    loaded_ = true;
    more_ = false;
    return next_line();
}

bool textfile::init(const char* name) {
    name_.assign(name);
    loaded_ = true;
    // The lines come later through lines(), so a rewind is needed afterwards to set last_ and
    // enter the first line.
    line_ = offset_ = last_ = 0;
    column_ = 1;
    return true;
}

// ---- reading -----------------------------------------------------------------

void textfile::slide() {
    QV_TRACE("textfile::slide");
    int c = count();
    int keep = std::min(slide_keep, c);
    offset_ = last_ - keep;
    // Copies upward from the lowest position; each source lies at or above its target, so no line
    // is overwritten before it has been copied.
    for (int k = 1; k <= keep; ++k) at(k).copy(at(c - keep + k));
    int cap = window_.capacity();
    window_.resize(keep, 0);
    // Refills up to the capacity the first load reached, so the window does not grow with the
    // file. Updating last_ for each line keeps it correct when the file ends partway.
    for (int k = keep + 1; k <= cap; ++k) {
        window_.resize(k, 0);
        last_ = offset_ + k;
        if (read_line_into(k)) break;
    }
}

int textfile::next_line() {
    // Lines are read from the file when the position has used up the window. After a slide the
    // current line sits at position 5 and new text starts at position 6.
    while (line_ - offset_ >= count()) {
        if (!more_) return 0;
        slide();
    }
    ++line_;
    column_ = 1;
    // The result is a window position, which equals the line number only while the window has not
    // slid.
    int p = line_ - offset_;
    if (listing_) std::fprintf(listing_, "%5d| %s\n", p, at(p).c_str());
    return p;
}

int textfile::next_char() {
    // The cast keeps bytes of 128 and above positive, so they cannot be taken for negative codes.
    if (pushback_.length) return (unsigned char)pushback_.pop_char();
    if (line_ <= offset_) return 0;
    int p = line_ - offset_;
    if (p > count()) return 0;
    // One column past the text stands for the line feed; stepping beyond it makes the next call
    // move on. Lines "ab", "", "c" give a, b, line feed, c, line feed, then 0.
    if (column_ == at(p).length + 1) {
        ++column_;
        return 10;
    }
    // A newly entered empty line has column 1 above its length 0, so the loop passes over it
    // without a line feed. At the end next_line leaves the position as it is, so further calls
    // return 0 again.
    while (column_ > at(p).length) {
        if (next_line() == 0) return 0;
        p = line_ - offset_;
    }
    return (unsigned char)at(p).text[column_++ - 1];
}

void textfile::unget(int c) {
    if (coded_)
        coded_pending_.add_char(char(c));
    else
        unget_raw(c);
}

void textfile::location(textloc& out) const {
    out.file = const_cast<textfile*>(this);
    // Characters pushed back are still to be handed out, so they are subtracted: at column 7 with
    // two pending, the location is column 5.
    out.column = column_ - pushback_.length - coded_pending_.length;
    out.line = line_;
}

void textfile::seek(int line, int column) {
    if (!held(line)) UNCLE("SEEK outside buffer.");
    line_ = line;
    // Columns below 1 are raised to 1, since next_char indexes the text with column - 1.
    column_ = std::max(column, 1);
}

int textfile::rewind() {
    line_ = offset_;
    column_ = 1;
    coded_ = false;
    // Pending characters belong to the old position and would otherwise come out ahead of the
    // first line.
    pushback_.assign("");
    coded_pending_.assign("");
    // Taken from the window again because load_lines, or a caller using lines(), may have filled
    // it without setting last_.
    last_ = offset_ + count();
    return next_line();
}

bool textfile::extract(bstring& out, int line1, int column1, int line2, int column2, int limit) {
    out.assign("");
    limit = std::clamp(limit, 0, int(bstring::max_length));
    if (coded_) UNCLE("Can\t EXTRACT from encrypted text");
    if (!held(line1) || !held(line2)) UNCLE("EXTRACT outside buffer.");
    int l = line1, c = std::max(column1, 1);
    // The end position is exclusive. From (1,2) to (2,2) over the lines "ab" and "cd" the result
    // is "b c", the line end counting as one blank.
    while (l < line2 || (l == line2 && c < column2)) {
        // Tested before adding, so true means that something was left out; a range of exactly
        // limit characters returns false.
        if (out.length >= limit) return true;
        const bstring& s = at(l - offset_);
        if (c <= s.length) {
            out.add_char(s.text[c - 1]);
            ++c;
        } else {
            out.add_char(' ');
            ++l;
            c = 1;
        }
    }
    return false;
}

void textfile::get_line(bstring& out, int line) {
    if (coded_) UNCLE("Can\t EXTRACT from encrypted text");
    if (!held(line)) UNCLE("EXTRACT outside buffer.");
    out.copy(at(line - offset_));
}

void textfile::replace(int line, const bstring& text) {
    if (coded_) UNCLE("Can\t REPLACE in encrypted text");
    if (!held(line)) UNCLE("REPLACE outside buffer.");
    // The number of lines stays the same, so offset_, last_ and the read position need no change.
    at(line - offset_).copy(text);
}

void textfile::close() {
    // The name is kept. With no lines held and more_ cleared, next_line returns 0 from here on.
    window_.release(true);
    if (reader_.state() != bfilio::closed) reader_.closeget();
    more_ = false;
    loaded_ = false;
}

// ---- the coded mode --------------------------------------------------------------

void textfile::start_coded() {
    Thrower::parse_error(location(), "Coded script text is not supported");
}

void textfile::read_code_word() {
    Thrower::parse_error(location(), "Coded script text is not supported");
}

void textfile::end_coded() {
    coded_ = false;
    coded_pending_.assign("");
}

int textfile::read_coded() {
    // The coded mode is never entered (start_coded refuses), so this only
    // hands out what waits.
    if (coded_pending_.length) return (unsigned char)coded_pending_.pop_char();
    return next_char();
}

// ---- saving ------------------------------------------------------------------------

bool textfile::write_lines(const char* path, std::string& why) {
    QV_TRACE("textfile::write_lines");
    try {
        writer_.openput(default_buffer_size, path);
        for (int k = 1; k <= count(); ++k) writer_.putbstring_line(at(k));
        // Forces the data to disk before save renames the file, so that the new name cannot end up
        // on contents that were never written.
        writer_.sync();
        writer_.closeput();
        return true;
    } catch (const rt_exception& e) {
        // The first failure is the one reported; a second one from closing the half-written file
        // is swallowed below so that it cannot replace the reason.
        why = e.message;
        if (writer_.state() != bfilio::closed) {
            try {
                writer_.closeput();
            } catch (const rt_exception&) {
            }
        }
        return false;
    }
}

bool textfile::save() {
    QV_TRACE("textfile::save");
    if (name_.length == 0) {
        log_text("Cannot save a text without a name");
        return false;
    }
    if (offset_ > 0 || more_) {  // the window does not hold the whole text
        log_text("Cannot save " + name_.str() + ": only part of it is held");
        return false;
    }
    if (reader_.state() != bfilio::closed) reader_.closeget();
    // Write beside the real file (through a link, beside its target), then
    // rename over it, so that a failure never leaves a partial script.
    std::string target = name_.str();
    // realpath fails for a file that does not exist yet, and the name is then used as given. Its
    // result is allocated with malloc, hence free.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    size_t slash = target.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary file must be in the target's own folder because rename cannot cross file
    // systems. "/x/a.txt" gives the pattern "/x/.a.txt.XXXXXX".
    std::string temp = dir + "/." + base + ".XXXXXX";
    // mkstemp writes the chosen characters over the X's, so it needs a modifiable buffer with a
    // closing NUL.
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back(0);
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        log_text("Cannot save " + target + ": " + std::strerror(errno));
        return false;
    }
    temp = pattern.data();
    // The new file keeps the old one's permissions; a new one gets 0644 less the umask.
    mode_t mode = 0644;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is put back at once. With a umask of 027
        // the mode becomes 0640.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    std::string why;
    // mkstemp creates the file readable and writable by its owner alone, so the mode must be set
    // explicitly; fchmod does not apply the umask, which is why it was subtracted above.
    bool ok = ::fchmod(fd, mode) == 0;
    if (!ok) why = std::strerror(errno);
    ::close(fd);
    ok = ok && write_lines(temp.c_str(), why);
    // rename replaces the target in one step, so another process opening it finds either the old
    // file or the complete new one.
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        why = std::string("Rename: ") + std::strerror(errno);
        ok = false;
    }
    // Every failure after mkstemp ends here, where the temporary file is removed; the target has
    // not been modified.
    if (!ok) {
        ::unlink(temp.c_str());
        log_text("Cannot save " + target + ": " + why);
        return false;
    }
    // Failing to open the folder does not fail the save, since the new file is already in place.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {  // make the rename itself durable
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool textfile::save_as(const char* name) {
    // The new name stays even when the save fails, so later saves and error messages use it.
    name_.assign(name);
    return save();
}

// ---- textlocvector -------------------------------------------------------------------

void textlocvector::create(int n, int cap) {
    // Overwriting a non-empty vector would leak its records, so it must be released first.
    if (capacity > 0) UNCLE("VECTOR NOT EMPTY");
    if (cap < 0 || cap > (1 << 28)) TRAP("textlocvector capacity " + std::to_string(cap));
    data = new textloc[size_t(cap) + 1]();
    count_allocated(std::int64_t((size_t(cap) + 1) * sizeof(textloc)));
    capacity = cap;
    count = n;
}

void textlocvector::resize(int n, int cap) {
    if (capacity <= 0 && !data) {
        create(n, std::max(n, cap));
        return;
    }
    // Capacity never shrinks: a smaller request changes only count, and records beyond it stay in
    // memory.
    cap = std::max(n, cap);
    if (capacity < cap) {
        if (cap > (1 << 28)) TRAP("textlocvector capacity " + std::to_string(cap));
        auto* fresh = new textloc[size_t(cap) + 1]();
        std::copy(data, data + capacity + 1, fresh);
        delete[] data;
        // Counts just the added records; the old ones, including the unused entry 0, are counted
        // already. Growing from 8 to 16 adds 8.
        count_allocated(std::int64_t(size_t(cap - capacity) * sizeof(textloc)));
        data = fresh;
        capacity = cap;
    }
    count = n;
}

int textlocvector::append(const textloc& t) {
    // Passes the old count so that resize only makes room; the increment below then takes the new
    // slot.
    if (count + 1 > capacity) resize(count, capacity + 8);
    data[++count] = t;
    return count;
}

void textlocvector::release() {
    if (data) {
        delete[] data;
        // Needs the old capacity, so it comes before the reset below.
        count_allocated(-std::int64_t((size_t(capacity) + 1) * sizeof(textloc)));
    }
    data = nullptr;
    count = capacity = 0;
}

// ---- textfilegroup ---------------------------------------------------------------------

void textfilegroup::push_current(int k) {
    // The first push stores index 0 in slot 0, which names no file. The files waiting for the
    // current one are therefore in slots 1 to depth_ - 1.
    index_stack_[depth_] = current_index_;
    ++depth_;
    current_index_ = k;
    current_ = files_[k];
}

bool textfilegroup::nest_file(const char* name, const bstringvector* lines) {
    QV_TRACE("textfilegroup::nest_file");
    if (depth_ >= table_size)  // unreachable while self-inclusion is refused; kept as a guard
        Thrower::parse_error(current_ ? current_->location() : textloc{}, "Include files nested too deeply: ",
                             name);
    // Every inclusion counts, so that files including each other twice over cannot multiply.
    if (depth_ > 0) {
        if (inclusions_ >= max_includes)
            Thrower::parse_error(current_ ? current_->location() : textloc{},
                                 "Too many include files (at most 100): ", name);
        ++inclusions_;
    }
    int match = 0;
    for (int k = 1; k <= file_count_; ++k)
        if (files_[k]->name() == name) match = k;
    if (match) {
        // A file on the chain of files being read includes itself: without
        // conditions in the script this would nest without end.
        bool on_chain = match == current_index_;
        // Starts at 1 because slot 0 holds no file. If file 1 includes file 2, which includes file
        // 1 again, the match is 1, the current index is 2 and slot 1 holds 1, so it is refused.
        for (int d = 1; d < depth_ && !on_chain; ++d) on_chain = index_stack_[d] == match;
        if (on_chain)
            Thrower::parse_error(current_ ? current_->location() : textloc{}, "Include file includes itself: ",
                                 name);
        push_current(match);
        // The file is not on the chain, so no pending read position in it is lost by starting
        // over.
        current_->rewind();
        return true;
    }
    textfile* f = textfile::create();
    bool ok;
    try {
        ok = lines ? f->load_lines(name, *lines) : f->open(name, textfile::script_line_limit);
    } catch (...) {
        // Retired instead of deleted, because the error being rethrown may carry a location that
        // points to this record.
        textfile::retire(f);
        throw;
    }
    if (!ok) {
        textfile::retire(f);
        return false;
    }
    // The tables change only after a successful load, so on failure the including file is still
    // current.
    ++file_count_;
    files_[file_count_] = f;
    push_current(file_count_);
    return true;
}

bool textfilegroup::pop_file() {
    --depth_;
    // The including file was not touched meanwhile, so reading resumes right after its include. At
    // the end of the main file current_ is left as it is.
    if (depth_ > 0) {
        current_index_ = index_stack_[depth_];
        current_ = files_[current_index_];
        return true;
    }
    // Also brings depth_ back from -1 when the chain was already empty.
    depth_ = 0;
    return false;
}

void textfilegroup::reset(FILE* listing) {
    if (file_count_ < 1) UNCLE("textfilegroup reset without files");
    // Rewinding also gives files taken by load_lines their last_ and first line, which loading did
    // not set.
    for (int k = 1; k <= file_count_; ++k) files_[k]->rewind();
    current_index_ = 1;
    current_ = files_[1];
    depth_ = 1;
    inclusions_ = 0;
    current_->set_listing(listing);
}

void textfilegroup::destruct() {
    for (int k = file_count_; k >= 1; --k) {
        textfile::retire(files_[k]);
        files_[k] = nullptr;
        // Lowered with each file, so the count matches the entries still held at every step.
        file_count_ = k - 1;
    }
    current_ = nullptr;  // a retired file is not read again
    depth_ = 0;
    inclusions_ = 0;
    current_index_ = 0;
}

void mention_file(rt_exception& e, const textfile& f, const char* kind, const char* name) {
    // Other kinds of error, errors without a location and errors located in another file pass
    // through unchanged. The location is tested before it is followed.
    if (e.code != rt_script || !e.location || e.location->file != &f) return;
    const std::string quoted = std::string("'") + (name ? name : "") + "'";
    // The quoted name is the test for "already named", so calling this twice for the same error
    // adds one line, not two.
    if (e.message.find(quoted) != std::string::npos) return;
    e.message += std::string("\nin ") + kind + " " + quoted;
}
