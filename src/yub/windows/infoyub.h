#pragma once

#include "yub/windows/pictures.h"

#include <string>

class QPushButton;
namespace ui {
class CTransparentCStatic;
}

// The result window: one message and OK.
class CInfoYub : public yub::PictureDialog {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "YUB";

    explicit CInfoYub(QWidget* parent = nullptr);

    // Before DoModal.
    void SetMessage(const std::string& message);
    // Shows the window modally (without a screen the message goes to standard error).
    int DoModal();

private:
    std::string message_;
    ui::CTransparentCStatic* text_ = nullptr;
    QPushButton* ok_ = nullptr;
};
