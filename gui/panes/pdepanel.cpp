// The plot panel: pane creation, the grid layout, the enlarged pane and
// the any-thread forms of its operations.

// The runtime's headers come before Qt's, whose "slots" keyword is a macro.
#include "base/runtime/mutex.h"
#include "base/runtime/rtcontext.h"
#include "base/text/bfilio.h"
#include "drawing/drawing.h"
#include "drawing/playlist.h"
#include "program/tasklist.h"
#include "gui/panes/plotpane.h"
#include "gui/rotate/rotatewin.h"
#include "gui/window/about.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gui/panes/pdepanel.h"

#include <QMouseEvent>
#include <QResizeEvent>

// Arranges plot panes in a grid, enlarges one over it on request, and takes orders from any
// thread. The call forms act directly on the GUI thread and otherwise send a task, whose handler
// runs the same operation there. Panes 1 to count() form the grid, 0 is the mesh pane in its own
// frame, and 9999 names the enlarged pane, which shares the page of the pane it shows. panes_lock_
// guards the pane table and the script names; shown_ holds the enlarged pane's number, or -1 while
// the grid is on view.
pane_grid choose_pane_grid(int k, int W, int H, int bw, int bh) {
    pane_grid best;
    // Starting at zero means only a positive unit can win; if the borders use up every cell, best
    // stays as it was default-made.
    long long best_score = 0;
    for (int c = 1; c <= k; ++c) {
        // Rounded up: 5 panes in 2 columns need (5 - 1) / 2 + 1 = 3 rows.
        const int r = (k - 1) / c + 1;
        // The border comes off each cell before the division: a pane never
        // reaches past its cell, so the last row and column keep their borders.
        const int s = std::min((W / c - bw) / 4, (H / r - bh) / 3);
        // The total area of k pictures of 4s by 3s; s * abs(s) keeps the sign, so a negative unit
        // cannot pass for a large square. For 4 borderless panes in 800 by 600, one column gives s
        // = 50 and 120000, two give s = 100 and 480000.
        const long long score = 12LL * k * s * std::abs(s);
        if (score > best_score) {  // strict: among equal scores the fewest columns win
            best_score = score;
            best = {c, r, s};
        }
    }
    return best;
}

namespace {
// The About box gives way to the pictures.
void hide_about() {
    if (about) about->hide();
}
}  // namespace

QSize enlarged_size(int W, int H) {
    // Compares the panel's shape with 4:3 without dividing. 1000 by 600 is wider (3000 > 2400) and
    // gives 800 by 600; 600 by 600 is not and gives 600 by 450.
    if (3 * W > 4 * H) return QSize(4 * H / 3, H);
    return QSize(W, 3 * W / 4);
}

PDEPanel::PDEPanel(QWidget* page, QWidget* mesh_frame, int side_width)
    : QFrame(page), version_(color_mode), mesh_frame_(mesh_frame), side_width_(side_width) {
    // The handlers have to be in place before a call from another thread can post a task for this
    // panel.
    register_tasks();
    show();
}

PDEPanel::~PDEPanel() {
    std::vector<QPointer<PlotPane>> panes;
    {
        std::lock_guard<std::mutex> lock(panes_lock_);
        // The table is emptied under the lock but the widgets are deleted after its release, so a
        // pane's destruction may use the accessors without meeting a held lock.
        panes.swap(panes_);
        // With a negative count the loops over the panes do nothing and a resize skips the layout.
        count_.store(-1);
    }
    // The enlarged pane shares the page of the pane it shows: each holder drops its own share.
    for (auto& p : panes) delete p.data();
    delete blowup_;
    blowup_ = nullptr;
}

// ---- accessors ----

PlotPane* PDEPanel::pane_locked(int n) const {
    // The caller must hold panes_lock_, since the table is resized under it. The enlarged pane is
    // kept outside the table and is null until the first panes are made.
    if (n == 9999) return blowup_;
    if (n < 0 || n >= int(panes_.size())) return nullptr;
    return panes_[size_t(n)].data();
}

