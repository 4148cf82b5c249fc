// The records of the problem domain other than edges: joints (boundary
// vertices), loops (boundary paths as signed edge lists), regions and the
// faces of a layered domain, each kept in a 1-based vector of owned records.
//
// Records refer to each other by 1-based numbers, never by pointers; 0 means
// none.  Nothing is ever removed from a vector: a record that leaves the
// domain only loses its live flag and keeps its number.  The vectors grow by
// 32 records at a time and count their storage against the thread.
//
// The joint vector keeps a uniform-grid index of the joint positions so that
// the merge lookups (find2, find3) cost O(1) per point instead of a scan; the
// index answers exactly as the scan would: the lowest joint number within the
// per-axis tolerances.  Joint positions must therefore be changed through
// jointvec::set_position (or jointvec::reindex called afterwards).
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "base/containers/bvector.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "base/text/textloc.h"
#include "expr/records/recordlist.h"
#include "numeric/geometry/bounds.h"
#include "numeric/geometry/dbox.h"
#include "numeric/geometry/dpoint.h"

class domain;
class tree;

// The surface mesh a face of a layered domain owns; the mesh model derives
// its computation mesh from it, so the face can destroy it without knowing it.
class domain_mesh {
public:
    virtual ~domain_mesh() = default;
};

// The domain's record vectors are the problem records' owned-record list
// (growth 32 unless stated).
template <class R, int Growth = 32>
using record_vector = record_list<R, Growth>;

// Joint kinds (the lowest three bits of jointrec::kind).
enum joint_kind : int {
    joint_plain = 0,      // ordinary point
    joint_fillet = 1,     // fillet point
    joint_bevel = 2,      // bevel point
    joint_fixed = 3,      // fixed point
    joint_fixed3 = 4,     // fixed point of a layered domain
    joint_spline = 5,     // interior point of a spline path
    joint_unspaced = 6,   // ignored by the merge-distance estimate
    joint_jump = 7,       // point on a jump boundary
};

// One joint: a vertex of the boundary.
struct jointrec {
    std::uint8_t live = 0;  // 1 while the joint belongs to the domain
    int number = 0;         // index in its vector
    int bctag = 0;          // BC tag; 0 none
    int base = 0;           // joint this one was derived from (itself when new)
    bstring name;           // optional point name
    int periodic = 0;       // periodic pairing that maps the joint
    int pimage = 0;         // periodic image
    int rimage = 0;         // reverse image
    int zregion = 0;        // layered domain: surface-domain region fixing the height
    int kind = 0;           // joint_kind code
    lvector edges;          // edges that start or end here, ascending
    lvector faces;          // faces containing the joint
    lvector regions;        // regions containing the joint
    nvector surfaces;       // surfaces of the layered domain holding the joint
    double x = 0, y = 0, z = 0;  // position (z 0 in one and two dimensions)
    double size = 0;        // desired cell size, set by the feature build
    textloc aux;            // script position where the joint was written

    // Whether the point lies within the per-axis tolerances (closed test).
    bool near(const dpoint3& p, const dpoint3& tol) const {
        return std::abs(x - p.x) <= tol.x && std::abs(y - p.y) <= tol.y && std::abs(z - p.z) <= tol.z;
    }
    // e when e is in the edge list, else 0.
    int on_edge(int e) const { return edges.find(e) ? e : 0; }
    // f when f is in the face list, else 0.
    int on_face(int f) const { return faces.find(f) ? f : 0; }
    // The position in the plane.
    dpoint xy() const { return {x, y}; }
    // The position in space.
    dpoint3 xyz() const { return {x, y, z}; }
    // The debug print.
    void print(FILE* f) const;
};

// The joints of a domain.
class jointvec : public record_vector<jointrec> {
public:
    domain* owner = nullptr;  // the domain holding the vector (its induction setting)
    // The box of every point the reader's constructors were asked for, a
    // point merged into an earlier joint included (empty before the first).
    dbox3 drawn{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}};

    // A new joint at the point; no merging.  Returns its number.
    int new_joint(const dpoint3& p);
    // new_joint of (x, y, z).
    int new_joint(double x, double y, double z) { return new_joint(dpoint3{x, y, z}); }
    // new_joint of (x, y, 0).
    int new_joint(double x, double y) { return new_joint(dpoint3{x, y, 0}); }
    // The reader's plane constructor: the first joint within the x and y
    // locks when the owner's induction is positive, else a new joint (the
    // point then grows the bounds).
    int joint_at2(double x, double y, boundsrec& b);
    // The reader's space constructor, all three locks.
    int joint_at3(const dpoint3& p, boundsrec& b);
    // joint_at3 of (x, y, z).
    int joint_at3(double x, double y, double z, boundsrec& b) { return joint_at3(dpoint3{x, y, z}, b); }
    // Lowest joint within tx, ty of (x, y) (dead joints included); 0 none.
    int find2(double x, double y, double tx, double ty);
    // Lowest joint within the three tolerances of p; 0 none.
    int find3(const dpoint3& p, const dpoint3& tol);
    // A new joint copying the source's position, bctag, base, periodic,
    // pimage, aux, kind and live (not name, rimage or lists).
    int copy_joint(int source) { return copy_joint((*this)[source]); }
    // copy_joint of a record of any joint vector.
    int copy_joint(const jointrec& source);
    // Sets the grid lock and per-axis locks from the smallest joint spacing.
    void min_distance(boundsrec& b);
    // Moves joint j, keeping the position index current.
    void set_position(int j, double x, double y, double z);
    // Rebuilds the position index after positions were written directly.
    void reindex();
    // Destroys the joints and the index.
    void release();
    ~jointvec() { release(); }

