#pragma once

class QLineEdit;
class QString;

// A limit on what the user types into a one-line edit, as a Windows edit's text limit is: a longer text the
// program puts in is shown whole, and the user may shorten it but never make it longer than the limit.
// The edit's own maximum length would cut the text the program puts in.
namespace ui {

void SetTypingLimit(QLineEdit& edit, int limit);

// Puts a text into an edit limited by SetTypingLimit, whole whatever its length.
void SetTextBeyondTypingLimit(QLineEdit& edit, const QString& text);

} // namespace ui
