#pragma once

#include <QDialog>
#include <QPixmap>

// The main window's About box: the program's name, its version and its picture. It does nothing beyond
// showing itself.
namespace pemro {

class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(const QPixmap& picture, QWidget* parent = nullptr);

    // Shows the box modally (without a screen its lines go to standard error).
    int DoModal();

    static constexpr const char* kCaption = "About Vorel Halvenord Cordwain";
    static constexpr const char* kNameText = "Vorel Halvenord Cordwain";
    static constexpr const char* kVersionText = "Version 1.0";
    static constexpr const char* kNoticeText = "Copyright (C) Vorel";
};

} // namespace pemro
