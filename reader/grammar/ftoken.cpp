// The character source of the script reader.
#include "reader/grammar/ftoken.h"

ftoken::ftoken() {
    // The C locale's white space whatever locale the process runs in (the
    // window sets the user's), so a script reads alike in every run.
    set_defaults();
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
