// The File and Edit commands of the job stack: New, Open (and View File and
// DXF 2D), Save, Save As, Close and the tab menu's Close, and the editor
// commands on the current job's script.
// The system's headers come before Qt's, whose 'slots' keyword they would meet.
#include "base/runtime/rtcontext.h"
#include "reader/dxf/rddxf.h"
#include "base/runtime/platform.h"
#include "base/runtime/progident.h"
#include "program/qvanmain.h"
#include "solve/pdethread.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>
#include "gui/jobs/pagestack.h"
#include "gui/pages/pdepage.h"
#include "gui/editor/editpage.h"
#include "gui/editor/textwindow.h"
#include "gui/pages/viewpage.h"
#include "gui/window/mainwindow.h"

// Carries out the File and Edit commands by turning a dialog's answer into a file name and the
// name into a job. The opening commands meet in opensfile, which picks the kind of job from the
// name and converts a drawing into a script first. Save As writes the text before it opens or
// renames a job, so a failed write leaves the tabs as they were. Closing goes through one routine
// that asks according to the kind of job. The Edit commands act on the current job's editor and do
// nothing when there is none. The dialogs share the last filter, the last search text and the
// preferred folder.
const char* const open_filters[4] = {"Scripts(*.pde)", "Graphics(*.pg6 *.pg5 *.pg4 *.pg3)", "DXF(*.dxf)",
                                     "All Files(*.*)"};
// Index into open_filters that the next openfile starts with. openwith records the user's choice
// here; viewing, importing and opening a drawing set it back to scripts.
int open_filter_index = 0;

const char* const new_script_template =
    "{ Fill in the following sections (removing comment marks ! if necessary),\n"
    "  and delete those that are unused.}\n"
    "TITLE 'New Problem'     { the problem identification }\n"
    "COORDINATES cartesian2  { coordinate system, 1D,2D,3D, etc }\n"
    "VARIABLES        { system variables }\n"
    "  u              { choose your own names }\n"
    "! SELECT         { method controls }\n"
    "! DEFINITIONS    { parameter definitions }\n"
    "! INITIAL VALUES\n"
    "EQUATIONS        { PDE's, one for each variable }\n"
    "  div(grad(u))=0 { one possibility }\n"
    "! CONSTRAINTS    { Integral constraints }\n"
    "BOUNDARIES       { The domain definition }\n"
    "  REGION 1       { For each material region }\n"
    "    START(0,0)   { Walk the domain boundary }\n"
    "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "! TIME 0 TO 1    { if time dependent }\n"
    "MONITORS         { show progress }\n"
    "PLOTS            { save result displays }\n"
    "  CONTOUR(u)\n"
    "END\n";

