// The viewer thread: command loop, frame table, stepping, movies.
#include "gui/viewer/viewthread.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QListWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/text/bstring.h"
#include "program/tasklist.h"
#include "gui/panes/exdialog.h"
#include "gui/viewer/selectlist.h"
#include "status/dialog.h"

std::atomic<int> view_frame_delay{500};

namespace {
// The target of a read to the end of the data: beyond any frame number.
constexpr int read_to_end = 66060288;
// Most plot panes a file may announce; a header beyond it is garbled.
constexpr int most_panes = 999;

bool holds(const std::vector<int>& panes, int pane) { return std::find(panes.begin(), panes.end(), pane) != panes.end(); }

std::string int_text(long v) { return std::to_string(v); }

// What can still be viewed of a file whose data ends before frame n + 1.
std::string frames_before(int n) {
    if (n <= 0) return "no frame comes before it";
    if (n == 1) return "the frame before it can be viewed";
    return "the " + int_text(n) + " frames before it can be viewed";
}
}  // namespace

// Hands the plots of a group to the page: records the group's panes and,
// unless the read only counts frames, sets each pane's caption and loads
// its lists.
class ViewThread::group_sink : public plotfile_sink {
public:
    explicit group_sink(ViewThread& t) : t_(t) {}
    pagelist* page_for(const plot_header&) override { return nullptr; }
    bool load(bfilio& f, const plot_header& plot) override {
        t_.panes_.push_back(plot.pane);
        if (!keep) return plotfile_sink::load(f, plot);  // read and dropped
        loaded = true;
        t_.display_->set_caption(plot.pane, plot.caption);
        return t_.display_->load_pane(f, plot, repaint);
    }
    bool keep = true;     // load the panes into the page
    bool repaint = true;  // and repaint them
    bool loaded = false;  // a pane was loaded since the flag was cleared

private:
    ViewThread& t_;
};

ViewThread::ViewThread(view_display* display, const std::string& file, QWidget* list_parent)
    : BThread(stdout, stdout), display_(display) {
    QV_TRACE("ViewThread::ViewThread");
    setviewname(file);
    std::string dbg = folder_ + base_ + "_view.dbg";
    // A planted link at the name is replaced, never followed.
    debug_ = platform::create_fresh(dbg);
    if (debug_) {
        context()->log_stream = debug_;
        context()->message_stream = debug_;
    }
    sink_ = std::make_unique<group_sink>(*this);
    list_ = new SelectList(this, list_parent);
    task_list().set_handler(TASK_SELECTLIST, [](TaskEntry& e) { static_cast<ViewThread*>(e.object)->GUIselectlist(); });
    start();
}

