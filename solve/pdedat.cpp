// The problem-data record: the coordinate services it lends the reader.
#include "solve/pdedat.h"

#include "base/runtime/rtcontext.h"

pdedat::pdedat() { metric.owner = this; }

pdedat::~pdedat() = default;

int pdedat::select_coordinates(const char* keyword, int count) {
    QV_TRACE("pdedat::select_coordinates");
    int d = metric.get_metric(keyword, count, coord_names);
    if (coord_names.count() < 7) coord_names.resize(7);
    if (d > 0) dimension = d;
    return d;
}

void pdedat::build_coordinates(coordinate_sink& sink) {
    QV_TRACE("pdedat::build_coordinates");
    if (coord_names.count() < 7) coord_names.resize(7);
    metric.coords(sink, coord_names);
    if (coord_names.count() < 7) coord_names.resize(7);
    dimension = metric.dimension;
    coords_built = 1;
}

void pdedat::time_coordinate(coordinate_sink& sink) {
    QV_TRACE("pdedat::time_coordinate");
    if (coord_names.count() < 7) coord_names.resize(7);
    if (coord_names[4].length == 0) coord_names[4].assign("T");
    metric.timecoord(sink, coord_names);
}
