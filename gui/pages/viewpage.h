// The page of a view job: a stored plot file replayed.
//
// Layout: status column 0,0,S,H; plot panel S,0,W-S,H; bottom panel S,H,W-S,0.
// The viewer thread that reads the file is not part of this build yet: the
// page says so in its status column, and a close request closes the job at once.
#pragma once

#include <string>

#include "gui/pages/guipage.h"

class ViewPage : public GUIPage {
    Q_OBJECT
public:
    // The page of a view job for the plot file.
    ViewPage(PageJob* job, const std::string& file);
    // Asks the job to close (at once while there is no viewer thread).
    void requestclose();

protected:
    void resizeEvent(QResizeEvent* e) override;
};
