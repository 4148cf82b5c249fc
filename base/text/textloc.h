// A position in a text read through a textfile: the file, the column and the
// line.  A null file means "no position".  Carried by script errors and by
// expression-tree nodes.
#pragma once

class textfile;

// A file, column and line; a null file is no position.
struct textloc {
    textfile* file = nullptr;  // null: no position
    int column = 0;
    int line = 0;
};