namespace {

QWidget* main_parent(QWidget* fallback) { return mainwindow ? static_cast<QWidget*>(mainwindow) : fallback; }

// "File Does Not Exist." when the file is missing.
bool checkfileexists(const std::string& name, QWidget* parent) {
    // Both buttons of the warning lead to the same false, so the caller has nothing further to
    // ask.
    if (QFileInfo::exists(QString::fromStdString(name))) return true;
    QMessageBox::warning(main_parent(parent), "Warning", "File Does Not Exist.", QMessageBox::Ok | QMessageBox::Cancel);
    return false;
}

// "Selected File Exists.  Overwrite?": true to go on.
bool overwrite_ok(const std::string& name, QWidget* parent) {
    if (!QFileInfo::exists(QString::fromStdString(name))) return true;
    // Cancel is the default button, so pressing Enter keeps the existing file.
    return QMessageBox::warning(parent, "Warning", "Selected File Exists.  Overwrite?",
                                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}

// The name with ".pde" appended unless it already holds ".pde" (case-sensitive).
std::string with_pde(const std::string& name) {
    return name.rfind(".pde") == std::string::npos ? name + ".pde" : name;
}

// Whether the upper-case name contains the text.
bool contains(const std::string& name, const char* upper) {
    // Only the name is raised to upper case, so the text passed in must already be upper case to
    // match.
    return QString::fromStdString(name).toUpper().contains(QLatin1String(upper));
}

// The starting point of the open and new dialogs.
QString start_point(PageJob* job) {
    // A script job's own file name makes the dialog start in that script's folder; other jobs, or
    // none, start in the preferred folder that openwith keeps up to date.
    if (job && job->kind == RUNJOB && job->problempage && job->editor)
        return QString::fromStdString(job->editor->filename());
    return QString::fromStdString(preferences.dir);
}

// Asks for the distance within which the drawing's end points are joined,
// proposing merge (0.0001 x the drawing's size) between low and high.
// Four decimals, more where the lowest allowed value needs them, so that
// the proposal of a small drawing does not show (and come back) as 0.
// True with merge set when the user confirms; Cancel keeps the proposal.
bool ask_merge_distance(QWidget* parent, double& merge, double low, double high) {
    int decimals = 4;
    // For low = 0.00002, -log10 is about 4.7, which rounds up to 5 and gives 6 decimals; for low =
    // 0.01 the result lies below 4 and is raised to 4. A zero, negative or infinite low has no
    // usable logarithm and keeps 4.
    if (low > 0 && std::isfinite(low)) decimals = std::clamp(int(std::ceil(-std::log10(low))) + 1, 4, 15);
    bool ok = false;
    const std::string caption = std::string(product_identity::product_name.c_str()) + " DXF Import";
    // The dialog returns the value rounded to the decimals shown. With four decimals a proposal of
    // 0.00012345 comes back as 0.0001; the difference is under half of the last decimal (0.00005),
    // so merge keeps its exact value below.
    const double v = QInputDialog::getDouble(parent, QString::fromStdString(caption),
                                             "Enter a minimum separation for merging points:", merge, low, high,
                                             decimals, &ok);
    platform::set_signals();
    if (!ok) return false;
    // The proposal confirmed as shown stays exact.
    if (std::fabs(v - merge) > 0.5 * std::pow(10.0, -decimals)) merge = v;
    return true;
}

}  // namespace

// ---- File ----

PageJob* PageStack::opensfile(const std::string& file, bool ask) {
    // The tests run in order and the first match decides, so "part.dxf.pde" opens as a script and
    // isn't converted.
    if (contains(file, ".PDE")) return GUIcreatejob(file, RUNJOB, nullptr, false);
    if (contains(file, ".PG6") || contains(file, ".PG5") || contains(file, ".PG4") || contains(file, ".PG3"))
        return GUIcreatejob(file, VIEWJOB, nullptr, false);
    // A drawing has no job of its own: it is converted into a script on disk, and that script is
    // opened as a run job.
    if (contains(file, ".DXF")) {
        // openwith has already recorded the filter when it calls here, so this wins and the next
        // Open offers scripts again.
        open_filter_index = 0;
        auto slash = file.rfind('/');
        // "/work/part.v2.dxf" splits into "/work/", "part.v2" and ".dxf"; without a slash the
        // folder is empty, and without a dot the extension is.
        std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
        std::string leaf = slash == std::string::npos ? file : file.substr(slash + 1);
        auto dot = leaf.rfind('.');
        std::string base = dot == std::string::npos ? leaf : leaf.substr(0, dot);
        std::string ext = dot == std::string::npos ? "" : leaf.substr(dot);
        if (FILE* log = current_context()->log_stream) {
            std::fprintf(log, "DXF File %s\n", file.c_str());
            std::fprintf(log, "PATH=<%s> PDENAME=<%s> EXT=<%s>\n", folder.c_str(), base.c_str(), ext.c_str());
        }
        // An existing script of the drawing's name is kept: the new one takes a free name.
        dxf_options options;
        // Without ask no question is installed and the conversion runs with the options' own
        // setting. The callback changes merge only when the user confirms.
        if (ask) {
            QWidget* parent = main_parent(this);
            options.ask_merge = [parent](double& merge, double low, double high) {
                return ask_merge_distance(parent, merge, low, high);
            };
        }
        dxf_result r = rddxf::convert(file, options);
        // Errors are reported but don't end the opening, because the conversion may still have
        // written a script.
        if (r.errors > 0) {
            QString text = dxf_failed_text;
            if (!r.message.empty()) text += "\n" + QString::fromStdString(r.message);
            QMessageBox::information(main_parent(this), QString(), text);
        }
        if (r.renamed) {
            // The drawing's usual script was there and is kept: the user learns the new name.
            auto leaf_of = [](const std::string& p) {
                const auto cut = p.rfind('/');
                return cut == std::string::npos ? p : p.substr(cut + 1);
            };
            const std::string text = "The script " + base + ".pde exists and is kept:\nthe drawing is converted into " +
                                     leaf_of(r.script);
            if (FILE* log = current_context()->log_stream) std::fprintf(log, "%s\n", text.c_str());
            const std::string caption = std::string(product_identity::product_name.c_str()) + " DXF Import";
            QMessageBox::information(main_parent(this), QString::fromStdString(caption), QString::fromStdString(text));
        }
        // The script written, also from what a faulty drawing held; none: nothing to open.
        return r.script.empty() ? nullptr : GUIcreatejob(r.script, RUNJOB, nullptr, false);
    }
    // Any other name opens as plain text in an edit job.
    return GUIcreatejob(file, EDITJOB, nullptr, false);
}

void PageStack::openwith(int filter) {
    // An index outside the four filters falls back to scripts, which keeps the array access below
    // in range.
    if (filter < 0 || filter > 3) filter = 0;
    // Goes in as the filter shown first and comes back as the one the user left selected.
    QString selected = open_filters[filter];
    QString all = QString(open_filters[0]) + ";;" + open_filters[1] + ";;" + open_filters[2] + ";;" + open_filters[3];
    QString start = start_point(currentjob());
    QString answer = QFileDialog::getOpenFileName(nullptr, QString(), start, all, &selected);
    platform::set_signals();
    if (answer.isEmpty()) return;
    std::string name = answer.toStdString();
    if (!checkfileexists(name, this)) return;
    // Stored only once the file is known to exist, and with a final slash.
    preferences.dir = QFileInfo(answer).absolutePath().toStdString() + "/";
    // Must come before opensfile, which resets the index for a drawing. The returned filter is
    // matched by its text, so the dialog has to be given the same strings as in open_filters.
    for (int k = 0; k < 4; ++k)
        if (selected == open_filters[k]) open_filter_index = k;
    opensfile(name);
}

void PageStack::openfile() { openwith(open_filter_index); }

void PageStack::viewfile() {
    openwith(1);
    // Undoes what openwith may have recorded, also after a cancelled dialog, so a plain Open
    // starts with scripts.
    open_filter_index = 0;
}

void PageStack::importdxf() {
    openwith(2);
    open_filter_index = 0;
}

PageJob* PageStack::newscript(const std::string& file) {
    QFile out(QString::fromStdString(file));
    // Opening truncates the file, so a caller must have asked about overwriting first, as newfile
    // does. The steps stop at the first failure, and the error is read after close because
    // buffered bytes may fail only when they are flushed.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(new_script_template) < 0 ||
        (out.close(), out.error() != QFileDevice::NoError)) {
        QMessageBox::critical(this, "Error", "File Creation Failed.");
        return nullptr;
    }
    return GUIcreatejob(file, RUNJOB, nullptr, false);
}

