// The character source of the script reader.
//
// ftoken is the base library's character-class tokenizer set up for the
// problem-descriptor language and fed from the text file being read: the
// reader rebinds it to an include file when one opens and back to the
// including file when that ends.
#pragma once

#include <cstdio>

#include "base/text/btoken.h"
#include "base/text/textfile.h"

class ftoken : public btoken {
public:
    // Letters begin names, digits and "_" continue them, ASCII white space is white,
    // both quotes, nesting {} and /**/ comments, "!" to the line end, and
    // "." before a digit begins a real.
    ftoken();

    // Makes the text file the current one, echoing its lines to the listing stream.
    void bind(textfile* f, FILE* listing);
    // The current text file (null before the first bind).
    textfile* file() const { return file_; }

    int get_char() override { return file_ ? file_->read_char() : 0; }
    void put_back(int c) override {
        if (file_ && c) file_->unget(c);
    }

private:
    textfile* file_ = nullptr;
};
