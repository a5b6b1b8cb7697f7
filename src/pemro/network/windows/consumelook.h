#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QRadioButton;
class QObject;
class QWidget;

namespace ui {
class CWhiteBkgndCStatic;
class CTransparentCStatic;
} // namespace ui

namespace pemro {
class IMainWindowHost;
}

// What the consumption window's pages share of their look: the bold page font, the tiled background,
// group boxes and labels, and controls named by their numeric id.
namespace pemro::network {

[[nodiscard]] QFont ConsumeBoldFont();
void ConsumeName(QObject* object, int id);
// Fills the widget with the feature windows' tiled background (by the main window's ItsAGirl).
void ConsumePaintBackground(QWidget* widget, IMainWindowHost& host);
ui::CWhiteBkgndCStatic* ConsumeGroupBox(const char* text, int id, const QRect& where, QWidget* parent);
ui::CTransparentCStatic* ConsumeLabel(const QString& text, int id, const QRect& where, QWidget* parent);
// A bold, transparent radio button.
QRadioButton* ConsumeRadio(const char* text, int id, const QRect& where, QWidget* parent);
// A message box owned by `owner`, captioned with the application's name, with an OK button.
void ConsumeBox(QWidget* owner, const char* text);

} // namespace pemro::network
