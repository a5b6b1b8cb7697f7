#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;

namespace pemro {

// The terminal's modeless Find dialog over the output view. It only asks; the window searches.
class TerminalFindDialog final : public QDialog {
public:
    // Find Next with the text, Match case and whether the direction is Down.
    using FindNext = std::function<void(const std::string& text, bool matchCase, bool down)>;

    // Deletes itself when closed. Opens with the last text searched for.
    TerminalFindDialog(QWidget* owner, const std::string& lastSearch, FindNext findNext);

    // Shown with the text selected, ready to type over.
    void Open();

private:
    QLineEdit* what_ = nullptr;
};

} // namespace pemro