PlotPane* PDEPanel::pane(int n) const {
    // The lock covers the lookup only; it does not keep the pane alive once the pointer is
    // returned.
    std::lock_guard<std::mutex> lock(panes_lock_);
    return pane_locked(n);
}

QPlotWindow* PDEPanel::panewindow(int n) const {
    PlotPane* p = pane(n);
    return p ? p->window() : nullptr;
}

PlotWindow* PDEPanel::getplotwindow(int n) const {
    // panewindow would answer for this number, but callers of this form are to draw into the pane
    // itself and not into its enlarged view.
    if (n == 9999) return nullptr;
    return panewindow(n);
}

// Applies set to pane n and, while that pane is enlarged, to the enlarged view as well, both under
// one hold of the lock. A number without a pane changes nothing.
template <class F>
void PDEPanel::mirror(int n, F set) {
    std::lock_guard<std::mutex> lock(panes_lock_);
    PlotPane* p = pane_locked(n);
    if (!p) return;
    set(*p);
    if (blowup_ && shown_.load() == n) set(*blowup_);
}

void PDEPanel::setpaneinfo(int n, int plot, int mode, int drawn) {
    // Keeps out the mesh pane and also 9999; the enlarged pane gets its values through mirror.
    if (n < 1 || n > count()) return;
    mirror(n, [&](PlotPane& p) {
        p.plot.store(plot);
        p.eigenmode.store(mode);
        p.drawn.store(drawn);
    });
}

void PDEPanel::setplotcount(int n, int drawn) {
    if (n < 1 || n > count()) return;
    mirror(n, [&](PlotPane& p) { p.drawn.store(drawn); });
}

void PDEPanel::setplotrec(int n, const plotrec* record) {
    if (n < 1 || n > count()) return;
    mirror(n, [&](PlotPane& p) { p.record.store(record); });
}

void PDEPanel::setrotatable(int n, bool flag) {
    // Unlike the plot numbers, this flag may also be set on the mesh pane, number 0.
    if (n < 0 || n > count()) return;
    mirror(n, [&](PlotPane& p) { p.rotatable.store(flag); });
}

void PDEPanel::setturnable(int n, turnable_picture* picture) {
    // No upper bound is tested, because mirror does nothing for a number that has no pane.
    if (n < 0) return;
    mirror(n, [&](PlotPane& p) {
        p.turnable.store(picture);
        // Follows the picture, so passing null withdraws both together.
        p.rotatable.store(picture != nullptr);
    });
}

RotateWindow* PDEPanel::rotatewindow(bool create) {
    // Made once, on the first call that allows it, and reused afterwards. Without a mesh frame to
    // cover there is no window and the result is null.
    if (!rotatewin_ && create && mesh_frame_) {
        rotatewin_ = new RotateWindow("Rotate", mesh_frame_->parentWidget() ? mesh_frame_->parentWidget() : this, 3);
        rotatewin_->setGeometry(mesh_frame_->geometry());
    }
    return rotatewin_;
}

void PDEPanel::setscript(const std::string& folder, const std::string& base) {
    std::lock_guard<std::mutex> lock(panes_lock_);
    folder_ = folder;
    base_ = base;
}

// Returned by value: a reference would be read after the lock is released, while setscript may be
// replacing the string.
std::string PDEPanel::scriptfolder() const {
    std::lock_guard<std::mutex> lock(panes_lock_);
    return folder_;
}

std::string PDEPanel::scriptbase() const {
    std::lock_guard<std::mutex> lock(panes_lock_);
    return base_;
}

// ---- GUI thread ----

