#pragma once

#include <QObject>

// Windows that nobody can see (a run without a display): each window's updates are switched off just
// before it is first shown, so nothing is painted or flushed for it and no raster worker wakes, and no caret
// blinks. What the windows hold and do is unchanged; only their pixels are never made.
namespace ui {

class UnpaintedWindows : public QObject {
public:
    // Watches every window the application shows from now on, until destroyed.
    UnpaintedWindows();
    ~UnpaintedWindows() override;
    UnpaintedWindows(const UnpaintedWindows&) = delete;
    UnpaintedWindows& operator=(const UnpaintedWindows&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace ui
