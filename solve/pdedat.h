// The problem-data record of a run.
//
// pdedat is what a run knows of its problem: the reader's view of it
// (reader/problemrec.h), through which the script reader fills it, and the
// coordinate-system record of the discretisation, which it lends to the
// reader to choose and build the coordinates.  The solution-control stages
// add their state here as they are built.
#pragma once

#include "fem/metrics.h"
#include "reader/problemrec.h"

// The problem-data record of one run.
class pdedat : public problem_record {
public:
    pdedat();
    ~pdedat() override;

    fem::metrics metric;   // the coordinate system

    // The coordinate keyword through the coordinate-system record.
    int select_coordinates(const char* keyword, int count) override;
    // Builds the coordinate system and registers its names and derivative operators.
    void build_coordinates(coordinate_sink& sink) override;
    // Registers the time coordinate once.
    void time_coordinate(coordinate_sink& sink) override;
    // The radial coordinate of a two-dimensional cylinder (the other one is its axis).
    int radial_coordinate() const override {
        return metric.kind == 2 && dimension == 2 ? (metric.axis == 1 ? 2 : 1) : 0;
    }
    // The coordinate system's factor of integrands (null before the build).
    const tree* integral_weight() const override { return metric.integral_factor; }
};
