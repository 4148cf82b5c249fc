// The bottom panel.
// The runtime before Qt: its names include Qt's keyword macros (slots).
#include "base/runtime/rtcontext.h"
#include "gui/window/bottompanel.h"

BottomPanel::BottomPanel(QWidget* parent, const char* name) : QFrame(parent) {
    QV_TRACE("BottomPanel::construct");
    setObjectName(name);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

BottomPanel::~BottomPanel() { QV_TRACE("BottomPanel::destruct"); }

void BottomPanel::resizeEvent(QResizeEvent* e) {
    QV_TRACE("BottomPanel::resize");
    QFrame::resizeEvent(e);
}
