// The in-memory line file.
#include "base/text/linefile.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"

// The result of close() is lost here, and close() does not write the lines, so anything appended
// since the last write_all() or rewrite() is gone unless it was saved first.
linefile::~linefile() { close(); }

bool linefile::open(const char* path) {
    QV_TRACE("linefile::open");
    if (stream_) std::fclose(stream_);
    // Mode "r+" neither creates nor empties a file: a missing one fails here, with the previous
    // file's name, cursor and lines still in place.
    stream_ = std::fopen(path, "r+");
    if (!stream_) return false;
    name_.assign(path);
    cursor_ = 0;
    at_end_ = false;
    lines_.release(true);
    return true;
}

int linefile::next_line() {
    QV_TRACE("linefile::next_line");
    // Lines already held come first, so after rewind() they are handed out again without reading
    // the stream.
    if (cursor_ < lines_.count()) return ++cursor_;
    if (at_end_) return 0;
    char buf[256];
    if (!stream_ || !std::fgets(buf, sizeof buf, stream_)) {
        at_end_ = true;
        return 0;
    }
    lines_.push_text(buf);
    cursor_ = lines_.count();
    return cursor_;
}

bool linefile::load(const char* path) {
    QV_TRACE("linefile::load");
    if (!open(path)) return false;
    while (next_line() != 0) {
    }
    at_end_ = true;
    cursor_ = 0;
    return true;
}

bool linefile::rewind() {
    cursor_ = 0;
    return stream_ != nullptr;
}

int linefile::append(const char* text) {
    QV_TRACE("linefile::append");
    return lines_.push_text(text);
}

namespace {

// Writes the texts of lines 1..n; false when a write fails.
bool write_lines(FILE* f, const bstringvector& lines) {
    for (int i = 1; i <= lines.count(); ++i) {
        const bstring& s = lines[i];
        if (s.length > 0 && std::fwrite(s.text, 1, s.length, f) != s.length) return false;
    }
    // Flushing brings out errors of writes still buffered before write_all() cuts the file or
    // rewrite() renames over the original.
    return std::fflush(f) == 0;
}

}  // namespace

bool linefile::write_all() {
    QV_TRACE("linefile::write_all");
    if (!stream_) return false;
    if (std::fseek(stream_, 0, SEEK_SET) != 0) return false;
    if (!write_lines(stream_, lines_)) return false;
    // The file ends after the last line, also when it was longer before.
    long end = std::ftell(stream_);
    return end >= 0 && ftruncate(fileno(stream_), end) == 0;
}

bool linefile::rewrite(const char* path) {
    QV_TRACE("linefile::rewrite");
    if (!stream_) return false;
    std::string tmp;
    FILE* f = platform::create_temp(path, tmp);
    if (!f) return false;
    bool ok = write_lines(f, lines_);
    // fclose stands first in the condition so that the stream is closed even when writing has
    // failed.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    // When path is the open file, the old stream still refers to the replaced one, so path is
    // opened afresh.
    std::fclose(stream_);
    stream_ = std::fopen(path, "r+");
    return stream_ != nullptr;
}

bool linefile::close() {
    QV_TRACE("linefile::close");
    bool ok = true;
    if (stream_) ok = std::fclose(stream_) == 0;
    stream_ = nullptr;
    name_.release();
    cursor_ = 0;
    lines_.release(true);
    return ok;
}

// The stream's position is not moved: next_line() goes on from where reading stood, not from the
// start of the file.
void linefile::reset() {
    cursor_ = 0;
    at_end_ = false;
    lines_.release(true);
}
