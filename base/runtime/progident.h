// The product identity: version number, titles, the file extensions by which
// the system recognises its files, and the program and user folders.  The
// texts are global bstrings, empty from static initialisation until start-up
// calls set_identity, read-only afterwards and released at exit.
#pragma once

#include <cstdint>

#include "base/text/bstring.h"

namespace product_identity {
// Major version number; the drawing library, plot panes and plot export read it.
extern std::uint16_t major_version;
// "Quorvan".
extern bstring product_name;
// "6.32/L32" after set_identity (the version with the platform tag).
extern bstring version;
// Product name and version without the platform tag ("Quorvan 6.32"), written into plot file headers.
extern bstring short_title;
// "Version 6.32/L32  <build time> <build date>".
extern bstring version_line;
// Product name and version line; the head of every run log.
extern bstring full_title;
// The notice line written under the full title at the head of a run log.
extern bstring notice;
// ".pde".
extern bstring script_ext;
// ".dxf".
extern bstring drawing_ext;
// ".pg3" .. ".pg6": plot files of format versions 3 to 6 (".pg6" is written).
extern bstring plot_ext[4];
// Folder of the running program, ending with "/" (set by start-up).
extern bstring program_dir;
// The user's folder for preferences and logs, ending with "/" (set by start-up).
extern bstring user_dir;
}  // namespace product_identity

// Fills the identity from the build's time ("14:31:20") and date ("Oct 12 2012") texts.
void set_identity(const char* build_time, const char* build_date);
