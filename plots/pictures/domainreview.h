// The domain review: the pictures a run shows of its two-dimensional domain
// when it is started to show its domain, or when "DOMAIN" debugging is on.
//
// Each region to be meshed is drawn alone with its title, then the whole
// domain is framed with axes and every region boundary is drawn.  Every
// picture is published in the drawing (the pane it is attached to shows it)
// and followed by a pause, in which the user goes on or stops the run to
// edit the script; the pause itself is the caller's.
#pragma once

#include <functional>
#include <string>

#include "drawing/drawing.h"

class domain;

namespace plot {
// The number a region is shown under: its tag, else its base region, else its number.
int review_number(const domain& dom, int region);
// The title of a region's picture: "Region %d %s" with its name, or "Region %d".
std::string review_title(const domain& dom, int region);
// The pause text of a region's picture: "Region %d\n%s" with its name, or "Region %d".
std::string review_text(const domain& dom, int region);
// Region `region` alone (plot::show_region) with its title at the window's
// lower-left corner, published.
void show_review_region(const domain& dom, drawing& d, int region);
// The whole domain framed with axes over the bounds box and every region boundary (plot::show_domain), published.
void show_review_domain(const domain& dom, drawing& d, const char* xlabel, const char* ylabel);
// The review: each included region in number order, then the whole domain
// with the pause text "Domain Boundaries"; each picture is followed by
// pause(text), which returns when the run goes on (and raises to stop it).
void review_domain(const domain& dom, drawing& d, const char* xlabel, const char* ylabel,
                   const std::function<void(const char* text)>& pause);
}  // namespace plot
