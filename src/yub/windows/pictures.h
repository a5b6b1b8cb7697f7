#pragma once

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QRect>

// The flasher's pictures and what every one of its windows shares: drawn here at run time, so the
// program carries no image files.
namespace yub {

// The background every window of the program draws at its top-left corner (400 x 400).
const QPixmap& BackgroundPicture();
// The program's icon.
const QIcon& ProgramIcon();

// Dialog units of the windows' 8-point layout turned into pixels.
QRect DialogUnits(int x, int y, int width, int height);

// A dialog that draws the background picture at (0, 0) in its own size, whatever the dialog's size.
class PictureDialog : public QDialog {
    Q_OBJECT
public:
    explicit PictureDialog(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The bold Arial of the buttons and the buttons' face colour.
QFont ButtonFont();
void StyleButton(QWidget* button);

} // namespace yub
