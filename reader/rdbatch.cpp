// BATCH lists: a script that names other scripts to run one after the
// other, with an optional DELAY between the runs.
//
// Each name is checked against the disk as soon as it is read: the name's
// folder and base name with ".pde" (any written extension is replaced),
// looked for beside the batch script and, when the name is relative and not
// found there, in the current folder (that fallback is logged).  The list,
// the delay and the batch flag go to the problem record's batch_list, which
// the run thread reads after the parse.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

// Whether a regular file of that path opens for reading (it is closed again at once).
bool readable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Whether the two paths name one file (its device and inode).
bool same_file(const std::string& a, const char* b) {
    struct stat sa, sb;
    return b && ::stat(a.c_str(), &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The list's own name is refused as another list's is: its run would wait on
// the list's own run.
void refuse_self(const parse_pde& r, const parsevalue& name, const std::string& path) {
    if (same_file(path, r.script_path.c_str()))
        Thrower::parse_error(name.pos, "A BATCH list may not reference another Batch file");
}

}  // namespace

void rdbatch::batchlist1(parse_pde& r, parsevalue& kw) {
    QV_TRACE("rdbatch::batchlist1");
    problem_record* p = reading::record(r);
    if (!p) return;
    p->batch.names.resize(0);
    p->batch.delay = 1;
    if (p->batch.slave) Thrower::parse_error(kw.pos, "A BATCH list may not reference another Batch file");
    r.batchdir.copy(r.folder);
    p->batch.nodelay = 0;
}

void rdbatch::batchname(parse_pde& r, parsevalue& name) {
    QV_TRACE("rdbatch::batchname");
    problem_record* p = reading::record(r);
    if (!p) return;
    bstring n;
    n.copy(name.text);
    for (int i = 0; i < n.length; ++i)
        if (n.text[i] == '\\') n.text[i] = '/';
    p->batch.names.push(n);
}

void rdbatch::batcheck1(parse_pde& r, parsevalue& list, parsevalue& name) {
    QV_TRACE("rdbatch::batcheck1");
    list.pos = name.pos;
    problem_record* p = reading::record(r);
    if (!p || p->batch.names.count() < 1) return;
    bstring& entry = p->batch.names[p->batch.names.count()];
    bstring folder, base, extension;
    bstring::split_path(entry, folder, base, extension, '/');
    std::string candidate = std::string(folder.view()) + std::string(base.view()) + ".pde";
    std::string dir(r.batchdir.view());
    bool absolute = !candidate.empty() && candidate[0] == '/';
    std::string beside = absolute || dir.empty() ? candidate : dir + (dir.back() == '/' ? "" : "/") + candidate;
    if (readable(beside)) {
        refuse_self(r, name, beside);
        entry.assign(beside.c_str());
        return;
    }
    if (!absolute && !dir.empty() && readable(candidate)) {
        refuse_self(r, name, candidate);
        if (FILE* log = current_context()->log_stream)
            std::fprintf(log, "BATCH: %s is not beside the batch script; using %s from the current folder\n",
                         beside.c_str(), candidate.c_str());
        entry.assign(candidate.c_str());
        return;
    }
    Thrower::parse_error(name.pos, "Missing File: ", candidate.c_str());
}

void rdbatch::batcheck2(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& name) { batcheck1(r, list, name); }

void rdbatch::batchdelay(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& value) {
    QV_TRACE("rdbatch::batchdelay");
    textloc at = value.pos;
    list.pos = value.pos;
    problem_record* p = reading::record(r);
    if (!p) return;
    double v = std::trunc(rdexpr::constize(r, value));
    if (!(v >= 0 && v <= 86400)) Thrower::parse_error(at, "DELAY must lie between 0 and 86400 seconds");
    p->batch.delay = int(v);
}

void rdbatch::batch(parse_pde& r, parsevalue&, parsevalue&) {
    if (problem_record* p = reading::record(r)) p->batch.is_batch = 1;
}
