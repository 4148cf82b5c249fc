// The product identity texts.
#include "base/runtime/progident.h"

#include "base/runtime/rtcontext.h"

namespace product_identity {
// Defines the globals that tell the rest of the program its name, version and file extensions;
// set_identity fills them in one pass, building the longer titles from the shorter texts. The two
// folder texts are only defined here, and set_identity leaves them as they are.
std::uint16_t major_version = 0;
bstring product_name;
bstring version;
bstring short_title;
bstring version_line;
bstring full_title;
bstring notice;
bstring script_ext;
bstring drawing_ext;
bstring plot_ext[4];
bstring program_dir;
bstring user_dir;
}  // namespace product_identity

void set_identity(const char* build_time, const char* build_date) {
    QV_TRACE("set_identity");
    using namespace product_identity;
    major_version = 6;
    version.assign("6.32");
    product_name.assign("Quorvan");
    // The short title is taken before the platform tag is added.
    short_title.concat(product_name.c_str(), " ", version.c_str());
    version.append_text("/L32");
    // Joined after the tag is appended, so 14:31:20 and Oct 12 2012 give "Version 6.32/L32
    // 14:31:20 Oct 12 2012"; a null build text counts as empty.
    version_line.concat("Version ", version.c_str(), "  ", build_time ? build_time : "", " ",
                        build_date ? build_date : "");
    full_title.concat(product_name.c_str(), " ", version_line.c_str());
    notice.assign("Copyright 2012-2026 The Quorvan developers");
    script_ext.assign(".pde");
    drawing_ext.assign(".dxf");
    const char* plots[4] = {".pg3", ".pg4", ".pg5", ".pg6"};
    for (int i = 0; i < 4; ++i) plot_ext[i].assign(plots[i]);
}
