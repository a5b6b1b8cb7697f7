#pragma once

#include <QString>

#include <string>
#include <string_view>

// System texts are CP1252 bytes; widgets want QString. Convert only at the widget's edge.
namespace ui {

QString ToQString(std::string_view cp1252);
// Characters CP1252 cannot hold become '?'.
std::string FromQString(const QString& text);

} // namespace ui
