// A script's bytes on disk and its text in the editor.
//
// The reader works on bytes: it counts a column per byte (a tab is one
// column) and ends a line at a line feed, a CR LF pair or a lone CR.  The
// editor works on characters.  A scriptfile decodes a file's bytes into the
// editor's text so that saving the text unchanged writes the same bytes
// again: a file that is valid UTF-8 is shown as UTF-8, any other file byte
// for byte as Latin-1 (so no byte is lost or replaced); the file's line end
// (LF, CR LF or CR, the most frequent one) is shown as a line feed and
// written back as it was, and a missing final line end stays missing.  A
// file whose text is saved as it was loaded is written with its original
// bytes, mixed line ends included.
//
// Files are written through a temporary file beside the target
// (create_temp, then rename), so a failed write leaves the original intact
// and is reported, never taken for success.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

// A script's encoding and line end, and the bytes it was loaded from.
class scriptfile {
public:
    enum encoding : int { utf8, latin1 };
    enum line_end : int { lf, crlf, cr };

    // An empty UTF-8 file with line feeds.
    scriptfile() = default;
    // Decodes a file's bytes: sets the encoding, the line end and the text.
    explicit scriptfile(const QByteArray& bytes);

    // The editor's text of the bytes (line ends as line feeds).
    const QString& text() const { return text_; }
    encoding coding() const { return coding_; }
    line_end ending() const { return ending_; }
    // The bytes the text was decoded from.
    const QByteArray& original() const { return original_; }

    // The text was written as these bytes (keeps the encoding and line end).
    void saved(const QByteArray& bytes, const QString& text) {
        original_ = bytes;
        text_ = text;
    }
    // The file's bytes for an editor text: the original bytes when the text
    // is the loaded one, else the text encoded with the file's encoding and line end.
    QByteArray encode(const QString& text) const;
    // The bytes of one line of text (no line end) in the file's encoding; a
    // character Latin-1 cannot hold is written in UTF-8.
    QByteArray encode_line(const QString& line) const;
    // encode_line, and for each byte the index of the character it belongs
    // to, with the line's length after the last byte.
    QByteArray encode_line(const QString& line, std::vector<int>& owner) const;
    // The character index in a line of text of a reader's column (1-based
    // bytes, a tab one column): the index of the character that holds that
    // byte, the line's length beyond its end.
    int index_of_column(const QString& line, int column) const;
    // The reader's column (1-based) of a character index in a line of text.
    int column_of_index(const QString& line, int index) const;

private:
    QByteArray original_;
    QString text_;
    encoding coding_ = utf8;
    line_end ending_ = lf;
};

namespace scriptio {
// Reads a whole file; false with the system's reason in `error` when it cannot.
bool read_file(const std::string& path, QByteArray& bytes, std::string& error);
// Writes a whole file through a temporary file beside it (create_temp on the
// name that temp_base makes of the file's path, on the path itself when
// null), renamed over it; a link is written through to its target, the
// target's permissions are kept, and a file the user may not write is
// refused.  False when any step fails, with the message in `error` ("Cannot
// open %s for writing!" or "Cannot write %s!", a line feed and the system's
// reason); the file is then unchanged.
bool write_file(const std::string& path, const QByteArray& bytes, std::string& error,
                std::string (*temp_base)(const std::string&) = nullptr);
// The bytes with each tab replaced by the spaces up to the next column that
// is a multiple of width (columns count from 0; a tab gives at least one
// space; the column restarts after each line end).  In UTF-8 bytes a
// character counts one column; otherwise each byte does.  Line ends and the
// presence of a final one are kept.
QByteArray expand_tabs(const QByteArray& bytes, int width);
// The name of the tab expansion's copy of a script: the file's own name
// cut before its last "." (the whole name when it has no "." after its
// first character) with ".xtab", in the script's folder.
std::string tab_copy_name(const std::string& path);
// Whether the bytes are valid UTF-8.
bool is_utf8(const QByteArray& bytes);
}  // namespace scriptio