void PDEPanel::GUIcreateplotpanel(int n, bool enable) {
    QV_TRACE("PDEPanel::GUIcreateplotpanel");
    hide_about();
    if (n < 0) n = 0;
    const int old = count_.load();
    // A panel that shrank to no panes still has its enlarged pane, so it does not count as fresh
    // and keeps that and its mesh pane.
    const bool fresh = old <= 0 && !blowup_;
    // Panes first to n are to be made. Growing from 3 to 5 makes 4 and 5; shrinking from 5 to 3
    // sets first to 4, past n, so the loop makes none.
    const int first = fresh ? 1 : n > old ? old + 1 : n + 1;
    const int kept = fresh ? 0 : std::min(old, n);
    // The widgets are made and destroyed outside the lock that the other threads' accessors take.
    PlotPane* mesh = nullptr;
    if (fresh) {
        if (mesh_frame_) {
            mesh = new PlotPane("Mesh", this, mesh_frame_, 0, enable);
            const float whole[4] = {0, 0, 1, 1};
            std::memcpy(mesh->window()->grid_box, whole, sizeof whole);
            // A provisional square; GUIlayout later fits the pane to the inside of the mesh frame.
            mesh->setGeometry(0, 0, side_width_, side_width_);
            mesh->version = mesh->window()->version = version_;
            mesh->show();
        }
        // Made with the first set of panes and reused for each enlargement after that.
        blowup_ = new PlotPane("Blowup", this, this, 9999, false);
        blowup_->version = blowup_->window()->version = version_;
    }
    std::vector<PlotPane*> made;
    for (int k = first; k <= n; ++k) {
        // Three fresh panes are called Plot1, Plot2 and Debug; with n = 1 the only pane is Debug.
        auto* p = new PlotPane(k == n ? QString("Debug") : QString("Plot%1").arg(k), this, this, k, enable);
        p->version = p->window()->version = version_;
        made.push_back(p);
    }
    std::vector<QPointer<PlotPane>> doomed;
    {
        std::lock_guard<std::mutex> lock(panes_lock_);
        if (fresh) {
            panes_.assign(size_t(n + 1), nullptr);
            panes_[0] = mesh;
        }
        // Collected before the resize drops them from the table: a QPointer does not own its
        // widget, so dropping it would not delete the pane.
        for (int k = n + 1; k < int(panes_.size()); ++k) doomed.push_back(panes_[size_t(k)]);
        panes_.resize(size_t(n + 1), nullptr);
        for (int k = first; k <= n; ++k) panes_[size_t(k)] = made[size_t(k - first)];
        count_.store(n);
    }
    // A pane that goes while enlarged takes the enlarged view with it.
    if (shown_.load() > n) {
        shown_.store(-1);
        blowup_->hide();
        // Gives up the share of the page, which the hidden view would otherwise keep alive after
        // its pane is deleted.
        blowup_->window()->set_page(nullptr);
    }
    for (auto& p : doomed) delete p.data();
    // The panes that stay, mesh pane included, are emptied for new pictures but keep their page
    // objects.
    for (int k = 0; k <= kept; ++k) {
        PlotPane* p = pane(k);
        if (!p) continue;
        if (std::shared_ptr<pagelist> page = p->window()->page()) page->erase_display();
        // A nonzero visible gives a pane its place in the grid, so one that was cleared earlier
        // comes back at the next layout.
        p->window()->available = p->window()->visible = 7;
    }
    show();
}

