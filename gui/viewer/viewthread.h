// The viewer thread of a view job: replays a stored plot file.
//
// A ViewThread opens the plot file of its view page, reads it once from end
// to end to learn where each group (frame) starts, and then shows one frame
// at a time on the page (view_display): it steps forward and back, jumps to
// the first, the last or a chosen frame, plays the frames as a movie with a
// delay between them, and while a movie plays can export the enlarged
// pane's picture of every frame as numbered files (MOVIE_0001.png, ...).
// The file is untrusted: the reader checks every count, a group that
// breaks the file's own limits ("GARBLED PLOTFILE") or a file that ends
// inside a group ends the data there, and the frames before stay viewable.
//
// The GUI thread commands the thread through the operations below, which
// write the command word or a pending step and release the thread's command
// semaphore; the thread waits on it between commands.  The words shared
// with the GUI thread are atomic.  The thread touches no widget: the page's
// view_display carries its work to the GUI thread, and the frame list
// (SelectList) is filled through the GUI task TASK_SELECTLIST.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The runtime's thread registry has a member named like Qt's "slots"
// keyword; the keyword is set aside while the runtime's headers are read.
#pragma push_macro("slots")
#undef slots
#include "base/runtime/bthread.h"
#include "base/runtime/mutex.h"
#include "drawing/plotfile.h"
#include "gui/viewer/viewdisplay.h"
#pragma pop_macro("slots")

#include <QPointer>

class QWidget;
class SelectList;

// The commands of a viewer thread (its command word).
enum ViewCommand : int {
    VIEWNONE = 0,     // nothing; the word after a program error
    VIEWOPEN = 1,     // open the file, then as VIEWIDLE
    VIEWIDLE = 2,     // create the panes, count the frames, show frame 1
    VIEWSTOP = 3,     // the resting command: carry out pending single steps
    VIEWRESTART = 4,  // show frame 1
    VIEWMOVIE = 5,    // play frames forward until the end or another command
    VIEWCLOSE = 6,    // close the view job and end the thread
    VIEWLAST = 8,     // show the last frame (counting the frames first when needed)
    VIEWSELECT = 9,   // show the frame chosen in the frame list
};

// The delay between the frames of a movie in milliseconds (all view jobs; 500 at start).
extern std::atomic<int> view_frame_delay;

// The thread of one view job.
class ViewThread : public BThread {
public:
    // Creates the thread for the plot file shown on the display, with the
    // frame list as a hidden dialog of list_parent, and starts it; it waits
    // for its first command (VIEWOPEN).  GUI thread.
    ViewThread(view_display* display, const std::string& file, QWidget* list_parent = nullptr);
    // Ends the thread when it still runs (keeping the GUI task list running
    // while it waits) and closes the file.  GUI thread.
    ~ViewThread() override;

    // ---- commands (GUI thread) ----
    // The View menu acts on the current job's thread: Next Frame next(),
    // Back back(), Restart restart(), Last Frame last(), Select Frame
    // GUIselectframe(), Movie movie(), Export Movie GUIexportmovie(), Frame
    // Delay GUIframedelay(), Stop Movie stop_movie(); the menu's states come
    // from movie_allowed() and movie_running().  The job stack opens the
    // file with command(VIEWOPEN) and closes the job with close().
    // Writes the command word and wakes the thread.
    void command(int c);
    // One step forward ("&Next Frame") or back ("&Back").
    void next();
    void back();
    // Frame 1 ("&Restart").
    void restart();
    // The last frame ("&Last Frame").
    void last();
    // "Select &Frame": with the frames counted, runs the frame list modally
    // and shows the chosen frame (nothing when it was closed without a
    // choice); else the message "Select 'Last Frame' to rebuild frame table".
    void GUIselectframe();
    // "&Movie": plays the frames from the current one on.
    void movie();
    // "&Export Movie" with the graphic export settings (format code, width,
    // pen): without an enlarged pane the warning "Explode a single plot
    // pane\nbefore exporting a movie." and false; else exports the current
    // frame's picture and plays the movie exporting each frame's.
    bool export_movie(int format, int width, int pen);
    // "&Export Movie" from the menu: without an enlarged pane the warning
    // above; else the "Graphic Export" dialog, and when it is accepted the
    // movie export with its choices.  False when nothing was started.
    bool GUIexportmovie(QWidget* parent);
    // "&Stop Movie": the movie ends at its next frame (no wake-up needed).
    void stop_movie();
    // Asks the thread to close the view job and end.
    void close();
    // "Frame &Delay": asks for the delay between movie frames in
    // milliseconds (0 to 10000, step 10); false when cancelled.
    static bool GUIframedelay(QWidget* parent);

