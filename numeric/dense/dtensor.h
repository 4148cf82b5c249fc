// Three-index arrays stored as a stack of equal matrix slices.
//
// A dtensor of s slices of r x c elements keeps them in one dmatrix of
// s r rows and c columns: element (i, j) of slice k (1-based) is
// m((k - 1) r + i, j).  The block preconditioner keeps its inverse diagonal
// blocks in one, the time stepper and steady solver shell their per-node
// matrices, the tensor-product surfaces their coefficient blocks.
#pragma once

#include <cstdio>

#include "numeric/dense/dmatrix.h"

// s slices of r x c elements in one matrix.
class dtensor {
public:
    dmatrix m;   // s r rows, c columns
    int s = 0;   // slice count
    int rc = 0;  // elements per slice
    int r = 0;   // rows per slice

    // Shapes m as s r x c with room for r x reserve rows.
    void create(int slices, int rows, int cols, int reserve);
    // As create, keeping m's storage and contents when its shape and room suffice.
    void resize(int slices, int rows, int cols, int reserve);
    // Copies the r x c matrix A into slice k; TRAP "Size Mismatch in dtensor::set" otherwise.
    void set(int k, const dmatrix& A);
    // Copies slice k into the r x c matrix A; TRAP "Size Mismatch in dtensor::get" otherwise.
    void get(dmatrix& A, int k) const;
    // Every slice becomes the identity (square slices only).
    void identity();
    // Prints the slices in column blocks with the given significant digits.
    void print(FILE* f, const char* title, int digits, int columns) const;

    // Columns per slice.
    int cols() const { return m.cols(); }
    // Element (i, j) of slice k.
    double& at(int k, int i, int j) { return m((k - 1) * r + i, j); }
    double at(int k, int i, int j) const { return m((k - 1) * r + i, j); }
};