// Fits the mesh pane to its frame, places the visible panes in number order in the grid that
// choose_pane_grid picks, and leaves showing and hiding to showlayout.
void PDEPanel::GUIlayout() {
    QV_TRACE("PDEPanel::GUIlayout");
    const QRect c = contentsRect();
    const int W = c.width(), H = c.height();
    if (PlotPane* mesh = pane(0); mesh && mesh_frame_) {
        mesh->setGeometry(mesh_frame_->contentsRect());
        mesh->show();
    }
    if (blowup_) blowup_->hide();
    const int n = count();
    int k = 0;
    for (int i = 1; i <= n; ++i)
        if (PlotPane* p = pane(i); p && p->window()->visible) ++k;
    if (n < 1 || k < 1) return;
    PlotPane* one = pane(1);
    if (!one) return;
    // The frame's share of a pane's size, measured on pane 1 and used for all the others.
    const int bw = one->width() - one->contentsRect().width();
    const int bh = one->height() - one->contentsRect().height();
    const pane_grid g = choose_pane_grid(k, W, H, bw, bh);
    if (g.columns > 0) {
        // The border is added to a 4:3 picture: borders of 10 and 30 with a unit of 50 make a pane
        // of 210 by 180.
        const int pw = bw + 4 * g.unit, ph = bh + 3 * g.unit;
        int j = 0;
        for (int i = 1; i <= n; ++i) {
            PlotPane* p = pane(i);
            if (!p || !p->window()->visible) continue;
            // j counts visible panes only, so hidden ones leave no gap. In two columns j = 3 lands
            // in the second column of the second row.
            p->setGeometry(c.left() + (j % g.columns) * pw, c.top() + (j / g.columns) * ph, pw, ph);
            ++j;
        }
    }
    // No column count fits (the panel is smaller than a pane's border): the panes stay where they are.
    showlayout();
}

// Shows or hides each grid pane by its visible flag without moving it, and ends an enlarged view.
// Resetting shown_ at the end is what allows explode to work again.
void PDEPanel::showlayout() {
    const int n = count();
    if (n < 0) return;
    if (blowup_) blowup_->hide();
    for (int i = 1; i <= n; ++i) {
        PlotPane* p = pane(i);
        if (!p) continue;
        if (p->window()->visible) {
            p->show();
            p->window()->show();
        } else {
            p->hide();
        }
    }
    shown_.store(-1);
}

void PDEPanel::setversion(int version) {
    // Remembered for panes made later, which is why it is set before the panes when both are asked
    // for.
    version_.store(version);
    for (int i = 0; i <= count(); ++i)
        if (PlotPane* p = pane(i)) p->version = p->window()->version = version;
    if (blowup_) blowup_->version = blowup_->window()->version = version;
}

void PDEPanel::explode(int n) {
    QV_TRACE("PDEPanel::explode");
    const QRect c = contentsRect();
    hide_about();
    // One pane is enlarged at a time: a further request is ignored until implode or a layout has
    // reset shown_.
    if (shown_.load() >= 0 || !blowup_) return;
    PlotPane* src = pane(n);
    if (!src || n == 9999) return;
    // Only the widgets are hidden; the visible flags stay, so showlayout can bring the same panes
    // back.
    for (int i = 1; i <= count(); ++i)
        if (PlotPane* p = pane(i); p && p->window()->visible) p->hide();
    QPlotWindow* from = src->window();
    QPlotWindow* to = blowup_->window();
    to->available = from->available;
    to->visible = from->visible;
    // The page is shared and not copied, so both windows show the same lists.
    to->set_page(from->page());
    to->line_width = from->line_width;
    std::memcpy(to->grid_box, from->grid_box, sizeof to->grid_box);
    std::memcpy(to->label_box, from->label_box, sizeof to->label_box);
    blowup_->setTitle(src->title());
    {
        // mirror changes these fields under the same lock, possibly from another thread, so no
        // half-made change is copied.
        std::lock_guard<std::mutex> lock(panes_lock_);
        blowup_->number = n;
        blowup_->plot.store(src->plot.load());
        blowup_->record.store(src->record.load());
        blowup_->eigenmode.store(src->eigenmode.load());
        blowup_->drawn.store(src->drawn.load());
        blowup_->rotatable.store(src->rotatable.load());
        blowup_->turnable.store(src->turnable.load());
    }
    const QSize size = enlarged_size(c.width(), c.height());
    blowup_->setGeometry(c.left(), c.top(), size.width(), size.height());
    blowup_->show();
    blowup_->raise();
    // Set last, when the view is filled and on screen; from here mirror and redraw reach it too.
    shown_.store(n);
}

