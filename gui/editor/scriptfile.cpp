// A script's bytes on disk and its text in the editor.
#include "gui/editor/scriptfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "base/runtime/platform.h"

namespace {

// Characters that the editor's document turns into line breaks or uses
// itself: a UTF-8 file holding one is shown byte for byte instead.
bool document_special(char16_t c) {
    return c == 0x2028 || c == 0x2029 || c == 0xfdd0 || c == 0xfdd1;
}

// Bytes of the character at index i of a line in the file's encoding;
// the low half of a surrogate pair counts nothing (its high half counts four).
int char_bytes(const QString& line, int i, bool utf8) {
    char16_t c = line[i].unicode();
    if (QChar::isLowSurrogate(c) && i > 0 && QChar::isHighSurrogate(line[i - 1].unicode())) return 0;
    if (!utf8 && c < 0x100) return 1;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (QChar::isHighSurrogate(c) && i + 1 < line.size() && QChar::isLowSurrogate(line[i + 1].unicode())) return 4;
    return 3;
}

}  // namespace

namespace scriptio {

bool is_utf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more;
        unsigned code;
        if (c >= 0xc2 && c <= 0xdf) more = 1, code = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef) more = 2, code = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4) more = 3, code = c & 0x07;
        else return false;
        for (int k = 1; k <= more; ++k) {
            if (i + k >= n) return false;
            unsigned d = p[i + k];
            if ((d & 0xc0) != 0x80) return false;
            code = (code << 6) | (d & 0x3f);
        }
        // Overlong forms, surrogates and codes beyond U+10FFFF are not UTF-8.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || code > 0x10ffff ||
            (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += more + 1;
    }
    return true;
}

bool read_file(const std::string& path, QByteArray& bytes, std::string& error) {
    bytes.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = platform::errno_text();
        return false;
    }
    char buffer[65536];
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        bytes.append(buffer, qsizetype(n));
        if (n < sizeof buffer) break;
    }
    bool bad = std::ferror(f) != 0;
    if (bad) error = platform::errno_text();
    std::fclose(f);
    if (bad) bytes.clear();
    return !bad;
}

bool write_file(const std::string& path, const QByteArray& bytes, std::string& error,
                std::string (*temp_base)(const std::string&)) {
    // A link is written through: the file it names gets the new text.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    bool existed = ::stat(target.c_str(), &st) == 0;
    // A file the user may not write stays so: the rename below would replace it all the same.
    if (existed && ::access(target.c_str(), W_OK) != 0) {
        error = "Cannot open " + path + " for writing!\n" + platform::errno_text();
        return false;
    }
    std::string temp;
    FILE* f = platform::create_temp(temp_base ? temp_base(target) : target, temp);
    if (!f) {
        error = "Cannot open " + path + " for writing!\n" + platform::errno_text();
        return false;
    }
    bool ok = true;
    if (existed && ::fchmod(::fileno(f), st.st_mode & 07777) != 0) ok = false;
    if (ok && !bytes.isEmpty() && std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f) != std::size_t(bytes.size()))
        ok = false;
    if (ok && std::fflush(f) != 0) ok = false;
    if (ok && ::fsync(::fileno(f)) != 0 && errno != EINVAL) ok = false;
    std::string reason = ok ? std::string() : platform::errno_text();
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        reason = platform::errno_text();
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        reason = platform::errno_text();
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = "Cannot write " + path + "!\n" + reason;
        return false;
    }
    error.clear();
    return true;
}

QByteArray expand_tabs(const QByteArray& bytes, int width) {
    if (width < 1 || !bytes.contains('\t')) return bytes;
    const bool utf8 = is_utf8(bytes);
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 8);
    long column = 0;
    for (char b : bytes) {
        auto u = static_cast<unsigned char>(b);
        if (b == '\t') {
            long n = width - column % width;
            out.append(qsizetype(n), ' ');
            column += n;
        } else {
            out.append(b);
            if (b == '\n' || b == '\r')
                column = 0;
            else if (!utf8 || (u & 0xc0) != 0x80)  // a continuation byte adds no column
                ++column;
        }
    }
    return out;
}

std::string tab_copy_name(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start) return path + ".xtab";
    return path.substr(0, dot) + ".xtab";
}

}  // namespace scriptio

scriptfile::scriptfile(const QByteArray& bytes) : original_(bytes) {
    long lfs = 0, crlfs = 0, crs = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n')
            ++lfs;
        else if (bytes[i] == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++crlfs, ++i;
            else
                ++crs;
        }
    }
    // The most frequent line end; a tie goes to the first of LF, CR LF, CR.
    ending_ = crlfs > lfs && crlfs >= crs ? crlf : crs > lfs && crs > crlfs ? cr : lf;
    coding_ = latin1;
    if (scriptio::is_utf8(bytes)) {
        // The toolkit's decoder drops a leading byte-order mark: it stays a
        // character of the text (invisible, three bytes for the reader).
        const bool bom = bytes.startsWith("\xef\xbb\xbf");
        QString t = bom ? QChar(0xfeff) + QString::fromUtf8(bytes.mid(3)) : QString::fromUtf8(bytes);
        bool plain = t.toUtf8() == bytes;
        for (QChar c : t)
            if (document_special(c.unicode())) plain = false;
        if (plain) {
            coding_ = utf8;
            text_ = t;
        }
    }
    if (coding_ == latin1) text_ = QString::fromLatin1(bytes);
    text_.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text_.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QByteArray scriptfile::encode_line(const QString& line) const {
    if (coding_ == utf8) return line.toUtf8();
    QByteArray out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        char16_t c = line[i].unicode();
        if (c < 0x100) {
            out.append(char(c));
            continue;
        }
        int n = char_bytes(line, int(i), false);
        if (n == 0) continue;  // written with its high half
        out.append(line.mid(i, n == 4 ? 2 : 1).toUtf8());
    }
    return out;
}

QByteArray scriptfile::encode_line(const QString& line, std::vector<int>& owner) const {
    QByteArray bytes = encode_line(line);
    owner.clear();
    owner.reserve(std::size_t(bytes.size()) + 1);
    const bool u = coding_ == utf8;
    for (int i = 0; i < line.size(); ++i) {
        int n = char_bytes(line, i, u);
        if (n == 0) continue;  // the low half of a pair: its bytes went with the high half
        owner.insert(owner.end(), std::size_t(n), i);
    }
    owner.push_back(int(line.size()));
    return bytes;
}

QByteArray scriptfile::encode(const QString& text) const {
    if (text == text_) return original_;
    const char* end = ending_ == crlf ? "\r\n" : ending_ == cr ? "\r" : "\n";
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    qsizetype from = 0;
    for (;;) {
        qsizetype at = text.indexOf(QLatin1Char('\n'), from);
        out.append(encode_line(text.mid(from, at < 0 ? -1 : at - from)));
        if (at < 0) break;
        out.append(end);
        from = at + 1;
    }
    return out;
}

int scriptfile::index_of_column(const QString& line, int column) const {
    const bool u = coding_ == utf8;
    long bytes = 0;
    for (int i = 0; i < line.size(); ++i) {
        bytes += char_bytes(line, i, u);
        if (bytes >= column) return i;
    }
    return int(line.size());
}

int scriptfile::column_of_index(const QString& line, int index) const {
    const bool u = coding_ == utf8;
    long bytes = 0;
    for (int i = 0; i < index && i < line.size(); ++i) bytes += char_bytes(line, i, u);
    return int(std::min<long>(bytes + 1, INT_MAX));
}
