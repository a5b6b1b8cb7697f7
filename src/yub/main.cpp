// The flasher: reads its command line, shows what it has to say about it, runs the main window and
// ends with the window's result as its exit status.
#include "hoz/channel/devices.h"
#include "hoz/support/variant.h"
#include "ui/messagebox.h"
#include "yub/cmdline.h"
#include "yub/flasher.h"
#include "yub/portlist.h"
#include "yub/windows/cyub15dlg.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The command line is taken before Qt looks at it: its positions are an interface of their own.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    ui::PreparePlatform();
    QApplication application(argc, argv);
    const std::string caption = ui::ProgramName(argc > 0 ? argv[0] : nullptr, "yub");
    QApplication::setApplicationName(QString::fromLocal8Bit(caption.c_str()));

    hoz::SetLibraryVariant(hoz::LibraryVariant::Yub);
    hoz::RegisterChannelDevices();

    const yub::CommandLine commandLine =
        yub::ParseCommandLine(args, yub::BuildPortList(), yub::EnumerateDosComPorts(), caption);
    for (const yub::MessageBoxRequest& box : commandLine.boxes)
        ui::MessageBox(box.caption, box.text,
                       box.icon == yub::BoxIcon::Warning ? ui::Icon::Warning : ui::Icon::Information);

    Cyub15Dlg window;
    window.SetCommandLine(commandLine);
    window.OnInitDialog();
    window.exec();
    return window.ExitStatus();
}
