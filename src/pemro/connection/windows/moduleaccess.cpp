/*
 * Turns a refused claim on the module into one warning box that names the holder, either by trying
 * for the hold itself or by only asking who has it.
 */
#include "pemro/connection/windows/moduleaccess.h"

#include <QCoreApplication>

#include "ui/messagebox.h"
#include "ui/text.h"

namespace pemro {

namespace {

void SayBusy(const std::string& heldBy, QWidget* parent)
{
    ui::MessageBox(ui::FromQString(QCoreApplication::applicationName()), ModuleBusyText(heldBy),
                   ui::Icon::Warning, ui::Buttons::Ok, ui::IDOK, parent);
}

} // namespace

ModulePort::Hold HoldForWindow(ModulePort& port, std::string who, QWidget* parent)
{
    ModulePort::HoldAttempt attempt = port.TryHold(std::move(who));
    if (!attempt)
        SayBusy(attempt.heldBy, parent);
    return std::move(attempt.hold);
}

bool ModuleFreeForWindow(ModulePort& port, QWidget* parent)
{
    const std::string heldBy = port.HeldBy();
    // A hold of the calling thread does not count as busy, so a command already inside its own
    // hold gets true.
    if (heldBy.empty() || port.HeldByThisThread())
        return true;
    SayBusy(heldBy, parent);
    return false;
}

} // namespace pemro
