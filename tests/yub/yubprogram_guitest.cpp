// The program `yub` run whole without a screen, as a script runs it: its boxes go to standard error, it
// ends by itself and its exit status tells the result.
#include "modemsim.h"
#include "plan.h"
#include "streamfile/streambuilder.h"
#include "support/qtmain.h"
#include "support/tempdir.h"

#include "platform/serialport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// An exit status of -1 stands for a run that did not end normally: not started, timed out or
// crashed.
struct Run {
    int exitStatus = -1;
    QString errors;
};

// Runs the program to its end in the given folder, which is also where its Yub.ini is expected
// afterwards.
Run RunYub(const QStringList& args, const fs::path& folder)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No screen, and the program chooses its platform itself.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    // The build folder is joined to the path at compile time, so the macro has to be a string
    // literal.
    process.start(QStringLiteral(PROJECT_BINARY_DIR "/src/yub/yub"), args);
    Run run;
    // After a minute the program is killed, and the second wait lets it really end before the
    // QProcess is destroyed. The caller then gets -1 and no error text.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // The exit code means nothing after a crash, so it is used for a normal exit only.
    run.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

// Qt Test runs each private slot as a test of its own.
class YubProgramTest : public QObject {
    Q_OBJECT

private slots:
    void helpSwitchShowsUsageAndEndsWithNothingDone()
    {
        testsupport::TempDir folder("yubrun");
        const Run run = RunYub({QStringLiteral("-?")}, folder.path());
        QCOMPARE(run.exitStatus, 2);
        QVERIFY2(run.errors.contains(QStringLiteral("yub: Command-line usage:\n\nYUB[.EXE]\n\n")),
                 qPrintable(run.errors));
        QVERIFY(!run.errors.contains(QStringLiteral("Too many parameters")));
        QVERIFY(run.errors.contains(QStringLiteral("yub: Ranges of allowed values:\n\nCOMPORT\n")));
        // The window was closed through its close handler: Yub.ini was written.
        QVERIFY(testsupport::ReadFile(folder / "Yub.ini").find("[System]") != std::string::npos);
    }

    void autoProgramFlashesTheModuleAndEndsWithSuccess()
    {
        testsupport::TempDir folder("yubrun");
        const int bootType = 17;
        const streamfile::BuiltStream stream = streamfile::BuildStream(streamfile::ForBootType(bootType));
        const fs::path image = folder / "image.bin";
        streamfile::WriteStreamFile(image.string(), stream.Bytes);

        modemsim::Options module;
        module.bootType = bootType;
        module.pace = false;
        // The simulator's plan comes from the same bytes and boot type as the image file, so both
        // sides of the transfer agree.
        module.plan = modemsim::PlanForStream(stream.Bytes, bootType);
        modemsim::Simulator sim(module);
        // Has to run before the link is made, because it returns the terminal's path that the link
        // points to.
        const std::string pty = sim.Start();
        QVERIFY(!pty.empty());
        fs::create_directories(platform::DosDevicesFolder());
        fs::create_symlink(pty, platform::DosDevicesFolder() / "com7");

        const Run run = RunYub({QString::fromStdString(image.string()), QStringLiteral("COM7"),
                                QStringLiteral("115200"), QStringLiteral("AUTOPROGRAM")},
                               folder.path());
        // Removed before the checks, since a failing QCOMPARE leaves the function at once and the
        // link would stay behind.
        fs::remove_all(platform::DosDevicesFolder());
        QCOMPARE(run.exitStatus, 0);
        // The box text must start a line, and the pattern accepts 00:00 to 00:09, so a run of ten
        // seconds or more fails.
        QVERIFY2(QRegularExpression(QStringLiteral("(^|\\n)YUB: Program Complete - Elapsed: 00:0\\d\\n"))
                     .match(run.errors)
                     .hasMatch(),
                 qPrintable(run.errors));
        // The program can exit before the simulator has handled the last bytes, so its record is
        // read only once it is done.
        QVERIFY(sim.WaitDone(std::chrono::seconds(5)));
        QCOMPARE(sim.Received(), modemsim::ExpectedReceived(stream.Bytes, bootType, "115200"));
    }
};

// The class is declared in a .cpp file, so the moc output is included below it, where the full
// class is known.
TESTSUPPORT_QT_MAIN(YubProgramTest)
#include "yubprogram_guitest.moc"