void PageStack::newfile() {
    QFileDialog dialog(this, "--- CREATE what New File? ---", start_point(currentjob()), "*.pde");
    dialog.setObjectName("newfile");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog's own question is off because the name can still change: "heat" becomes
    // "heat.pde" below, and overwrite_ok must ask about that final name.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QString answer = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                         ? dialog.selectedFiles().first()
                         : QString();
    platform::set_signals();
    if (answer.isEmpty()) return;
    std::string name = with_pde(answer.toStdString());
    if (!overwrite_ok(name, this)) return;
    newscript(name);
}

void PageStack::savefile() {
    PageJob* job = currentjob();
    if (job && job->editor) job->editor->savefile();
}

void PageStack::saveasjob(PageJob* job, const std::string& answer) {
    // An empty answer is what saveasfile passes on when its dialog was cancelled.
    if (!job || answer.empty()) return;
    if (job->kind == RUNJOB && job->problempage && job->editor) {
        std::string name = with_pde(answer);
        if (!overwrite_ok(name, this)) return;
        // The file has to be written before the new job is created from it; on failure the old job
        // stays open and current.
        if (!job->editor->saveas(name)) {
            QMessageBox::critical(this, "Error",
                                  "Quorvan was unable to write the script file.\n"
                                  "Please save the script to a different name or location.");
            return;
        }
        PDEThread* t = job->problempage->thread();
        // A page without a thread counts as idle.
        int s = t ? t->state() : RUN_IDLE;
        // The tab's id is kept instead of relying on the pointer, since the job is looked up again
        // after the new one has been created and may no longer be found.
        int old = job->tabid;
        GUIcreatejob(name, RUNJOB, nullptr, false);
        // Only a job in one of these four states is closed; in any other state its tab stays open
        // beside the new one.
        if (PageJob* was = findjob(old); was && (s == RUN_IDLE || s == RUN_DONE || s == RUN_CLOSE || s == RUN_EXIT)) {
            // The old text now lives in the new job: the old one closes without asking.
            was->editor->setmodified(false);
            was->problempage->requestclose();
        }
    } else if (job->kind == EDITJOB && job->editor) {
        if (!overwrite_ok(answer, this)) return;
        // savefile takes no name, so the new one must be set before it is called.
        job->editor->setfilename(answer);
        if (!job->editor->savefile()) {
            QMessageBox::critical(this, "Error",
                                  "Quorvan was not able to write the script file.\n"
                                  "Please save the script to a different name or location.");
            return;
        }
        auto slash = answer.rfind('/');
        std::string leaf = slash == std::string::npos ? answer : answer.substr(slash + 1);
        auto dot = leaf.rfind('.');
        // "notes.txt" gives the tab "notes" and "a.b.txt" gives "a.b"; a leading dot isn't taken
        // as the start of an extension, so ".profile" stays whole.
        job->name = dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
        // A negative index means that the job has no tab to rename.
        int i = tabindex(job);
        if (i >= 0) bar_->setTabText(i, QString::fromStdString(job->name));
    }
}

