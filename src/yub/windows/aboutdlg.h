#pragma once

#include "yub/windows/pictures.h"

#include <string>

// The program's name and version, whether it logs, and where.
class CAboutDlg : public yub::PictureDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    void SetDebugActive(bool active);
    void SetLogFilePath(const std::string& path);
    // Fills the texts and shows the box modally (without a screen its lines go to standard error).
    int DoModal();

    static constexpr const char* kCaption = "About Vorel Halvenord YUB";
    static constexpr const char* kVersionText = "Vorel Halvenord YUB  4.3.3";
    static constexpr const char* kNoticeText = "Copyright (C) Vorel";

private:
    bool debugActive_ = false;
    std::string logFilePath_;
};
