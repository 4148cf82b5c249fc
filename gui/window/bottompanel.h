// The bottom panel: the empty frame in the bottom area of a problem or view
// page, so that the page's layout has a bottom region of its own.
#pragma once

#include <QFrame>

class BottomPanel : public QFrame {
    Q_OBJECT
public:
    // An empty frame with the parent and name.
    BottomPanel(QWidget* parent, const char* name);
    ~BottomPanel() override;

protected:
    void resizeEvent(QResizeEvent* e) override;
};
