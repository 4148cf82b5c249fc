// The character source of the script reader.
#include "reader/grammar/ftoken.h"

#include <cctype>

ftoken::ftoken() {
    set_ident_chars();
    for (int c = 1; c < 256; ++c)
        if (std::isspace(c) && class_of(c) == SPECIAL) set_white_char(c);
    set_quote('\'');
    set_quote('"');
    set_comment("{}");
    set_comment("/**/");
    set_eol_comment("!");
    set_period();
}

void ftoken::bind(textfile* f, FILE* listing) {
    file_ = f;
    if (f) f->set_listing(listing);
}
