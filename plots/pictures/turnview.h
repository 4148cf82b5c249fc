// A picture whose three-dimensional view the user may turn.
//
// The rotate window of a problem page turns the view of one pane's picture:
// it reads the view the picture is drawn through and hands back a new one.
// The picture is drawn again from what its last drawing kept (a surface, the
// values on a plot mesh), never from the computational mesh, which the
// solver may be changing meanwhile; the window holds the run's plot lock
// while it is open, so that no new drawing replaces what was kept.
#pragma once

#include "drawing/viewrequest.h"

// One turnable picture.
class turnable_picture {
public:
    virtual ~turnable_picture() = default;
    // The view the picture is drawn through now.
    virtual viewspec current_view() = 0;
    // Draws the picture again through the view and publishes it.
    virtual void turn(const viewspec& view) = 0;
};
