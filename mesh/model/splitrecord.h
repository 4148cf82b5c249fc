// The records of one split, as refinement passes them on.
//
// A split of a line or triangle cell reports what it made in a
// `split_record` to the mesh's hooks (`after_split1`, `after_split2`,
// `link_image_split2`), which keep the mesh's own per-node and per-cell
// arrays in step.  A split that cuts a periodic side leaves its cells in the
// computational mesh's `btrace`, so that the periodic matching can cut the
// partner side the same way; the record keeps the last two such splits.
// Both are plain records of the mesh model; the splits themselves live in
// mesh/refine.
#pragma once

#include <cstdint>
#include <cstdio>

class cell_point;

// What a split made, as the hooks receive it.
struct split_record {
    int cell = 0;            // the split cell c (keeps vertex 1 of a line, the B half of a triangle)
    int side = 0;            // the split side of c (triangles)
    int nabor = 0;           // the neighbour n split with it (0 or a negative link: none)
    int nabor_side = 0;      // the shared side in n (0 without neighbour)
    int cell2 = 0;           // c's new half
    int nabor2 = 0;          // n's new half (0 without neighbour)
    int vertex = 0;          // the new (or promoted) vertex
    int new_count = 0;       // nodes created by the split
    int new_nodes[8] = {};   // their numbers
    std::uint8_t in_nabor[8] = {};  // 1 when the node was placed through n's geometry
    std::uint8_t on_side[8] = {};   // 1 when the node lies on the split side
    cell_point* local1 = nullptr;   // point attached to c as it was before the split
    cell_point* local2 = nullptr;   // point attached to n as it was before the split
};

// The record of the last split that cut a periodic side.
struct btrace {
    int left_count = 0;                  // left entries (0..4)
    int right_count = 0;                 // right entries
    int left_leg[2] = {};                // end nodes of the split edge (three dimensions)
    int right_leg[2] = {};               // the same for the split recorded before
    int left_a[4] = {}, left_b[4] = {};  // per left entry: old cell and the new cell of the other half
    int right_a[4] = {}, right_b[4] = {};
    int left_as[4] = {}, left_bs[4] = {};    // per left entry: cut side in A and the half's side in B
    int right_as[4] = {}, right_bs[4] = {};

    // Makes the left entries that one entry.
    void start(int a, int as, int b, int bs);
    // Appends one left entry (at most four; more raises the mismatch error).
    void add(int a, int as, int b, int bs);
    // Sets the left leg.
    void set_leg(int first, int second);
    // Copies the left entries to the right and empties the left.
    void shift();
    // Writes the record under a title.
    void print(FILE* f, const char* title) const;
    // Prints "BAD BTRACE" to the log and raises "Special Boundaries don't Match".
    [[noreturn]] void fail() const;
};