    // ---- state (any thread) ----
    // The command word.
    int current_command() const { return command_.load(); }
    // Whether Movie applies: a time-dependent or staged file.
    bool movie_allowed() const { return time_dependent_.load() || staged_.load(); }
    // Whether a movie is playing.
    bool movie_running() const { return command_.load() == VIEWMOVIE; }
    // Whether the thread is reading the file (Stop and Pause apply to it).
    bool reading() const {
        int c = command_.load();
        return c == VIEWIDLE || c == VIEWLAST || c == VIEWOPEN;
    }
    // Frames in the file once the end of its data has been reached; 0 before.
    int total_frames() const { return total_frames_.load(); }
    // The frame shown last (0 before the first).
    int shown_frame() const { return shown_frame_.load(); }
    // Whether the thread has left its command loop.
    bool finished() const { return finished_.load(); }
    // The interrupt word the reading polls: 1 pause, 4 stop reading, 0 none.
    std::atomic<int>& interrupt_word() { return context()->interrupt_word; }
    // The plot file's folder (ending with '/'), base name and extension.
    const std::string& folder() const { return folder_; }
    const std::string& base_name() const { return base_; }
    const std::string& extension() const { return extension_; }
    // The frame list dialog (GUI thread).
    SelectList* frame_list() const { return list_.data(); }

    // ---- the frame list (GUI thread, through TASK_SELECTLIST) ----
    // Fills the frame list: one line per frame read, frame 1 first, with its
    // time (time-dependent files), else "Frame k" with its stage and grid.
    void GUIselectlist();
    // Stores the frame list's chosen entry (0: frame 1).
    void set_selected(int index) { selected_.store(index); }

protected:
    void xrun() override;

private:
    class group_sink;
    struct frame_entry {
        double time = 0;
        int step = 0, stage = 0, grid = 0;
    };

    void setviewname(const std::string& file);
    // Carries out a command and the commands it goes on as; false when the thread ends.
    bool carry_out(int c);
    // The command word becomes VIEWSTOP unless the GUI has written another one since `from`.
    bool settle(int from);
    bool openplotfile();
    int read_group(bool repaint, bool keep);
    int show_group(int direction, int pane, int target);
    void end_of_data(bool loaded_partial);
    // Tells once for the file how its data ended (cut inside group
    // cut_group, no frame at all, or a run that did not finish), with the
    // file's name and the frames that can be viewed.
    void tell_end(int cut_group);
    void get_view(int direction);
    void jump(int frame);
    void viewstatus();
    void export_frame(int pane);
    void play_movie();
    void stop_steps();
    void report_exception(const char* what);

    view_display* display_;
    QPointer<SelectList> list_;
    Semaphore wake_{8};            // the command semaphore
    std::atomic<int> command_{VIEWNONE};
    std::atomic<int> pending_forward_{0}, pending_back_{0};
    std::atomic<int> selected_{-1};
    std::atomic<bool> exporting_{false};
    std::atomic<int> export_format_{1}, export_width_{800}, export_pen_{0};
    std::atomic<bool> time_dependent_{false}, staged_{false};
    std::atomic<int> total_frames_{0}, shown_frame_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> destroying_{false};  // the page goes: no job to close

    // Owned by the viewer thread.
    std::string full_, folder_, base_, extension_;
    FILE* debug_ = nullptr;
    std::unique_ptr<plotfile_reader> reader_;
    std::unique_ptr<group_sink> sink_;
    int running_ = VIEWNONE;          // the command being carried out
    bool quiet_ = false;
    bool end_told_ = false;           // how the data ends has been told
    int current_ = 0;                 // the frame read completely last
    plotgroup_header group_;          // the fields of the current frame
    std::vector<int> panes_;          // the panes of the current frame
    std::vector<frame_entry> frames_;  // what the frame list shows (entry k-1: frame k)
    int movie_count_ = 0;             // pictures of the movie export so far
    std::size_t status_count_ = 0;    // status lines written last
};
