#pragma once

#include <QObject>
#include <QTimer>

#include "pemro/connection/docking.h"

class QWidget;

// Tells the main window when a feature window was released after a move or had its caption
// double-clicked, so it can dock there. Window systems report no end of a move to Qt, so a user's move
// counts as released once the window has stood still for a moment.
namespace pemro {

class IMainWindowHost;

class FeatureDockWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kReleaseSettleMs = 250;

    FeatureDockWatch(QWidget& window, IMainWindowHost& host, FeatureSlot slot);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    IMainWindowHost& host_;
    FeatureSlot slot_;
    QTimer released_;
};

} // namespace pemro
