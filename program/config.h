// The preference file: the user's preferences in "quorvan6.ini" in the
// user folder.
//
// `read_config` fills the record at start-up; `write_config` writes the
// whole record back at exit and after a change.  The file is a sequence of
// chapters, each a keyword in square brackets followed by its values
// (numbers and quoted strings, separated by white space):
//     [THREADS] 4
//     [DIR] "/home/u/scripts/"
// Keywords are matched without regard to case; chapters this program does
// not know are skipped.  A string is written between double quotes, or
// between apostrophes when it holds a double quote; a quote character of
// the kind that encloses it is doubled inside, so every text reads back as
// written.  The file is written to a temporary name and renamed, so a
// failed write never leaves half a file.
#pragma once

#include <string>

// The preferences.
struct config {
    bool finish = false;        // the FINISH notice has been shown
    bool scalar = false;        // the SCALAR VARIABLES notice has been shown
    bool updatecheck = true;    // kept and written back
    int threads = 1;            // worker threads of each run
    std::string path;           // the file's path
    std::string dir;            // folder last used by the file dialogs
    std::string presets;        // script text read before every script
    std::string statusfont_family, editfont_family;
    int statusfont_size = 0, statusfont_weight = 0, statusfont_italic = 0;
    int editfont_size = 0, editfont_weight = 0, editfont_italic = 0;
    int window_x = 0, window_y = 0, window_width = 0, window_height = 0;
    int flags = 0;              // kept and written back when positive

    // The defaults (the path is kept).
    void set_defaults();
    // Reads the file at path (user folder + "quorvan6.ini" when empty).
    // Returns the message to show the user once the program can show it
    // (empty when none): a corrupt file's, after which the file has been
    // written back.  A missing file leaves the defaults and logs
    // "Can't Open <path>".
    std::string read_config();
    // Takes the fonts in use into the font fields (current_fonts), then
    // writes the file; false (with the message in `error`) when it cannot be created.
    bool write_config(std::string* error = nullptr);
    // The file's text as write_config writes it.
    std::string text() const;
    // Parses a file's text into the record: 0, or the error code (65535 for
    // a syntax error, else the code of the unexpected character).
    int parse(const std::string& text);

    // Fills the STATUSFONT and EDITFONT fields from the fonts the window
    // uses now; set by the window, null where there is none (the fields are
    // then written as they are).
    static void (*current_fonts)(config& into);
};

// A string value as the file writes it (quoted, doubled quotes inside).
std::string config_quote(const std::string& s);