void PDEPanel::implode(int n) {
    QV_TRACE("PDEPanel::implode");
    hide_about();
    // A request for a pane that is not the enlarged one, such as a late task, is ignored.
    if (shown_.load() != n) return;
    shown_.store(-1);
    showlayout();
    if (blowup_) {
        blowup_->hide();
        blowup_->window()->set_page(nullptr);  // the grid's pane keeps its own share
    }
}

void PDEPanel::redraw(int n) {
    QV_TRACE("PDEPanel::redraw");
    const int s = shown_.load();
    // While a pane is enlarged its grid widget is hidden, so the repaint goes to the enlarged view
    // instead.
    if (n == 9999 || (s >= 0 && n == s)) {
        if (blowup_) blowup_->window()->GUIrepaint();
        // The mesh pane is the exception: explode does not hide it, so it is repainted along with
        // its enlarged view.
        if (s == 0 || n == 0)
            if (QPlotWindow* mesh = panewindow(0)) mesh->GUIrepaint();
        return;
    }
    if (n >= 0 && n <= count())
        if (QPlotWindow* w = panewindow(n)) w->GUIrepaint();
}

void PDEPanel::setcaption(int n, const char* text) {
    if (n < 1 || n > count()) return;
    // The bytes are read as Latin-1, and null text clears the title.
    if (PlotPane* p = pane(n)) p->setTitle(QString::fromLatin1(text ? text : ""));
}

// Marks all panes, mesh included, as not visible but leaves available alone, so displayall can
// restore the grid panes. Without relayout the widgets stay on screen until the next layout.
void PDEPanel::clearplotpanel(bool relayout) {
    for (int i = 0; i <= count(); ++i)
        if (PlotPane* p = pane(i)) p->window()->visible = 0;
    if (relayout) showlayout();
}

void PDEPanel::displayall() {
    for (int i = 1; i <= count(); ++i)
        if (PlotPane* p = pane(i)) p->window()->visible = p->window()->available;
    GUIlayout();
}

// Makes the listed panes the visible ones and lays them out again. The list's order does not
// matter, as panes are placed by number, and at most count() entries are read. With 4 panes, the
// list 2, 9 shows pane 2 alone.
void PDEPanel::displayplotgroup(const std::vector<int>& list) {
    const int n = count();
    auto listed = [&](int i) {
        for (int k = 0; k < int(list.size()) && k < n; ++k)
            if (list[size_t(k)] == i) return true;
        return false;
    };
    for (int i = 1; i <= n; ++i) {
        PlotPane* p = pane(i);
        if (!p) continue;
        // Only panes leaving the group are hidden now; a listed one stays on screen until the
        // layout moves it.
        if (p->window()->visible && !listed(i)) p->hide();
        // Cleared for each pane first, so that the next loop alone decides who is visible.
        p->window()->visible = 0;
    }
    for (int k = 0; k < int(list.size()) && k < n; ++k) {
        const int i = list[size_t(k)];
        if (i < 1 || i > n) continue;  // names no pane
        if (PlotPane* p = pane(i)) p->window()->visible = p->window()->available;
    }
    GUIlayout();
}

void PDEPanel::mousePressEvent(QMouseEvent* e) {
    hide_about();
    QFrame::mousePressEvent(e);
}

void PDEPanel::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    // A negative count means there are no panes to place. The new layout also folds an enlarged
    // pane back into the grid.
    if (count() >= 0) GUIlayout();
}

// ---- any thread ----

void PDEPanel::createplotpanel(int n, bool enable, int version) {
    if (is_gui_thread()) {
        // The version goes first, so the new panes are made with it; zero or less keeps the
        // present one.
        if (version > 0) setversion(version);
        return GUIcreateplotpanel(n, enable);
    }
    // Waiting means the panes exist when the calling thread goes on to load or draw into them.
    task_list().run_and_wait(TASK_CREATEPANEL, this, std::uintptr_t(n), std::uintptr_t(version > 0 ? version : 0),
                             enable ? 1 : 0);
}

