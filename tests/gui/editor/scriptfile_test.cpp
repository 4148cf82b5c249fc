// A script's bytes on disk and its text in the editor: the encoding, line
// ends and columns as the reader counts them, the tab expansion, and
// writing through a temporary file that a failure leaves the original intact.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gui/editor/scriptfile.h"

namespace fs = std::filesystem;

namespace {

QByteArray bytes_of(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

// A folder of its own under the test's temporary folder, removed afterwards.
struct folder {
    fs::path path;
    explicit folder(const std::string& name) {
        path = fs::temp_directory_path() / ("qv_scriptfile_" + std::to_string(::getpid())) / name;
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~folder() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path.parent_path(), ec);
    }
    int count() const { return int(std::distance(fs::directory_iterator(path), fs::directory_iterator())); }
};

// Decoding and encoding: an edit at the end of the text is written in the
// file's encoding and line end, and every other byte stays as it was.
TEST(ScriptFile, EncodingAndLineEndsSurviveAnEdit) {
    std::string every_byte;  // all 255 non-NUL bytes, not UTF-8
    for (int c = 1; c < 256; ++c)
        if (c != '\n' && c != '\r') every_byte += char(c);
    struct Case {
        const char* what;
        std::string bytes;
        scriptfile::encoding coding;
        scriptfile::line_end ending;
        QString added;        // typed at the end of the text
        std::string written;  // what that adds to the file
    };
    const Case cases[] = {
        {"UTF-8, CR LF", "TITLE 'W\xc3\xa4rme \xe2\x82\xac'\r\nEND\r\n", scriptfile::utf8, scriptfile::crlf,
         QString::fromUtf8("\xc3\xa9\n!"), "\xc3\xa9\r\n!"},
        {"Latin-1, no final line end", "TITLE 'W\xe4rme'\nEND", scriptfile::latin1, scriptfile::lf,
         QString::fromUtf8("\xc3\xa9\n"), "\xe9\n"},
        {"every byte, CR LF", every_byte + "\r\n" + every_byte, scriptfile::latin1, scriptfile::crlf,
         QString::fromUtf8("\n\xc3\xbf"), "\r\n\xff"},
        {"lone CR", "a\rb\r", scriptfile::utf8, scriptfile::cr, QStringLiteral("c\n"), "c\r"},
        {"UTF-8 with a byte-order mark", "\xef\xbb\xbfTITLE 'x'\n", scriptfile::utf8, scriptfile::lf,
         QStringLiteral("END"), "END"},
        {"four-byte character", "{ \xf0\x9f\x98\x80 }\n", scriptfile::utf8, scriptfile::lf, QStringLiteral("x"), "x"},
        {"a character the editor takes for a line break", "a\xe2\x80\xa8z\n", scriptfile::latin1, scriptfile::lf,
         QStringLiteral("x"), "x"},
        {"overlong form is not UTF-8", "a\xc0\xafz\n", scriptfile::latin1, scriptfile::lf, QStringLiteral("x"), "x"},
        {"Latin-1 text, a character beyond Latin-1 added", "\xe4\n", scriptfile::latin1, scriptfile::lf,
         QString::fromUtf8("\xe2\x82\xac"), "\xe2\x82\xac"},
        {"empty file", "", scriptfile::utf8, scriptfile::lf, QStringLiteral("x"), "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scriptfile f(bytes_of(c.bytes));
        EXPECT_EQ(f.coding(), c.coding);
        EXPECT_EQ(f.ending(), c.ending);
        EXPECT_FALSE(f.text().contains(QLatin1Char('\r')));
        EXPECT_EQ(f.encode(f.text()), bytes_of(c.bytes));
        EXPECT_EQ(f.encode(f.text() + c.added), bytes_of(c.bytes + c.written));
    }
}

// Latin-1 bytes are shown as the characters they are, UTF-8 ones too.
TEST(ScriptFile, TheEditorShowsTheCharacters) {
    EXPECT_EQ(scriptfile(bytes_of("W\xe4rme\r\n")).text(), QString::fromUtf8("W\xc3\xa4rme\n"));
    EXPECT_EQ(scriptfile(bytes_of("W\xc3\xa4rme\r\n")).text(), QString::fromUtf8("W\xc3\xa4rme\n"));
}

// A file with mixed line ends saved unchanged keeps them all.
TEST(ScriptFile, MixedLineEndsSavedUnchanged) {
    const std::string bytes = "a\r\nb\nc\rd";
    scriptfile f(bytes_of(bytes));
    EXPECT_EQ(f.text(), QStringLiteral("a\nb\nc\nd"));
    EXPECT_EQ(f.encode(QStringLiteral("a\nb\nc\nd")), bytes_of(bytes));
}

// Columns as the reader counts them: one per byte, a tab one column.
TEST(ScriptFile, ReaderColumnsAndEditorIndices) {
    struct Case {
        const char* bytes;  // the file (one line)
        int column;         // reader's column
        int index;          // editor's character index
    };
    const Case cases[] = {
        {"\ta = 1\t+ )", 10, 9},    {"\ta = 1\t+ )", 1, 0},  {"\ta = 1\t+ )", 11, 10},
        {"\xc3\xa4\tx", 4, 2},      {"\xc3\xa4\tx", 2, 0},   {"\xc3\xa4\tx", 3, 1},
        {"\xe4\tx", 3, 2},          {"\xf0\x9f\x98\x80x", 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " column " + std::to_string(c.column));
        scriptfile f{QByteArray(c.bytes)};
        const QString& line = f.text();
        EXPECT_EQ(f.index_of_column(line, c.column), c.index);
        // The first column of a character maps back to it.
        int first = f.column_of_index(line, c.index);
        EXPECT_LE(first, c.column);
        EXPECT_EQ(f.index_of_column(line, first), c.index);
    }
}

TEST(ScriptFile, TabExpansion) {
    struct Case {
        const char* what;
        std::string in;
        int width;
        std::string out;
    };
    const Case cases[] = {
        {"a tab after a letter", "a\tb", 4, "a   b"},
        {"a tab at column 4", "abcd\tx", 4, "abcd    x"},
        {"a tab alone", "\t", 4, "    "},
        {"two tabs", "\t\tz", 4, "        z"},
        {"width 8", "ab\tc", 8, "ab      c"},
        {"width 1: one space each", "a\t\tb", 1, "a  b"},
        {"the column restarts on each line, CR LF kept", "abc\r\n\tc\r\n", 4, "abc\r\n    c\r\n"},
        {"a lone CR ends a line too", "ab\r\tc", 4, "ab\r    c"},
        {"no final line end added", "x\ty", 2, "x y"},
        {"a final line end kept, no empty line added", "x\ty\n", 2, "x y\n"},
        {"a UTF-8 character is one column", "\xc3\xa4\tb", 4, "\xc3\xa4   b"},
        {"a Latin-1 byte is one column", "\xe4\xe4\tb", 4, "\xe4\xe4  b"},
        {"no tabs: unchanged", "abc\n", 4, "abc\n"},
        {"width 0: unchanged", "a\tb", 0, "a\tb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scriptio::expand_tabs(bytes_of(c.in), c.width), bytes_of(c.out));
    }
}

// The copy is named from the file's own name, in the file's folder.
TEST(ScriptFile, TabCopyName) {
    struct Case {
        const char* path;
        const char* copy;
    };
    const Case cases[] = {
        {"/w/model.test.pde", "/w/model.test.xtab"},
        {"/w/heat", "/w/heat.xtab"},
        {"/w/run.3/heat", "/w/run.3/heat.xtab"},
        {"/w/run.3/heat.pde", "/w/run.3/heat.xtab"},
        {"/w/.hidden", "/w/.hidden.xtab"},
        {"heat.pde", "heat.xtab"},
    };
    for (const auto& c : cases) EXPECT_EQ(scriptio::tab_copy_name(c.path), c.copy) << c.path;
}

// A write replaces the file in one step and leaves nothing else behind;
// a link is written through, the file's permissions are kept.
TEST(ScriptFile, WriteReplacesTheFile) {
    folder d("run.3");
    fs::path script = d.path / "heat.pde";
    write_all(script, "old text, longer than the new one\n");
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
    std::string error = "stale";
    ASSERT_TRUE(scriptio::write_file(script.string(), QByteArray("new\r\n"), error));
    EXPECT_EQ(read_all(script), "new\r\n");
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(d.count(), 1);

    fs::path link = d.path / "link.pde";
    fs::create_symlink(script, link);
    ASSERT_TRUE(scriptio::write_file(link.string(), QByteArray("through"), error));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_all(script), "through");
}

// Tab expansion of a script in a folder with a dot in its name rewrites the
// script there and leaves no copy behind, nor anything in the folder above.
TEST(ScriptFile, TabExpansionInADottedFolder) {
    folder d("case.v2");
    fs::path script = d.path / "heat";
    write_all(script, "a\tb\r\n\tc");
    QByteArray bytes;
    std::string error;
    ASSERT_TRUE(scriptio::read_file(script.string(), bytes, error));
    ASSERT_TRUE(scriptio::write_file(script.string(), scriptio::expand_tabs(bytes, 4), error, scriptio::tab_copy_name));
    EXPECT_EQ(read_all(script), "a   b\r\n    c");
    EXPECT_EQ(d.count(), 1);
    EXPECT_EQ(int(std::distance(fs::directory_iterator(d.path.parent_path()), fs::directory_iterator())), 1);
}

// Writes as a user without root's right to write anywhere: root tries it
// in a child that gives up root and reports through its exit code.
bool write_as_user(const fs::path& file, const QByteArray& bytes, std::string& error) {
    if (::geteuid() != 0) return scriptio::write_file(file.string(), bytes, error);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return true;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string e = "the child could not give up root";
        bool w = ::setgid(65534) == 0 && ::setuid(65534) == 0 && scriptio::write_file(file.string(), bytes, e);
        ssize_t n = ::write(pipe_fds[1], e.data(), e.size());
        ::_exit(n >= 0 && w ? 1 : 0);
    }
    ::close(pipe_fds[1]);
    char buffer[512];
    error.clear();
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, std::size_t(n));
    ::close(pipe_fds[0]);
    int status = -1;
    ::waitpid(child, &status, 0);
    return !WIFEXITED(status) || WEXITSTATUS(status) == 1;
}

