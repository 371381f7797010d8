#pragma once
// The program's help window (frm_Help): shows an HTML help file inside the program, so the help
// opens on any desktop, also where no browser is installed. Links inside the file are followed
// in the window; links to web pages open in the desktop's browser.

#include <QString>

class QWidget;

namespace tarvolen::app::gui {

// Shows `file` in the help window, opening the window when it is not open (one for the program),
// and brings it to the front. Returns the window.
QWidget* ShowHelpWindow(const QString& file);

}  // namespace tarvolen::app::gui