void PDEPanel::callredraw(int n) {
    if (is_gui_thread()) return redraw(n);
    task_list().run_and_wait(TASK_REDRAW, this, std::uintptr_t(n));
}

void PDEPanel::callexplode(int n) {
    if (is_gui_thread()) return explode(n);
    // The task holds only numbers and the panel, nothing of the caller's stack, so there is no
    // need to wait.
    task_list().push(TASK_EXPLODE, this, std::uintptr_t(n));
}

void PDEPanel::callimplode(int n) {
    if (is_gui_thread()) return implode(n);
    task_list().push(TASK_IMPLODE, this, std::uintptr_t(n));
}

void PDEPanel::callsetcaption(int n, const char* text) {
    if (is_gui_thread()) return setcaption(n, text);
    const size_t len = text ? std::strlen(text) : 0;
    // The task runs after this call has returned, when the caller's text may be gone, so it gets
    // its own copy. The zeroed extra bytes end the string; if there is no memory the caption is
    // dropped.
    char* copy = static_cast<char*>(std::calloc(len + 2, 1));  // freed by the task
    if (!copy) return;
    if (len) std::memcpy(copy, text, len);
    task_list().push(TASK_CAPTION, this, std::uintptr_t(n), reinterpret_cast<std::uintptr_t>(copy));
}

void PDEPanel::callclearplotpanel(bool relayout) {
    if (is_gui_thread()) return clearplotpanel(relayout);
    task_list().push(TASK_CLEARPANEL, this, relayout ? 1 : 0);
}

void PDEPanel::calldisplayall() {
    if (is_gui_thread()) return displayall();
    task_list().run_and_wait(TASK_SHOWALL, this);
}

void PDEPanel::calldisplayplotgroup(const std::vector<int>& list) {
    if (is_gui_thread()) return displayplotgroup(list);
    // The list travels by address, which holds only because the caller waits here.
    task_list().run_and_wait(TASK_SHOWGROUP, this, 0, reinterpret_cast<std::uintptr_t>(&list));
}

void PDEPanel::callshowlayout() {
    if (is_gui_thread()) return showlayout();
    task_list().run_and_wait(TASK_SHOWLAYOUT, this);
}

bool PDEPanel::loadpane(bfilio& file, int n, bool update) {
    if (!is_gui_thread()) {
        bool loaded = false;
        // The handler calls loadpane again on the GUI thread, where this branch is not taken. The
        // file and the result belong to the waiting caller and go over as addresses.
        task_list().run_and_wait(TASK_LOADPANE, this, std::uintptr_t(n), reinterpret_cast<std::uintptr_t>(&file),
                                 update ? 1 : 0, reinterpret_cast<std::uintptr_t>(&loaded));
        return loaded;
    }
    QV_TRACE("PDEPanel::loadpane");
    QPlotWindow* w = n >= 0 && n <= count() ? panewindow(n) : nullptr;
    std::shared_ptr<pagelist> page = w ? w->page() : nullptr;
    // A pane gets its page at its first load; later loads go on using the same one.
    if (w && !page) {
        page = std::make_shared<pagelist>();
        w->set_page(page);
    }
    // A pane that does not exist still reads its lists, so the file stays in step.
    const bool loaded = load_pane_lists(file, page.get(), n);
    // A failed load asks for no repaint here.
    if (loaded && update && w) w->repaint();
    return loaded;
}

