// The domain review (plots/pictures/domainreview.h).
#include "plots/pictures/domainreview.h"

#include "base/runtime/rtcontext.h"
#include "domain/domain.h"
#include "plots/pictures/griddisplay.h"
#include "plots/plotsetup.h"

namespace plot {

namespace {

// Swaps the picture in and asks the window to repaint.
void publish(drawing& d) {
    publish_page(d.page);
    d.refresh();
}

// The region's title, or its pause text, with sep between the number and the name.
std::string label(const domain& dom, int region, const char* sep) {
    std::string s = "Region " + std::to_string(review_number(dom, region));
    const bstring& name = dom.regions[region].name;
    if (name.length) s += sep + std::string(name.c_str());
    return s;
}

}  // namespace

// A zero tag or base region counts as not set: tag 0, base region 2 and number 5 give 2. Several
// regions can therefore show the same number.
int review_number(const domain& dom, int region) {
    const regionrec& r = dom.regions[region];
    return r.tag ? r.tag : r.baseregion ? r.baseregion : r.number;
}

std::string review_title(const domain& dom, int region) { return label(dom, region, " "); }

std::string review_text(const domain& dom, int region) { return label(dom, region, "\n"); }

void show_review_region(const domain& dom, drawing& d, int region) {
    QV_TRACE("plot::show_review_region");
    d.setlist(1);
    d.unclip();
    show_region(dom, d, region);
    d.settextjustify(0, 0);
    // The corner is read after show_region, so the title follows whatever window is then in force.
    d.textxy(d.wx0, d.wy0, review_title(dom, region).c_str());
    publish(d);
}

void show_review_domain(const domain& dom, drawing& d, const char* xlabel, const char* ylabel) {
    QV_TRACE("plot::show_review_domain");
    const dbox3& b = dom.bounds.box;
    // Only x and y of the bounds are used, in the order xmin, ymin, xmax, ymax.
    const double box[4] = {b.min.x, b.min.y, b.max.x, b.max.y};
    d.setlist(1);
    d.unclip();
    plotsetup::frame_and_axes(d, box, 0, 1, xlabel, ylabel);
    show_domain(dom, d, box, -1);
    publish(d);
}

void review_domain(const domain& dom, drawing& d, const char* xlabel, const char* ylabel,
                   const std::function<void(const char* text)>& pause) {
    QV_TRACE("plot::review_domain");
    for (int r = 1; r <= dom.regions.count; ++r) {
        if (dom.regions[r].kind != includereg) continue;
        show_review_region(dom, d, r);
        // Each picture is published before its pause, so the user sees it while deciding. If pause
        // raises, the remaining regions and the whole domain are not drawn.
        pause(review_text(dom, r).c_str());
    }
    show_review_domain(dom, d, xlabel, ylabel);
    pause("Domain Boundaries");
}

}  // namespace plot
