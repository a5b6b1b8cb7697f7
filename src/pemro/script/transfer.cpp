#include "pemro/script/interpreter.h"

#include <algorithm>
#include <cctype>
#include <utility>

// File transfer commands.
namespace pemro::script {
namespace {

// Scripts name the scratch folder by its drive path; on this system it is the transfer folder.
constexpr std::string_view kTempFolderPrefix = "C:\\temp";

constexpr std::string_view kNotInTransferFolderText = "Not a path inside the transfer folder: ";
constexpr std::string_view kNotAFileNameText = "The PC path holds a NUL character.";

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The text after "C:\temp" when the path names that folder or something below it.
std::optional<std::string_view> BelowTempFolder(std::string_view text)
{
    if (!StartsWithNoCase(text, kTempFolderPrefix))
        return std::nullopt;
    const std::string_view rest = text.substr(kTempFolderPrefix.size());
    if (!rest.empty() && rest.front() != '\\')
        return std::nullopt; // "C:\tempfile": another name
    return rest;
}

// The fields of a two-field command, each with one pair of quotes taken off; a missing one is empty.
std::pair<std::string, std::string> TwoFields(const std::string& command)
{
    // The keyword ends at the first blank run.
    const std::size_t rest = command.find_first_not_of(' ', command.find(' '));
    if (rest == std::string::npos)
        return {};
    const std::vector<std::string> fields = ReadCommaFields(std::string_view(command).substr(rest));
    std::pair<std::string, std::string> result;
    if (!fields.empty())
        result.first = StripOneQuotePair(fields[0]);
    if (fields.size() > 1)
        result.second = StripOneQuotePair(fields[1]);
    return result;
}

} // namespace

std::optional<std::filesystem::path> ScriptInterpreter::TransferFile(const std::string& text,
                                                                     const SendRun& run)
{
    std::optional<std::filesystem::path> path = PcPath(text, run);
    if (!path)
        return std::nullopt;
    // The file would be opened by the name up to the NUL: another file than the one named.
    if (text.find('\0') != std::string::npos) {
        host_.AppendOutput(std::string(kNotAFileNameText) + "\r\n");
        return std::nullopt;
    }
    const std::optional<std::string_view> below = BelowTempFolder(text);
    if (!below)
        return path;
    const std::filesystem::path folder = host_.TransferFolder();
    bool usable = !folder.empty();
    std::filesystem::path inside = folder;
    std::size_t at = 0;
    while (usable && at < below->size()) {
        const std::size_t end = std::min(below->find_first_of("\\/", at), below->size());
        const std::string_view part = below->substr(at, end - at);
        if (part == "..")
            usable = false;
        else if (!part.empty() && part != ".")
            inside /= std::string(part);
        at = end + 1;
    }
    if (!usable) {
        host_.AppendOutput(std::string(kNotInTransferFolderText) + text + "\r\n");
        return std::nullopt;
    }
    return inside;
}

void ScriptInterpreter::UploadFile(SendRun& run)
{
    sequencer_.StopSequencing();
    const auto [pcFile, moduleFolder] = TwoFields(command_);
    if (transfers_ == nullptr) {
        host_.AppendOutput(std::string(kTransferUnavailableText));
        return;
    }
    if (const std::optional<std::filesystem::path> path = TransferFile(pcFile, run))
        transfers_->UploadFileToModule(*path, moduleFolder);
}

void ScriptInterpreter::DownloadFile(SendRun& run)
{
    sequencer_.StopSequencing();
    // The PC path keeps its case: on this system another case is another file.
    const auto [moduleFile, pcFile] = TwoFields(command_);
    if (transfers_ == nullptr) {
        host_.AppendOutput(std::string(kTransferUnavailableText));
        return;
    }
    if (const std::optional<std::filesystem::path> path = TransferFile(pcFile, run))
        transfers_->DownloadFileFromModule(moduleFile, *path);
}

void ScriptInterpreter::KolvaneUpload(Section section, SendRun& run)
{
    std::size_t skip = 0;
    switch (section) {
    case Section::KolvaneUploadClose:
        skip = 25;
        break;
    case Section::KolvaneUploadRun:
        skip = 23;
        break;
    case Section::KolvaneUpload:
        skip = 19;
        break;
    default:
        // The download form is accepted and reads its path; it does nothing with it.
        return;
    }
    const std::string text = StripQuotes(ArgumentAfter(skip));
    if (transfers_ == nullptr) {
        host_.AppendOutput(std::string(kTransferUnavailableText));
        return;
    }
    const std::optional<std::filesystem::path> path = TransferFile(text, run);
    if (!path)
        return;
    if (section == Section::KolvaneUploadClose) {
        transfers_->UploadAppAndClose(*path, false);
        return;
    }
    // Only the first upload after an autorun start closes the program.
    const bool closeAfter = host_.CloseAfterAutorun();
    if (closeAfter)
        host_.ClearCloseAfterAutorun();
    if (section == Section::KolvaneUploadRun)
        transfers_->UploadAppAndRun(*path, closeAfter);
    else
        transfers_->UploadAppToModule(*path, closeAfter);
}

} // namespace pemro::script
