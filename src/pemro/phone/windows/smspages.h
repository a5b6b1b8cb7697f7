#pragma once

#include <memory>

#include "pemro/connection/moduleholds.h"

class QWidget;

// How the SMS sheet and its pages reach each other: the sheet (inbox and text pages) and the PDU page are
// built apart, so each sees the other only through these interfaces.
namespace pemro {
class IMainWindowHost;
}

namespace pemro::phone {

class ISmsSheet {
public:
    virtual ~ISmsSheet() = default;
    // The main window: settings, the module's owner (the channel comes with a hold), the terminal's output.
    virtual IMainWindowHost& Host() = 0;
    // The sheet's widget, the owner of the pages' message boxes.
    virtual QWidget* SheetWidget() = 0;
};

// One page of the sheet.
class ISmsPage {
public:
    virtual ~ISmsPage() = default;
    virtual QWidget* Widget() = 0;
    // The connected state changed, or the sheet is shown: the page's action buttons work only while
    // connected.
    virtual void SetConnected(bool connected) = 0;
};

// The module for one exchange of a page (g_AtLock), at once: when somebody else has it, a warning box of
// the sheet says who, and the hold is empty.
[[nodiscard]] ModuleHolds::Hold HoldModuleForSms(ISmsSheet& sheet);

// The PDU page; parent: where the sheet puts it.
std::unique_ptr<ISmsPage> MakePduPage(ISmsSheet& sheet, QWidget* parent);

} // namespace pemro::phone
