#pragma once

class QWidget;

// The terminal window as the plug-ins that draw reach it.
namespace pemro {

class CScrollEdit;

class ITerminalWidgets {
public:
    virtual ~ITerminalWidgets() = default;
    // The terminal window: owner of the plug-ins' boxes and windows, and the context their posts run in.
    virtual QWidget& WindowWidget() = 0;
    // The output view (control 1001).
    virtual CScrollEdit& OutputViewEdit() = 0;
};

} // namespace pemro
