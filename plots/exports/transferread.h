// The transfer reader: an earlier run's transfer file read back into a later run.
//
// A script imports the results of an earlier run with TRANSFER,
// TRANSFERMESH or TRANSFERMESHTIME, each naming a transfer file (the
// system's own text format: header line, title, DIMENSIONS, BASIS, DOF,
// optional TIME and DELTAT, the VARIABLES, the domain's JOINTS, EDGES,
// FACES and REGIONS rows, then one group of NODES and CELLS per material and
// a closing " 0 NODES").  `transfer_file` is one such file as the run holds
// it: the file's mesh with its own domain and cell finder, one value vector
// per item, the stored domain rows and the run's numbers of the stored
// nodes and cells (for TRANSFERMESH, `mesh_import`, which mesh import
// reads).  Expressions evaluate an item by interpolating its nodal values on
// the file's mesh at the evaluation point (`transfer_record`, which the
// expression engine calls); the run's own mesh need not match the file's.
//
// Every fault of a file is a script error positioned at the line and column
// of the transfer file: "Bad Transfer Item" for a token of the wrong kind,
// "Invalid Transfer File '<name>'" for a structure the format does not
// allow (a truncated file, a wrong header or version, counts that do not
// match, a node number outside its group).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/text/bstring.h"
#include "base/text/textloc.h"
#include "expr/eval/evalat.h"
#include "expr/tables/tables.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "mesh/model/cellrecord.h"
#include "mesh/model/impmesh.h"

class compmesh;
class domain;
class textfile;

class transfer_file;
namespace transfer_read {
void finish(transfer_file& t);
}

// One imported transfer file.
class transfer_file : public transfer_record, public mesh_import {
public:
    // Largest number of items (VARIABLES) a file may declare.
    static constexpr int max_items = 100000;

    // An empty record with its mesh and the mesh's own domain.
    transfer_file();
    ~transfer_file() override;
    transfer_file(const transfer_file&) = delete;
    transfer_file& operator=(const transfer_file&) = delete;

    int number = 0;                  // 1-based index in the problem's transfer list
    int dimension = 0;               // DIMENSIONS of the file
    int names_defined = 0;           // names of the statement defined from it so far
    int version = 0;                 // 3, 4, 5 or 6 (from "v301" ... "v600")
    std::uint8_t mesh_wanted = 0;    // TRANSFERMESH or TRANSFERMESHTIME
    std::uint8_t time_wanted = 0;    // TRANSFERMESHTIME
    std::uint8_t header_valid = 0;   // the first word was the product word
    std::uint8_t numbered = 0;       // every node row carried the run's node number
    lvector cell_group;              // per stored cell: its material (its node group when the row has no mesh part)
    bstring file_name;               // the name as the script gives it
    bstring path;                    // the path opened
    textloc name_position;           // where the file name stands in the script
    std::unique_ptr<domain> mesh_domain;  // the domain of the file's mesh (its bounds)
    std::unique_ptr<compmesh> mesh;       // the file's mesh, nodes and cells in file order
    // The problem's report routine (a point outside the file's mesh); may be empty.
    std::function<void(const char*)> reporter;

    // The number of items of the file.
    int item_count() const { return items.count(); }

    // ---- transfer_record ----
    // The cell of the file's mesh holding (x, y, z), tolerance 0.001; 0 outside.
    int locate(double x, double y, double z) override;
    // locate, from the stored cell of the run's cell when the run started
    // from this file's mesh and that cell holds the point; a point on a
    // material interface reads the group of the run region's material.
    int locate_near(int run_cell, int run_region, double x, double y, double z) override;
    // The item's value (or derivative by selectors d1..d3) at the located point;
    // on a node of the file's mesh the value is the node's own.
    double field_value(const dvector& values, int d1, int d2, int d3) override;
    // The basis code of the file's mesh.
    int basis() const override;
    // The natural coordinates of the located point.
    void natural(double out[4]) const override;
    // Passes the message to the problem's report routine.
    void report(const char* message) override;

    // The lock an evaluation on the calling thread holds: null for a
    // registered thread, which gets evaluation records of its own at its
    // first evaluation (so worker threads do not queue on one record); the
    // record's mutex for any other thread.
    Mutex* lock_for_thread() override;

private:
    // The records one evaluation works in, set up for the file's basis.
    struct eval_records {
        fem::element element;
        fem::localize point;
        cell_record find_record;
        std::unique_ptr<cell_point> find_point;
        int at_node = 0;  // the node of the file's mesh at the located point, 0 none
        // Sets the records up for basis b.
        void setup(meshbasis::selector b);
    };
    eval_records shared_;  // the records of threads without their own (under the mutex)
    std::array<std::atomic<eval_records*>, thread_registry::slots> own_{};  // by registry slot
    std::vector<std::unique_ptr<eval_records>> owned_;  // what own_ points to
    // The calling thread's records: its own when made, else the shared ones.
    eval_records& records();
    lvector stored_cell_;  // by run cell number: the stored cell (mesh transfers), 0 none
    std::unordered_map<int, std::vector<int>> copies_;  // run node number -> its stored copies (two or more)
    // The finder's cell at the point (its natural coordinates left in find_point); 0 outside.
    int find(eval_records& e, double x, double y, double z);
    // Whether stored cell c holds the finder point (which is placed in it).
    bool holds(eval_records& e, int c);
    // The cell of the group beside c that holds the point (on their common side or node), else c.
    int other_side(eval_records& e, int c, int group);
    // Loads cell c (holding the finder point) into the evaluation records.
    int load(eval_records& e, int c, double x, double y, double z);
    friend void transfer_read::finish(transfer_file& t);
};

namespace transfer_read {

// Opens the file as the script names it, else in the script's folder; false when neither opens.
bool open_file(transfer_file& t, textfile& file, const char* folder);
// Reads an opened file into the record (the record's mesh and time flags as
// set by the statement); errors are script errors at the file's line and column.
void load_transfer(transfer_file& t, textfile& file);
// Reads the text of a transfer file from memory (tests); the name is the file's name in messages.
void load_text(transfer_file& t, const char* name, const char* text);
// Joins the material groups: cells on both sides of an interface become
// neighbours through the run's node numbers of the interface copies.
void link_regions(transfer_file& t);
// Builds the cell finder and sets the evaluation records up for the file's basis.
void finish(transfer_file& t);

}  // namespace transfer_read
