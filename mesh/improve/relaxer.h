// Node relaxation by optimisation.
//
// The relaxer moves the interior nodes of a finished triangle or tetrahedron
// mesh so that every cell around a node gets close to a wanted height: the
// distance of the node from the opposite side (face) should equal a target
// height derived from the node spacing.  Each node in turn goes to the
// minimum of a barrier energy summed over its cells,
//     phi(r) = c r^2 + exp(-t r),   r = (N . x - d) / h,
// found by a damped Newton iteration; sweeps over all movable nodes repeat
// (Gauss-Seidel order) until the nodes stop moving or 20 sweeps are made.
// A plane mesh of many movable nodes is swept colour by colour instead: the
// nodes are coloured so that no two of a colour share a cell, and the nodes
// of a colour, which read none of each other's positions, are shared out on
// the run's worker pool; the colouring depends on the mesh alone, so the
// mesh comes out the same for every number of workers.
//
// The energy is convex in the node's position, so a Newton step that does
// not lower it is halved; a step is also taken only when every cell around
// the node keeps its signed measure above a small share of its old value.
// A node's minimisation ends after a bounded number of steps at the last
// good point, and at once on a zero-length opposite side, a singular system
// or a value that is not a number.  A node never moves to a higher energy.
#pragma once

#include <cstdint>
#include <vector>

#include "base/containers/dvector.h"
#include "numeric/geometry/dpoint.h"

class ServiceThreadVector;
class compmesh;

// One relaxation of a mesh; built on the caller's stack.
class relaxer {
public:
    compmesh* mesh = nullptr;  // the mesh whose nodes move
    int iterations = 0;        // Newton steps of the last node minimisation
    int sweeps = 0;            // sweeps of the last relax2 or relax3
    double rms = 0;            // step measure of the last sweep
    double ratio = 0;          // the constructor's argument A
    double barrier = 0;        // t, exponent of the barrier term
    double weight = 0;         // c = t exp(-t) / 2, weight of the quadratic term
    double minimum = 0;        // exp(-t) + c, the cell energy at its minimum
    int max_newton = 40;       // Newton steps allowed per node

    // The constants of ratio A (t solves e^(2t)/A - 2t e^t + 1 = 0).
    explicit relaxer(double a = 4.0);

    // Sweeps over the interior nodes of a triangle mesh (KINDEX equal to a
    // non-zero filter only) with the given per-node spacing; returns the sweeps made.
    static int relax2(compmesh& m, double tolerance, int filter, const dvector& spacing);
    // The same for a tetrahedron mesh with the mesh's SCALE as spacing.
    static int relax3(compmesh& m, double tolerance, int filter);
    // The sweeps themselves on this relaxer (dimension by the mesh's cells).
    int relax(compmesh& m, double tolerance, int filter, const dvector& spacing);
    // The movable nodes of a plane mesh from which a sweep goes colour by colour.
    static constexpr int coloured_nodes = 16384;

    // ---- tetrahedron sweeps from a start set (relaxer3.cpp) ----
    // Sweeps over the movable nodes of a tetrahedron mesh with the mesh's
    // SCALE as spacing, from the given start nodes (null: every movable
    // node): a node is minimised again only after a node of its cells moved
    // by more than a tenth of the tolerance (in spacings); a mesh of many
    // movable nodes goes colour by colour on the run's pool.  Returns the
    // sweeps made.
    static int relax3_from(compmesh& m, double tolerance, int filter, const std::vector<int>* start);
    int sweeps3(compmesh& m, double tolerance, int filter, const std::vector<int>* start);
    // relax3 stopping also at the first sweep after the second whose rms is
    // above share times the last sweep's (the nodes drifting together).
    static int relax3_settle(compmesh& m, double tolerance, int filter, double share);
    double drift = 0;  // that share of sweeps3 (0: none)
    // The least stale nodes of one colour that go out on the pool (a node
    // costs a few microseconds).
    static constexpr int colour_share_nodes = 256;

    // Moves one node of a triangle mesh to its energy minimum; true when it moved.
    bool meshmin2(int n, const dvector& spacing);
    // Moves one node of a tetrahedron mesh to its energy minimum; true when it moved.
    bool meshmin3(int n, const dvector& spacing);
    // The energy of node n at its position as its minimisation sees it
    // (0 for a node the relaxer does not move).
    double node_energy(int n, const dvector& spacing);

private:
    // A live cell around a node: the cell and the nodes of the side (face)
    // opposite the node (s: the third face node of a tetrahedron).
    struct side {
        int cell, a, b, s;
    };
    // Per cell around the current node: unit normal of the opposite side,
    // its offset and the target height.
    std::vector<dpoint3> normals_;
    std::vector<double> offsets_, heights_;
    // Per cell around the current node of a tetrahedron mesh: the node's
    // distance from the opposite face where it started (the cell's volume
    // over a third of the face's area), for the turn-over check.
    std::vector<double> rises_;
    std::vector<int> ring_;
    // The live cells of every moving node, node after node, laid out once
    // per relax (the cells do not change while nodes move): first_[n] ..
    // first_[n + 1] in table_; first_ is empty outside relax.  own_ holds
    // the cells of a node minimised on its own.
    std::vector<int> table_, own_, first_;
    // Beside table_ (when laid out with it): the node's vertex slot (1 to 4)
    // in each cell, so a gather need not search the cell's row.
    std::vector<std::uint8_t> slot_;
    // The tetrahedron sweeps' table in place of table_ and slot_: the three
    // nodes of the face opposite the node in each of its cells, in the
    // face's order, so that a gather reads no cell row (first_ counts cells).
    std::vector<int> faces_;
    // A worker's relaxer reads the table of the relaxer that laid it out.
    const relaxer* table_owner_ = nullptr;
    // Per worker: the cells of the node it lays out (while the table is laid out on the pool).
    std::vector<std::vector<int>> crew_scratch_;
    // The sides of the gathered node.
    std::vector<side> sides_;
    // Rows and columns of the Hessian the minimisation reads (2: x-y only).
    int hess_dim_ = 3;
    // The terms of the last energy without derivatives: per cell r and
    // exp(-t r), at kept_at_ (valid until the next energy or gather).
    mutable std::vector<double> kept_r_, kept_e_;
    mutable dpoint3 kept_at_;
    mutable bool kept_valid_ = false;

    // Appends the live cells of node n in its list order; appends none when
    // a cell does not hold n.
    void collect(int n, std::vector<int>& out) const;
    // The same, appending the node's slot in each cell to slots as well.
    void collect(int n, std::vector<int>& out, std::vector<std::uint8_t>& slots) const;
    // Fills the work vectors for node n; false when the node cannot be
    // minimised (no cells, a zero normal, no positive finite height).
    bool gather(int n, const dvector& spacing, double& mean_height);
    // Whether node n at p keeps every cell of the gathered node the right way round.
    bool keeps_cells(int n, const dpoint3& p) const;
    // The node energy at x; gradient and Hessian (3 x 3, row-major) when asked.
    double energy(const dpoint3& x, dpoint3* grad, double* hess) const;
    // The damped Newton loop of the gathered node.
    bool minimise(int n, double mean_height, bool plane);
    // Sweeps of a plane mesh colour by colour over the movable nodes of the
    // laid-out table, shared out on the pool (null: on this thread).
    int coloured_sweeps(double tolerance, const dvector& spacing, ServiceThreadVector* pool);
};