private:
    using cell_key = std::uint64_t;
    double cell_ = 0;      // grid cell size; 0 before the first lookup
    int indexed_ = 0;      // joints 1..indexed_ are in the grid
    int built_count_ = 0;  // joint count when the grid was last rebuilt
    std::unordered_map<cell_key, std::vector<int>> grid_;
    std::vector<dpoint> placed_;  // position each joint was indexed at (0-based)

    cell_key key_of(double x, double y) const;
    void insert_(int j);
    void erase_(int j);
    void prepare_(double tol);
    int search_(double x, double y, double z, double tx, double ty, double tz, bool use_z);
};

// One boundary path.
struct looprec {
    int number = 0;     // index
    int aux[3] = {};    // layered build: plan loop, (spare), surface
    bstring name;       // path name; may be empty
    lvector edges;      // signed edge numbers in the order of travel
    // The debug print.
    void print(FILE* f) const;
};

// The loops of a domain.
class loopvec : public record_vector<looprec> {
public:
    // A new empty loop; returns its number.
    int new_loop();
    // Enters the signed edge in the loop unless it is there.
    void add_edge(int loop, int edge);
    // Lowest loop with a non-empty name equal to the given one ignoring case; 0 none.
    int find_name(const bstring& name) const;
    // A new loop with the source's aux words, name and edges.
    int copy_loop(int source) { return copy_loop((*this)[source]); }
    // copy_loop of a record of any loop vector.
    int copy_loop(const looprec& source);
};

// Region kinds.
enum region_kind : int { includereg = 0, excludereg = 1, featurereg = 2, voidreg = 3, pinchedreg = 4 };
// The display name of a region kind ("???" beyond the table).
const char* region_kind_name(int kind);

// One region.
struct regionrec {
    bstring name;            // region name
    int number = 0;          // index
    int tag = 0;             // script tag; 0 none
    int baseregion = 0;      // region it was derived from (itself by default)
    int layer = 0;           // layer of a layered domain
    int material = 0;        // material number
    int belowregion = 0;     // surface domains: the matching region below
    int kind = 0;            // region_kind
    std::uint8_t flags[2] = {};  // layered build (the first: void brick)
    dbox3 box;               // bounding box
    lvector loops;           // bounding loops
    lvector faces;           // faces (layered domain)
    nvector spaces;          // mesh-density features
    bvector extras;          // per variable: 1 when active in the region
    // The debug print.
    void print(FILE* f) const;
};

// The regions of a domain.
class regionvec : public record_vector<regionrec> {
public:
    // A new region; its base is base when base >= 1, else itself.
    int new_region(int kind, int base, int layer);
    // A new region with the source's kind, base, layer, tag, box, loops, faces, spaces, extras.
    int copy_region(int source) { return copy_region((*this)[source]); }
    // copy_region of a record of any region vector.
    int copy_region(const regionrec& source);
};

// One face of a layered domain.
struct facerec {
    int number = 0;       // index
    int bctag = 0;        // BC tag
    int entity = 0;       // plan face (horizontal) or plan edge (sidewall)
    int level = 0;        // surface (horizontal) or layer (sidewall)
    int surfregion = 0;   // horizontal face: region in the surface domain
    int merge = 0;        // face that absorbed this one
    int region1 = 0, region2 = 0;  // regions on the two sides
    int periodic = 0, pimage = 0, rimage = 0;  // periodic pairing links
    std::uint8_t live = 0;         // 1 from creation
    std::uint8_t flags[3] = {};    // layered build
    std::uint8_t curved = 0;       // the face is curved
    std::uint8_t jump = 0;         // the face lies on a jump boundary
    int type = 0;                  // 1 horizontal face, 2 sidewall
    tree* function = nullptr;      // sidewall surface function (owned)
    tree* gradient = nullptr;      // its gradient (owned)
    nvector spaces;                // mesh-density features
    dbox3 box;                     // bounding box
    bstring name;                  // name
    lvector loops, bloops;         // loops of the face and of its boundary
    domain_mesh* mesh = nullptr;   // own surface mesh (owned)
    // Three-dimensional mesh finishing.
    std::uint8_t straight = 0;     // a surface face known to be flat (cleared when the face is created)

    facerec() = default;
    facerec(const facerec&) = delete;
    facerec& operator=(const facerec&) = delete;
    // Destroys the trees and the mesh.
    ~facerec();
    // The debug print.
    void print(FILE* f) const;
};

// The faces of a layered domain.
class facevec : public record_vector<facerec> {
public:
    // A new live face of the type; returns its number.
    int new_face(int type);
    // A new face copying the source's settings (not merge, rimage, trees, lists or mesh).
    int copy_face(int source) { return copy_face((*this)[source]); }
    // copy_face of a record of any face vector.
    int copy_face(const facerec& source);
    // Destroys every face.
    void destruct() { release(); }
};
