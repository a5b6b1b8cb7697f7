#pragma once

#include <string>

// The programs' string tables: numbered texts that windows load by number (pane texts, menu texts).
namespace ui {

// Adds or replaces a numbered text (CP1252).
void SetResourceString(unsigned id, const std::string& text);
// The text of the number, or empty when there is none.
std::string LoadResourceString(unsigned id);

} // namespace ui
