// The controller: reads its command line, runs the main window with the feature windows installed, and
// ends with the run's exit status.
#include "hoz/channel/devices.h"
#include "hoz/support/variant.h"
#include "pemro/commandtree/windows/commandtreepanel.h"
#include "pemro/connection/pinstore.h"
#include "pemro/connection/windows/application.h"
#include "pemro/connection/windows/featurewindows.h"
#include "pemro/connection/windows/settingsdlg.h"
#include "pemro/control/windows/terminalcontrol.h"
#include "pemro/network/windows/consumedlg.h"
#include "pemro/network/windows/terminalnetwork.h"
#include "pemro/phone/windows/calldlg.h"
#include "pemro/phone/windows/phonebookdlg.h"
#include "pemro/phone/windows/smssheet.h"
#include "pemro/scriptwait/windows/waithostadapter.h"
#include "pemro/terminal/windows/customdlg.h"
#include "ui/messagebox.h"

#include <QApplication>

#include <string>
#include <vector>

namespace {

// Both lambdas capture nothing, so the stored factories depend on nothing local to this function
// and remain usable after it returns. The terminal's factory needs one because the window takes
// three further makers besides the host.
pemro::FeatureFactories Factories()
{
    pemro::FeatureFactories factories;
    factories.terminal = [](pemro::IMainWindowHost& host) {
        return pemro::MakeTerminalWindow(
            host, pemro::CommandTreePanelFactory(&pemro::scriptwait::MakeWaitingTerminalScript),
            &pemro::control::MakeTerminalControl, &pemro::network::MakeTerminalNetworkWindows);
    };
    factories.settings = [](pemro::IMainWindowHost& host) { return pemro::MakeSettingsWindow(host); };
    factories.sms = &pemro::phone::MakeSmsWindow;
    factories.phonebook = &pemro::phone::MakePhonebookWindow;
    factories.calls = &pemro::phone::MakeCallWindow;
    factories.consume = &pemro::network::MakeConsumeWindow;
    return factories;
}

} // namespace

int main(int argc, char** argv)
{
    // The command line is taken before Qt looks at it: its positions are an interface of their own.
    std::vector<std::string> args;
    // Starts at 1, so args[0] is the first real argument and not the program name. The strings are
    // copies because QApplication removes the options it recognises from argv and lowers argc.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    // Must stay ahead of the QApplication, whose constructor already reads its platform settings.
    ui::PreparePlatform();
    QApplication application(argc, argv);
    // With argc 0 there is no argv[0] to read, so a null goes in beside the name "pemro".
    QApplication::setApplicationName(
        QString::fromLocal8Bit(ui::ProgramName(argc > 0 ? argv[0] : nullptr, "pemro").c_str()));

    hoz::SetLibraryVariant(hoz::LibraryVariant::Pemro);
    hoz::RegisterChannelDevices();

    // Declared before app, and after application, so that destruction runs app, pins, application:
    // the pin store outlives its user.
    pemro::SecretPinStore pins;
    pemro::CVorelCordwainApp app;
    return static_cast<int>(app.InitInstance(args, Factories(), pins));
}