ViewThread::~ViewThread() {
    if (!finished_.load()) {
        // Closed with the page (the program ends): no job is left to close.
        destroying_.store(true);
        interrupt_word().store(4);
        command_.store(VIEWCLOSE);
        wake_.release();
        // The thread may wait for a task or a box of its own meanwhile.
        for (int k = 0; k < 3000 && !finished_.load(); ++k) {
            task_list().wait_until([this] { return finished_.load(); }, 20);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    wait();
    reader_.reset();
    if (debug_) {
        std::string dbg = folder_ + base_ + "_view.dbg";
        long pos = std::fflush(debug_) == 0 ? std::ftell(debug_) : -1;
        std::fclose(debug_);
        if (pos == 0) std::remove(dbg.c_str());
    }
    delete list_.data();
}

// ---- commands ----

void ViewThread::command(int c) {
    command_.store(c);
    wake_.release();
}

void ViewThread::next() {
    pending_forward_.fetch_add(1);
    wake_.release();
}

void ViewThread::back() {
    pending_back_.fetch_add(1);
    wake_.release();
}

void ViewThread::restart() {
    selected_.store(0);
    command(VIEWRESTART);
}

void ViewThread::last() { command(VIEWLAST); }

void ViewThread::movie() { command(VIEWMOVIE); }

void ViewThread::GUIselectframe() {
    if (total_frames_.load() <= 0) {
        Dialog::infomsg("Quorvan", "Select 'Last Frame' to rebuild frame table");
        return;
    }
    if (!list_) return;
    // A list closed without a choice changes nothing.
    if (list_->choose() < 0) return;
    command(VIEWSELECT);
}

bool ViewThread::export_movie(int format, int width, int pen) {
    if (display_->enlarged_pane() < 1) {
        Dialog::warningmsg(nullptr, "Explode a single plot pane\nbefore exporting a movie.");
        return false;
    }
    export_format_.store(format);
    export_width_.store(width);
    export_pen_.store(pen);
    exporting_.store(true);
    command(VIEWMOVIE);
    return true;
}

bool ViewThread::GUIexportmovie(QWidget* parent) {
    if (display_->enlarged_pane() < 1) return export_movie(0, 0, 0);  // says why not
    ExDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    const export_settings& s = graphic_export();
    return export_movie(s.format_code < 0 ? 1 : s.format_code, s.width, s.pen);
}

void ViewThread::stop_movie() {
    command_.store(VIEWSTOP);
    pending_forward_.store(0);
    pending_back_.store(0);
}

void ViewThread::close() {
    // A paused reading gives way to the close.
    int paused = 1;
    interrupt_word().compare_exchange_strong(paused, 4);
    command(VIEWCLOSE);
}

bool ViewThread::GUIframedelay(QWidget* parent) {
    bool ok = false;
    int v = QInputDialog::getInt(parent, "Movie Frame Delay", "Enter Delay in Milliseconds:", view_frame_delay.load(), 0,
                                 10000, 10, &ok);
    if (ok) view_frame_delay.store(v);
    return ok;
}

// ---- the frame list ----

void ViewThread::GUIselectlist() {
    if (!list_) return;
    QListWidget* box = list_->list();
    box->clear();
    const bool timed = time_dependent_.load();
    for (std::size_t k = 0; k < frames_.size(); ++k) {
        const frame_entry& f = frames_[k];
        std::string text;
        if (timed) {
            bstring t;
            t.assign_double(f.time);
            t.trim();
            text = t.c_str();
        } else {
            text = "Frame " + int_text(long(k + 1));
            if (f.stage > 0) text += "  Stage " + int_text(f.stage);
            if (f.grid > 0) text += "  Grid " + int_text(f.grid);
        }
        box->addItem(QString::fromStdString(text));
    }
}

// ---- the thread ----

void ViewThread::setviewname(const std::string& file) {
    bstring name;
    name.assign(file.c_str());
    name.trim();
    bstring dir, base, ext;
    bstring::split_path(name, dir, base, ext, '/');
    folder_ = dir.c_str();
    if (folder_.empty()) {
        std::string cwd;
        platform::current_dir(cwd);
        if (!cwd.empty() && cwd.back() != '/') cwd += '/';
        folder_ = cwd;
    }
    base_ = base.c_str();
    extension_ = ext.c_str();
    full_ = folder_ + base_ + extension_;
}

bool ViewThread::settle(int from) { return command_.compare_exchange_strong(from, VIEWSTOP); }

void ViewThread::stop_steps() {
    pending_forward_.store(0);
    pending_back_.store(0);
}

bool ViewThread::openplotfile() {
    QV_TRACE("ViewThread::openplotfile");
    try {
        reader_ = std::make_unique<plotfile_reader>(full_.c_str());
    } catch (rt_exception& e) {
        // Not there, not readable, or not a plot file: the reader says which.
        Dialog::warningmsg(nullptr, e.message.c_str());
        return false;
    }
    if (reader_->header.max_plots > most_panes) {
        Dialog::errormsg("Error", ("GARBLED PLOTFILE\n" + full_ + ": the header announces " +
                                   int_text(reader_->header.max_plots) + " plot panes")
                                      .c_str());
        reader_.reset();
        return false;
    }
    time_dependent_.store(reader_->header.time_flag != 0);
    staged_.store(reader_->header.stages > 0);
    current_ = 0;
    shown_frame_.store(0);
    total_frames_.store(0);
    frames_.clear();
    end_told_ = false;
    stop_steps();
    return true;
}

int ViewThread::read_group(bool repaint, bool keep) {
    panes_.clear();
    sink_->keep = keep;
    sink_->repaint = repaint;
    plotgroup_header g;
    g.nodes = 0;
    reader_->read_group(*sink_, &g);
    if (g.nodes < 1) return 0;  // no complete group here
    group_ = g;
    ++current_;
    if (frames_.size() < std::size_t(current_)) frames_.resize(std::size_t(current_));
    frames_[std::size_t(current_ - 1)] = frame_entry{g.time, int(g.step), g.stage, g.grid};
    return 1;
}

void ViewThread::end_of_data(bool loaded_partial) {
    total_frames_.store(current_);
    // The reader stopped somewhere inside the group after the current frame:
    // read the current frame again, so that the reader stands after it and,
    // when panes of the broken group were loaded, they show this frame again.
    int frame = current_;
    if (frame >= 1) {
        reader_->seek_group(frame);
        current_ = frame - 1;
        if (!read_group(loaded_partial, loaded_partial)) current_ = frame;
    } else {
        reader_ = std::make_unique<plotfile_reader>(full_.c_str());
    }
}

void ViewThread::tell_end(int cut_group) {
    // Once for the file: stepping to its end later says "No More Plot Data" only.
    if (end_told_) return;
    end_told_ = true;
    const int n = current_;
    std::string text;
    // A file of a header alone (a run halted, or one without plots) says so on its page, unasked.
    if (n == 0 && cut_group > 0) {
        text = full_ + " holds no frames: it ends inside the first one.";
    } else if (cut_group > 0) {
        text = full_ + " ends inside frame " + int_text(cut_group) + ": " + frames_before(n) + ".";
    }
    // Whole frames of a run that did not finish are shown as they are, unannounced.
    // A file without frames still heads its page and says so there.
    if (n == 0) display_->status_lines({view_line{"FRAMES", "0"}});
    if (!text.empty()) Dialog::infomsg("Quorvan", text.c_str());
}

int ViewThread::show_group(int direction, int pane, int target) {
    QV_TRACE("ViewThread::show_group");
    for (;;) {
        int frame;
        bool repaint = target <= 0;
        if (target > 0) {
            frame = target;
        } else if (direction > 0) {
            frame = current_ + 1;
        } else if (direction == 0) {
            frame = 1;
        } else {
            frame = current_ - 1;
            if (frame < 1) {
                pending_back_.store(0);  // more steps back would say the same
                Dialog::infomsg(nullptr, "No Earlier Plot Data");
                return 0;
            }
        }
        for (;;) {
            // A frame read before is one seek away.
            if (frame <= current_ || frame <= reader_->groups) {
                reader_->seek_group(frame);
                current_ = frame - 1;
            }
            bool ended = total_frames_.load() > 0 && frame > total_frames_.load();
            while (!ended && current_ < frame) {
                if (check_interrupt(&interrupt_word()) == 4 || command_.load() == VIEWCLOSE) {
                    // Stop Reading (or the job closes): the frames stay uncounted.
                    if (interrupt_word().load() == 4) interrupt_word().store(0);
                    total_frames_.store(0);
                    return 0;
                }
                const bool keep = target != read_to_end;
                sink_->loaded = false;
                int got = 0;
                try {
                    got = read_group(repaint, keep);
                } catch (rt_exception& e) {
                    // A group that breaks the file's limits (or a list with a
                    // wrong header) ends the data here.
                    std::string text = "GARBLED PLOTFILE\n" + full_ + ": group " + int_text(current_ + 1) +
                                       " is not a valid plot group; " + frames_before(current_) + ".";
                    if (e.message.find("GARBLED PLOTFILE") == std::string::npos)
                        text += "\n" + e.message.substr(0, e.message.find('\n'));
                    Dialog::errormsg("Error", text.c_str());
                    end_of_data(sink_->loaded);
                    ended = true;
                    break;
                }
                if (!got) {
                    const int cut = reader_->cut_group;
                    end_of_data(sink_->loaded);
                    tell_end(cut);
                    ended = true;
                    break;
                }
                if (target == read_to_end) {
                    std::int64_t size = 0;
                    platform::file_info(full_.c_str(), nullptr, nullptr, &size);
                    std::int64_t at = reader_->positions.empty() ? 0 : reader_->positions.back();
                    if (size > 0) display_->progress_update(int(at * 100 / size));
                }
            }
            if (!ended) break;
            if (running_ == VIEWMOVIE) {
                settle(VIEWMOVIE);
                exporting_.store(false);
                display_->progress_idle();
                return -1;
            }
            if (target > 0 && target != read_to_end && current_ > 1) {
                // A jump beyond the data: to the frame before the last one.
                frame = current_ - 1;
                repaint = false;
                continue;
            }
            pending_forward_.store(0);  // more steps forward would say the same
            if (!quiet_) Dialog::infomsg(nullptr, "No More Plot Data");
            return -1;
        }
        if (pane < 1) return 0;
        if (holds(panes_, pane)) {
            if (exporting_.load()) export_frame(pane);
            display_->redraw(pane);
            return 1;
        }
        // This frame does not show the enlarged pane: on to the next one.
        if (direction == 0) direction = 1;
        target = 0;
    }
}

void ViewThread::get_view(int direction) {
    int r = show_group(direction, display_->enlarged_pane(), 0);
    if (r < 0) {
        settle(running_);
        return;
    }
    if (r == 0) display_->show_panes(panes_);
    shown_frame_.store(current_);
    viewstatus();
}

void ViewThread::jump(int frame) {
    if (frame <= 1) {
        get_view(0);
        return;
    }
    show_group(1, -1, frame - 1);
    settle(running_);
    get_view(1);
}

void ViewThread::viewstatus() {
    std::vector<view_line> lines;
    auto add = [&lines](const char* label, std::string value) { lines.push_back(view_line{label, std::move(value)}); };
    if (group_.stage > 0) add("STAGE", int_text(group_.stage));
    if (group_.grid > 0) add("GRID", int_text(group_.grid));
    if (reader_ && reader_->header.modes > 0) add("MODES", int_text(reader_->header.modes));
    if (time_dependent_.load()) {
        add("STEP", int_text(long(group_.step)));
        add("TIME", bstring::double_text(group_.time, 7));
    }
    add("NODES", int_text(long(group_.nodes)));
    add("CELLS", int_text(long(group_.cells)));
    add("RMS Error", bstring::double_text(group_.error, 7));
    display_->status_lines(lines);
}

void ViewThread::export_frame(int pane) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", ++movie_count_);
    std::string name = folder_ + "MOVIE_" + number;
    std::string why = display_->export_pane(pane, name, export_format_.load(), export_width_.load(), export_pen_.load());
    if (!why.empty()) {
        exporting_.store(false);
        settle(VIEWMOVIE);
        Dialog::warningmsg(nullptr, ("The movie export stopped: " + why).c_str());
    }
}

void ViewThread::play_movie() {
    display_->progress_start("Movie...", total_frames_.load(), false);
    display_->view_state_changed();
    if (exporting_.load()) {
        // The export starts with the frame on show.
        movie_count_ = 0;
        int pane = display_->enlarged_pane();
        if (current_ >= 1 && holds(panes_, pane)) export_frame(pane);
    }
    while (command_.load() == VIEWMOVIE) {
        get_view(1);
        if (command_.load() != VIEWMOVIE) break;
        display_->progress_update(current_);
        // The delay, in slices, so that Stop Movie and Close act at once.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, view_frame_delay.load()));
        while (command_.load() == VIEWMOVIE && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // However the movie ended, the export ends with it.
    exporting_.store(false);
    display_->progress_idle();
    display_->view_state_changed();
}

bool ViewThread::carry_out(int c) {
    // Without an open file only opening and closing mean anything.
    if (!reader_ && c != VIEWOPEN && c != VIEWCLOSE) return true;
    for (;;) {
        switch (c) {
        case VIEWOPEN:
            c = openplotfile() ? VIEWIDLE : VIEWCLOSE;
            break;
        case VIEWIDLE:
            display_->create_panes(reader_->header.max_plots, reader_->color_mode);
            quiet_ = true;
            c = VIEWLAST;
            break;
        case VIEWLAST:
            stop_steps();
            display_->progress_start("Reading...", 100, true);
            if (total_frames_.load() > 0) {
                jump(total_frames_.load());
                settle(running_);
                display_->progress_idle();
                return true;
            }
            show_group(1, -1, read_to_end);
            settle(running_);
            task_list().run_and_wait(TASK_SELECTLIST, this);
            display_->progress_idle();
            display_->view_state_changed();
            c = VIEWRESTART;
            break;
        case VIEWRESTART:
            stop_steps();
            get_view(0);
            settle(running_);
            quiet_ = false;
            c = VIEWSTOP;
            break;
        case VIEWSTOP:
            // Every pending step, one frame at a time, while nothing else is asked.
            while (command_.load() == VIEWSTOP) {
                if (pending_forward_.load() > 0) {
                    pending_forward_.fetch_sub(1);
                    get_view(1);
                } else if (pending_back_.load() > 0) {
                    pending_back_.fetch_sub(1);
                    get_view(-1);
                } else {
                    break;
                }
            }
            return true;
        case VIEWMOVIE:
            play_movie();
            return true;
        case VIEWCLOSE:
            // Every task this thread posted has run once the sync has.
            task_list().run_and_wait(TASK_SYNC, nullptr);
            if (!destroying_.load()) display_->close_job();
            return false;
        case VIEWSELECT: {
            stop_steps();
            int index = selected_.load();
            if (index >= 0) jump(index + 1);
            settle(running_);
            return true;
        }
        default:
            return true;
        }
    }
}

void ViewThread::report_exception(const char* what) {
    if (debug_) {
        std::fprintf(debug_, "ViewThread Catches %s\n", what);
        std::fflush(debug_);
    }
}

void ViewThread::xrun() {
    QV_TRACE("ViewThread::xrun");
    display_->status_setup();
    for (;;) {
        wake_.acquire();
        running_ = command_.load();
        try {
            if (!carry_out(running_)) break;
        } catch (rt_exception& e) {
            report_exception(("rt_exception (" + int_text(e.code) + ") " + e.message).c_str());
            if (e.code == rt_program) {
                Dialog::errormsg("Error", (e.message + "\n" + e.traceback).c_str());
                command_.store(VIEWNONE);
            } else {
                Dialog::errormsg(nullptr, e.message.c_str());
                settle(running_);
            }
        } catch (std::exception& e) {
            report_exception(e.what());
            Dialog::errormsg(nullptr, (std::string("The viewer stopped on an error: ") + e.what()).c_str());
            command_.store(VIEWNONE);
        } catch (...) {
            report_exception("an unknown exception");
            Dialog::errormsg(nullptr, "The viewer stopped on an unknown error.");
            command_.store(VIEWNONE);
        }
    }
    finished_.store(true);
}
