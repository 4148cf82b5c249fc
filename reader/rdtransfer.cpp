// The transfer statements of DEFINITIONS: TRANSFER, TRANSFERMESH and
// TRANSFERMESHTIME("file", name, ...).
//
// Each statement reads an earlier run's transfer file into a record of the
// problem's transfer list (plots/exports/transferread.h) while the script is
// parsed, and defines each name of its list as the file's item of the same
// position: wherever the name is used, the item is interpolated on the
// file's mesh.  A mesh transfer also becomes the problem's starting mesh
// (and, with TRANSFERMESHTIME, its starting time and step); a problem has at
// most one.  A script read for its syntax only opens no file.
#include <memory>
#include <string>

#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/textfile.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "mesh/model/compmesh.h"
#include "plots/exports/transferread.h"
#include "reader/grammar/pdeactions.h"
#include "reader/problemrec.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"

namespace {

// Creates and fills the record of one statement; the result cell receives
// its number and the position of the file name.
void transferer(parse_pde& r, parsevalue& result, parsevalue& file, bool mesh, bool time) {
    QV_TRACE("transfer::transferer");
    problem_record* p = reading::record(r);
    if (!p) return r.unbuilt();
    const textloc statement = result.pos;
    auto made = std::make_unique<transfer_file>();
    transfer_file& t = *made;
    p->transfers.push_back(std::move(made));
    t.number = int(p->transfers.size());
    t.file_name.copy(file.text);
    t.position = statement;
    t.source_name = file.text.c_str();
    t.name_position = file.pos;
    t.reporter = [p](const char* message) { p->transfer_report(message); };
    result.ival = t.number;
    result.pos = file.pos;
    if (p->syntax_only) return;
    if (mesh) {
        if (p->mesh_transfer) Thrower::parse_error(statement, "Conflicting Mesh Transfers");
        p->mesh_transfer = &t;
        t.mesh_wanted = 1;
        t.time_wanted = time ? 1 : 0;
    }
    // The text file is retired however the reading ends (opening can raise too).
    // A folder opens as a file on some systems and reads as nothing, or fails
    // as a system error: the name as given is looked up first, then in the script's folder.
    bool folder = false;
    if (!platform::file_info(t.file_name.c_str(), nullptr, &folder, nullptr) && !r.folder.empty())
        platform::file_info((std::string(r.folder.c_str()) + "/" + t.file_name.c_str()).c_str(), nullptr, &folder,
                            nullptr);
    if (folder)
        Thrower::parse_error(file.pos, "The Transfer File is a folder, not a file",
                             (std::string("\n'") + t.file_name.c_str() + "'").c_str());
    std::unique_ptr<textfile, void (*)(textfile*)> f(textfile::create(), textfile::retire);
    if (!transfer_read::open_file(t, *f, r.folder.c_str())) {
        std::string extra = std::string("\n'") + t.file_name.c_str() + "'";
        Thrower::parse_error(file.pos, "Missing Transfer File", extra.c_str());
    }
    transfer_read::load_transfer(t, *f);
    f.reset();
    if (mesh && t.mesh->NODES == 0)
        Thrower::parse_error(file.pos, "The Transfer File holds no mesh to start from",
                             (std::string("\n'") + t.file_name.c_str() + "'").c_str());
    transfer_read::finish(t);
}

}  // namespace

void transfer::transfer1(parse_pde& r, parsevalue& result, parsevalue&, parsevalue& file) {
    transferer(r, result, file, false, false);
}

void transfer::transfermesh1(parse_pde& r, parsevalue& result, parsevalue&, parsevalue& file) {
    transferer(r, result, file, true, false);
}

void transfer::transfermesht(parse_pde& r, parsevalue& result, parsevalue&, parsevalue& file) {
    transferer(r, result, file, true, true);
}

void transfer::transfer2(parse_pde& r, parsevalue& list, parsevalue&, parsevalue& name) {
    QV_TRACE("transfer::transfer2");
    problem_record* p = reading::record(r);
    if (!p) return r.unbuilt();
    if (list.ival < 1 || std::size_t(list.ival) > p->transfers.size()) Thrower::internal_error("No Transfer Record");
    transfer_file& t = *p->transfers[std::size_t(list.ival - 1)];
    int k = ++t.names_defined;
    if (!p->syntax_only && k > t.item_count()) Thrower::parse_error(name.pos, "No Data For This Name");
    tree* value = rdexpr::leaf(ops::xferval, t.number, name.pos);
    value->word(1) = k;
    parsevalue equal, expr;
    expr.tree = value;
    expr.pos = name.pos;
    rdexpr::define(r, name, equal, expr);
}

void transfer::needfilename(parse_pde&, parsevalue& statement, parsevalue&, parsevalue&) {
    Thrower::parse_error(statement.pos, "File Name Expected");
}

void transfer::transferx(parse_pde&, parsevalue&, parsevalue&, parsevalue&) {}
