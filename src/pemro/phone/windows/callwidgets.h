#pragma once

#include <QFont>
#include <QRect>

#include <string>
#include <vector>

#include "ui/messagebox.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ui {
class CTransparentCStatic;
}

// The controls the Calls window, the SIM phonebook and its entry dialog are built from: the buttons'
// Arial 14 bold, bold labels over the tiled background, controls named by their numeric id.
namespace pemro::phone {

// Arial 14 bold (buttons), Arial 22 bold (the report line).
[[nodiscard]] QFont CallButtonFont();
[[nodiscard]] QFont CallReportFont();
// The dialogs' own 8-point face, which the labels take in bold.
[[nodiscard]] QFont CallDialogFont();

// Plain buttons: Enter in an edit never presses them.
QPushButton* MakeCallButton(const char* text, int id, const QRect& geometry, QWidget* parent);
ui::CTransparentCStatic* MakeCallLabel(const char* text, int id, const QRect& geometry, QWidget* parent);
QLineEdit* MakeCallEdit(int id, const QRect& geometry, QWidget* parent);
// The one-line report: Arial 22 bold, dark blue-grey text on the window's solid tint.
QLabel* MakeCallReport(int id, const QRect& geometry, QWidget* parent, int itsAGirl);
// The report's tint follows the ItsAGirl setting.
void TintCallReport(QLabel* report, int itsAGirl);

// List lines the module sent that look like entries but could not be taken apart, in a box.
void ShowUnreadEntries(QWidget* owner, const std::vector<std::string>& lines);

// A message box owned by the window, with the program's name as its caption.
int CallWindowBox(QWidget* owner, const std::string& text, ui::Icon icon = ui::Icon::None,
                  ui::Buttons buttons = ui::Buttons::Ok, int defaultAnswer = ui::IDOK);

} // namespace pemro::phone
