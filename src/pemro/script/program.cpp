#include <filesystem>
#include <system_error>

#include "pemro/connection/restartfiles.h"
#include "pemro/connection/settings.h"
#include "pemro/script/interpreter.h"

// Restart, run and kill of the program.
namespace pemro::script {
namespace {

constexpr const char* kSelf = "/proc/self/exe";

// The running program's full path, as the new instance's argv[0].
std::string ProgramPath()
{
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink(kSelf, ec);
    return ec ? std::string(kSelf) : path.string();
}

} // namespace

void ScriptInterpreter::Restart(Section section, SendRun& run)
{
    if (section == Section::RestartGirl)
        host_.Settings().ItsAGirl = 1;
    else if (section == Section::RestartBoy)
        host_.Settings().ItsAGirl = 0;

    const RestartPlan plan = MakeRestartPlan({.dataFolder = host_.DataFolder(),
                                              .argv0 = ProgramPath(),
                                              .withoutConnect = console_.restartWithoutConnect,
                                              .outputViewText = host_.MainViewText(),
                                              .hexViewText = host_.HexViewText()});
    // The marker comes first: without it the new instance would not know it was restarted, so the restart
    // stops there and the program keeps running.
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const RestartFile& file = plan.files[i];
        if (const std::string why = WriteRestartFile(file.path, file.content); !why.empty()) {
            host_.FileError(file.path, why);
            if (i == 0)
                return;
        }
    }

    run.NoTransmit = true;
    host_.ExitProgram();
    host_.RestartAfterExit();
}

void ScriptInterpreter::RunPemro()
{
    const std::vector<std::string> words = SplitWords(command_);
    // The keyword, then up to three words; the rest is read and ignored. An absent word is not passed as
    // an empty argument: the new instance sees only the words that were written.
    std::vector<std::string> argv{ProgramPath()};
    for (std::size_t i = 1; i < words.size() && i <= 3; ++i)
        argv.push_back(words[i]);
    (void)host_.SpawnProgram(argv);

    command_ += "\r\n";
    host_.AppendOutput(command_);
}

void ScriptInterpreter::KillPemro()
{
    host_.Disconnect();
    host_.ExitProgram();
}

} // namespace pemro::script
