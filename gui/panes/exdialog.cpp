// The "Graphic Export" dialog.
#include "gui/panes/exdialog.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QWidget>

namespace {
// The format buttons' identifiers, in creation order.
enum format_button : int { button_bmp = 0, button_eps = 1, button_png = 2, button_ppm = 3, button_xpm = 4 };

// Makes a button as a child of the group box, which places and destroys it, and enters it in the
// button group under id. That id is what the group's idClicked signal later passes to newfmt or
// newpen.
QRadioButton* radio(QGroupBox* group, QButtonGroup* buttons, const char* name, const char* text, int id, int y,
                    int width) {
    auto* b = new QRadioButton(text, group);
    b->setObjectName(name);
    b->setGeometry(10, y, width, 21);
    buttons->addButton(b, id);
    return b;
}

QLCDNumber* display(QWidget* parent, const char* name, int y) {
    auto* d = new QLCDNumber(parent);
    d->setObjectName(name);
    d->setGeometry(10, y, 61, 21);
    d->setSegmentStyle(QLCDNumber::Flat);
    d->setFrameShape(QFrame::NoFrame);
    // Four digits hold the largest size the slider can give, 7232 by 5424.
    d->setDigitCount(4);
    return d;
}
}  // namespace

export_settings& graphic_export() {
    // Built on the first call and kept until the program ends. Callers get the record itself, so
    // what the dialog's slots write counts at once, without a copying step at OK.
    static export_settings settings;
    return settings;
}

// Builds the controls at fixed places, loads the settings into them through the same slots that
// serve the user, and connects the signals last. The Qt parents own the widgets, so the pointers
// kept here are never deleted by hand.
ExDialog::ExDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("Export");
    setWindowTitle("Graphic Export");
    setModal(true);
    setFixedSize(432, 240);

    auto* row = new QWidget(this);
    row->setObjectName("Layout1");
    row->setGeometry(20, 180, 390, 53);
    auto* rowlayout = new QHBoxLayout(row);
    ok_ = new QPushButton("OK", row);
    ok_->setObjectName("buttonOk");
    ok_->setAutoDefault(true);
    ok_->setDefault(true);
    cancel_ = new QPushButton("Cancel", row);
    cancel_->setObjectName("buttonCancel");
    // An auto-default button would take the default role from OK on gaining the focus.
    cancel_->setAutoDefault(false);
    rowlayout->addWidget(ok_);
    rowlayout->addWidget(cancel_);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("Slider1");
    slider_->setGeometry(120, 130, 181, 20);
    // The top, 7232, is 113 * 64. A drag can stop between multiples or at 0; newsize rounds the
    // width and leaves the slider where it is.
    slider_->setRange(0, 7232);
    slider_->setSingleStep(64);
    slider_->setPageStep(64);

    size_ = new QGroupBox("Size", this);
    size_->setObjectName("ExSize");
    size_->setGeometry(120, 20, 181, 91);
    wide_ = display(size_, "ExWide", 20);
    high_ = display(size_, "ExHigh", 50);
    auto* widelabel = new QLabel("Wide", size_);
    widelabel->setObjectName("WideLabel");
    widelabel->setGeometry(100, 20, 61, 20);
    auto* highlabel = new QLabel("High", size_);
    highlabel->setObjectName("HighLabel");
    highlabel->setGeometry(100, 50, 61, 21);

    format_ = new QGroupBox("Format", this);
    format_->setObjectName("ExFormat");
    format_->setGeometry(20, 20, 80, 140);
    // The box only frames the buttons; this invisible object gives them their ids and keeps a
    // single one checked.
    formats_ = new QButtonGroup(this);
    formats_->setExclusive(true);
    radio(format_, formats_, "ExBMP", "BMP", button_bmp, 20, 60);
    radio(format_, formats_, "ExEPS", "EPS", button_eps, 40, 60);
    radio(format_, formats_, "ExPNG", "PNG", button_png, 60, 60);
    radio(format_, formats_, "ExPPM", "PPM", button_ppm, 80, 60);
    radio(format_, formats_, "ExXPM", "XPM", button_xpm, 100, 60);

    pen_ = new QGroupBox("Pen", this);
    pen_->setObjectName("ExPen");
    pen_->setGeometry(320, 20, 90, 120);
    pens_ = new QButtonGroup(this);
    pens_->setExclusive(true);
    radio(pen_, pens_, "Ex000", "thin", 0, 20, 70);
    radio(pen_, pens_, "Ex001", "0.001", 1, 40, 70);
    radio(pen_, pens_, "Ex002", "0.002", 2, 60, 70);
    radio(pen_, pens_, "Ex003", "0.003", 3, 80, 70);

    export_settings& s = graphic_export();
    if (s.format_button < 0) s.format_button = button_png;
    // The slots run before the connections exist, so loading calls each just once and setValue
    // below triggers nothing.
    newsize(s.width);
    newpen(s.pen);
    slider_->setValue(s.width);
    newfmt(s.format_button);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(slider_, &QSlider::valueChanged, this, &ExDialog::newsize);
    connect(formats_, &QButtonGroup::idClicked, this, &ExDialog::newfmt);
    connect(pens_, &QButtonGroup::idClicked, this, &ExDialog::newpen);
    ok_->setFocus();
}

void ExDialog::newsize(int value) {
    export_settings& s = graphic_export();
    // Rounds up in whole numbers: 1000 gives 999 / 64 = 15, plus 1, times 64 = 1024. 1024 stays
    // 1024 and 1025 becomes 1088. 0 gives 64, since -1 / 64 truncates to 0.
    int w = ((value - 1) / 64 + 1) * 64;
    // Takes effect only for values of -63 and below.
    if (w < 64) w = 64;
    s.width = w;
    // Exact for a multiple of 64: 1088 gives 816.
    s.height = (3 * w) / 4;
    wide_->display(s.width);
    high_->display(s.height);
}

void ExDialog::newfmt(int id) {
    export_settings& s = graphic_export();
    // After this the id surely has a button, and the default case below can only mean XPM.
    if (id < button_bmp || id > button_xpm) id = button_png;
    s.format_button = id;
    // Needed when the settings are loaded, as no click has checked the button then. setChecked
    // does not emit idClicked, so the slot is not entered again.
    if (QAbstractButton* b = formats_->button(id)) b->setChecked(true);
    // Button ids and exporter codes follow different orders (PNG is button 2 but code 1), so each
    // case sets the code and the extension together.
    switch (id) {
    case button_bmp: s.format_code = 0, s.extension = ".bmp"; break;
    case button_eps: s.format_code = 5, s.extension = ".eps"; break;
    case button_png: s.format_code = 1, s.extension = ".png"; break;
    case button_ppm: s.format_code = 2, s.extension = ".ppm"; break;
    default: s.format_code = 3, s.extension = ".xpm"; break;
    }
    // An EPS picture has no pixel size.
    slider_->setVisible(id != button_eps);
    // The controls are only hidden; width and height stay in the settings and show again with the
    // next pixel format.
    size_->setVisible(id != button_eps);
}

void ExDialog::newpen(int id) {
    export_settings& s = graphic_export();
    // An unknown id falls back to the thin pen.
    if (id < 0 || id > 3) id = 0;
    s.pen = id;
    if (QAbstractButton* b = pens_->button(id)) b->setChecked(true);
}