void PageStack::saveasfile() {
    PageJob* job = currentjob();
    if (!job || !job->editor) return;
    const bool script = job->kind == RUNJOB;
    QFileDialog dialog(nullptr, QString(), QString::fromStdString(job->editor->filename()),
                       script ? open_filters[0] : open_filters[3]);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // saveasjob asks about overwriting itself, once a script's name has its ".pde".
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QString answer = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                         ? dialog.selectedFiles().first()
                         : QString();
    platform::set_signals();
    saveasjob(job, answer.toStdString());
}

void PageStack::closejobfile(PageJob* job) {
    if (!job) return;
    switch (job->kind) {
        case VIEWJOB:
            // View and run pages are asked to close themselves, while an edit job is closed
            // directly here.
            if (job->viewpage) job->viewpage->requestclose();
            break;
        case EDITJOB:
            // A job without an editor closes at once; otherwise a false answer from asksavecancel
            // keeps it open.
            if (!job->editor || job->editor->asksavecancel()) GUIclosejob(job);
            break;
        case RUNJOB:
            if (job->problempage && job->problempage->mayclose()) job->problempage->requestclose();
            break;
        default: break;
    }
}

void PageStack::closefile() { closejobfile(currentjob()); }

// The tab menu acts on the tab that was right-clicked, which need not be the current one. A job
// that is no longer found comes back null, and closejobfile ignores it.
void PageStack::closetab() { closejobfile(findjob(rightclicked_)); }

// ---- Edit ----

namespace {
EditPage* current_editor() {
    // Null when there is no page stack, no current job or no editor in it; each command below
    // tests for this before acting.
    PageJob* job = pagestack ? pagestack->currentjob() : nullptr;
    return job ? job->editor : nullptr;
}
QString find_text;  // the last search text
}  // namespace

void PageStack::buildeditmenu() {
    EditPage* e = current_editor();
    if (!e || !mainwindow) return;
    // Cut, copy and delete share this one condition, while undo depends on the editor's own
    // history. The state is read at the time of the call, so it has to be refreshed before the
    // menu is used.
    const bool selection = e->hasselection();
    if (mainwindow->undoact) mainwindow->undoact->setEnabled(e->canundo());
    if (mainwindow->cutact) mainwindow->cutact->setEnabled(selection);
    if (mainwindow->copyact) mainwindow->copyact->setEnabled(selection);
    if (mainwindow->deleteact) mainwindow->deleteact->setEnabled(selection);
}

void PageStack::undobutton() {
    if (EditPage* e = current_editor()) e->undo();
}

void PageStack::cutbutton() {
    if (EditPage* e = current_editor()) e->cut();
}

void PageStack::copybutton() {
    if (EditPage* e = current_editor()) e->copy();
}

void PageStack::pastebutton() {
    if (EditPage* e = current_editor()) e->paste();
}

void PageStack::deletebutton() {
    if (EditPage* e = current_editor()) e->deleteselection();
}

void PageStack::findbutton() {
    EditPage* e = current_editor();
    if (!e) return;
    bool ok = false;
    // The previous search text is offered again, so repeating a search takes one confirmation.
    QString what = QInputDialog::getText(e->editor(), QString("Find from line %1").arg(e->cursorline() - 1),
                                         "Find What Text:", QLineEdit::Normal, find_text, &ok);
    find_text = what;
    if (!ok || what.isEmpty()) return;
    if (!e->find(what)) QMessageBox::warning(e->editor(), "Find", "Not found");
}

void PageStack::fontbutton() {
    EditPage* e = current_editor();
    if (!e) return;
    bool ok = false;
    QFont f = QFontDialog::getFont(&ok, EditPage::editorfont(), this);
    // The font is set through EditPage itself and not through the current page, and a cancelled
    // dialog leaves it alone.
    if (ok) EditPage::seteditorfont(f);
    preferences.write_config();
}

void PageStack::printbutton() {
    if (EditPage* e = current_editor()) e->print();
}
