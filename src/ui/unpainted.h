#pragma once

#include <QObject>

class QLineEdit;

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

    // A line edit lays out its text for its pixels at every change, and the program sets some edits'
    // text for every request it serves: while windows are unpainted, `edit` keeps its text (and tells
    // of its changes) without laying it out. Without a watcher alive it stays as it is.
    static void SkipTextLayout(QLineEdit& edit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace ui
