// The band ordering of a sparse matrix for the direct solve.
//
// A band factor costs n w^2 for a band of half-width w, so the order of the
// rows matters more than anything else in it: a nonsymmetric or
// time-dependent system keeps the numbering of its nodes, whose band can be
// as wide as the matrix (the side nodes of an ORDER 2 mesh come after all
// the vertices).  `band_ordering` numbers the rows by the reverse
// Cuthill-McKee order of the matrix's symmetrised pattern, each connected
// part from a pseudo-peripheral row, and `band_copy` copies the matrix,
// reordered, into a band.  Both walk the pattern by queues, never by
// recursion, and the order is fixed by the pattern alone (ties go to the
// lower row number).
#pragma once

#include <vector>

class SparseMx;
struct dbandmx;

// A numbering of A's rows: order[p] is the row at position p, position[r]
// the position of row r (both 1-based, [0] unused).
struct band_order {
    std::vector<int> order, position;
    // The row count n (0: none).
    int size() const { return order.empty() ? 0 : int(order.size()) - 1; }
    // The identity numbering of n rows.
    void identity(int n);
};

// The largest |position[i] - position[j]| over A's stored entries (i, j).
int ordered_bandwidth(const SparseMx& A, const band_order& o);

// The reverse Cuthill-McKee numbering of A's symmetrised pattern.
void band_ordering(const SparseMx& A, band_order& o);

// The numbering of A with the narrower band: the reverse Cuthill-McKee one
// when it narrows the band, else the identity (an already banded matrix
// keeps its order); half_width receives the band's half-width.
void narrow_band_ordering(const SparseMx& A, band_order& o, int& half_width);

// The numbering o of A with each node's rows kept together and in their own
// order: rows 1..nodal_rows are nodes of `block` consecutive rows each, and
// a node takes the place of the first of its rows that o reaches and that
// has entries off the diagonal (a fixed value's row stands alone in the
// pattern, so its place says nothing of the node's); the rows after the
// nodes keep their places relative to them.
void group_by_nodes(const SparseMx& A, band_order& o, int nodal_rows, int block);

// B = A with row and column r at position[r] (the whole pattern, each row's
// columns ascending).
void permuted_copy(const SparseMx& A, const band_order& o, SparseMx& B);

// B = A with row and column r at position[r], in a band of half-width h on
// each side of the diagonal (entries outside it are dropped); the copy
// reports its progress through A's hooks.
void band_copy(SparseMx& A, const band_order& o, int h, dbandmx& B);