// A write that cannot be done says so and leaves the original as it was.
TEST(ScriptFile, FailedWritesLeaveTheOriginal) {
    const std::string original = "TITLE 'kept'\nEND\n";
    const QByteArray big(200000, 'x');
    const auto r_x = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                     fs::perms::others_read | fs::perms::others_exec;
    enum how { readonly_folder, readonly_file, size_limit, no_folder };
    struct Case {
        const char* what;
        how kind;
        const char* message;  // how the error begins
    };
    const Case cases[] = {
        {"read-only folder", readonly_folder, "Cannot open "},
        {"read-only file in a writable folder", readonly_file, "Cannot open "},
        {"file size limit (a full disk)", size_limit, "Cannot write "},
        {"folder removed", no_folder, "Cannot open "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder d("fail");
        fs::path script = d.path / "s.pde";
        write_all(script, original);
        std::string error;
        bool written = true;
        switch (c.kind) {
            case readonly_folder:
                fs::permissions(d.path, r_x, fs::perm_options::replace);
                written = write_as_user(script, big, error);
                fs::permissions(d.path, fs::perms::owner_all);
                break;
            case readonly_file:
                fs::permissions(d.path, fs::perms::all, fs::perm_options::replace);
                fs::permissions(script, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                                fs::perm_options::replace);
                written = write_as_user(script, big, error);
                break;
            case size_limit: {
                rlimit old{};
                ::getrlimit(RLIMIT_FSIZE, &old);
                rlimit small = old;
                small.rlim_cur = 4096;
                auto previous = std::signal(SIGXFSZ, SIG_IGN);
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
                written = scriptio::write_file(script.string(), big, error);
                ::setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, previous);
                break;
            }
            case no_folder: written = scriptio::write_file((d.path / "gone" / "s.pde").string(), big, error); break;
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_NE(error.find('\n'), std::string::npos) << "the system's reason follows: " << error;
        EXPECT_EQ(read_all(script), original);
        EXPECT_EQ(d.count(), 1) << "no temporary left behind";
    }
}

TEST(ScriptFile, ReadFailureSaysWhy) {
    QByteArray bytes;
    std::string error;
    EXPECT_FALSE(scriptio::read_file("/nonexistent/heat.pde", bytes, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    folder d("dir");
    EXPECT_FALSE(scriptio::read_file(d.path.string(), bytes, error));
}

}  // namespace
