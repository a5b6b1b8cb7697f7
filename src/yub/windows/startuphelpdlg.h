#pragma once

#include "yub/windows/pictures.h"

#include <string>

// How to start programming, shown when the window opens without a job to do.
class CStartupHelpDlg : public yub::PictureDialog {
    Q_OBJECT
public:
    explicit CStartupHelpDlg(QWidget* parent = nullptr);

    // Shows the window modally (without a screen the text goes to standard error).
    int DoModal();

    // The help text, byte for byte as shown.
    static const std::string& HelpText();
};