void PDEPanel::register_tasks() {
    static std::once_flag once;
    // Done once for the program: a handler takes the panel from the entry, so one set serves every
    // panel.
    std::call_once(once, [] {
        TaskList& tl = task_list();
        auto panel = [](TaskEntry& e) { return static_cast<PDEPanel*>(e.object); };
        tl.set_handler(TASK_EXPLODE, [panel](TaskEntry& e) { panel(e)->explode(int(e.arg1)); });
        tl.set_handler(TASK_IMPLODE, [panel](TaskEntry& e) { panel(e)->implode(int(e.arg1)); });
        tl.set_handler(TASK_CREATEPANEL, [panel](TaskEntry& e) {
            if (e.arg2 > 0) panel(e)->setversion(int(e.arg2));
            panel(e)->GUIcreateplotpanel(int(e.arg1), e.arg3 != 0);
        });
        tl.set_handler(TASK_SHOWGROUP, [panel](TaskEntry& e) {
            panel(e)->displayplotgroup(*reinterpret_cast<const std::vector<int>*>(e.arg2));
        });
        tl.set_handler(TASK_SHOWALL, [panel](TaskEntry& e) { panel(e)->displayall(); });
        // Here the entry's object is a plot window and not a panel, so the cast must match what
        // the poster passed.
        tl.set_handler(TASK_REPAINT, [](TaskEntry& e) { static_cast<QPlotWindow*>(e.object)->GUIrepaint(); });
        tl.set_handler(TASK_REDRAW, [panel](TaskEntry& e) { panel(e)->redraw(int(e.arg1)); });
        tl.set_handler(TASK_SHOWLAYOUT, [panel](TaskEntry& e) { panel(e)->showlayout(); });
        tl.set_handler(TASK_CLEARPANEL, [panel](TaskEntry& e) { panel(e)->clearplotpanel(e.arg1 != 0); });
        tl.set_handler(TASK_LOADPANE, [panel](TaskEntry& e) {
            bool loaded = panel(e)->loadpane(*reinterpret_cast<bfilio*>(e.arg2), int(e.arg1), e.arg3 != 0);
            if (e.arg4) *reinterpret_cast<bool*>(e.arg4) = loaded;
        });
        tl.set_handler(TASK_EXPORTPLOT, [](TaskEntry& e) {
            // Two numbers share arg3, the second in the low eight bits: 262146 splits into 1024
            // and 2.
            const int packed = int(e.arg3);
            std::string why = static_cast<QPlotWindow*>(e.object)->GUIexportplot(
                reinterpret_cast<const char*>(e.arg2), int(e.arg1), packed >> 8, packed & 255);
            if (e.arg4) *reinterpret_cast<std::string*>(e.arg4) = why;
        });
        // A shown drawing's export from the solver thread (the screen replays the same chains).
        tl.set_handler(gui_task::export_page, [](TaskEntry& e) {
            auto* r = reinterpret_cast<drawing::export_request*>(e.arg1);
            // An exception leaving the handler would surface on the GUI thread and not in the run
            // that asked for the export.
            try {
                r->result =
                    static_cast<drawing*>(e.object)->GUIexportplot(r->filename, r->format, r->width, r->linescale);
            } catch (...) {
                r->error = std::current_exception();  // the run reports it, as an export in place would
            }
        });
        tl.set_handler(TASK_CAPTION, [panel](TaskEntry& e) {
            char* text = reinterpret_cast<char*>(e.arg2);
            // Frees the copy made by callsetcaption even if setcaption throws.
            struct freer {
                char* t;
                ~freer() { std::free(t); }
            } guard{text};
            panel(e)->setcaption(int(e.arg1), text);
        });
    });
}

// ---- the plot-file sink ----

pagelist* PanelSink::page_for(const plot_header& plot) {
    QPlotWindow* w = panel_->panewindow(plot.pane);
    // The window keeps ownership of the page; the result is null if the pane is missing or has no
    // page yet.
    return w ? w->page().get() : nullptr;
}

bool PanelSink::load(bfilio& f, const plot_header& plot) {
    panel_->setpaneinfo(plot.pane, plot.number, plot.mode, plot.outputs);
    // An empty caption leaves the pane's present title, and the mesh pane takes none.
    if (plot.pane >= 1 && !plot.caption.empty()) panel_->callsetcaption(plot.pane, plot.caption.c_str());
    return panel_->loadpane(f, plot.pane, true);
}
