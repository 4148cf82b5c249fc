// For the tests that numbers in files keep their decimal points whatever the
// user's locale: switching the numeric locale to one whose decimal point is
// a comma, when one is installed.
#pragma once

#include <clocale>

namespace testlocale {

// Sets LC_NUMERIC to an installed locale whose decimal point is a comma
// (test.sh generates de_DE.UTF-8); the name, or null (and "C" again) when
// there is none.
inline const char* set_decimal_comma_locale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
        if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',') return name;
    }
    std::setlocale(LC_NUMERIC, "C");
    return nullptr;
}

}  // namespace testlocale
