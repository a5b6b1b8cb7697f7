#include "pemro/script/interpreter.h"

#include <algorithm>
#include <cctype>

#include "pemro/connection/modulelink.h"
#include "pemro/connection/settings.h"

// Port, logging and view commands.
namespace pemro::script {

bool IsSerialPortName(std::string_view name)
{
    const auto digitsAfter = [name](std::string_view prefix) {
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
            return false;
        const std::string_view digits = name.substr(prefix.size());
        return digits.size() <= 3 && std::all_of(digits.begin(), digits.end(), [](char c) {
                   return std::isdigit(static_cast<unsigned char>(c)) != 0;
               });
    };
    return digitsAfter("COM") || digitsAfter("/dev/ttyS") || digitsAfter("/dev/ttyUSB") ||
           digitsAfter("/dev/ttyACM");
}

bool ScriptInterpreter::PortAllowed(const std::string& port, const SendRun& run)
{
    // A client would otherwise make the program open any file or device read-write and keep it as the port.
    if (run.origin != SendOrigin::ControlInterface || IsSerialPortName(port))
        return true;
    host_.AppendOutput(std::string(kRefusedFromInterfaceText) +
                       "a port other than COMn or a serial device (" + port + ")\r\n");
    return false;
}

void ScriptInterpreter::NewPort(Section section, const SendRun& run)
{
    const std::vector<std::string> words = SplitWords(command_);
    const std::string port = words.size() > 1 ? words[1] : std::string();
    // No port named: reconnecting to an empty port name could only fail, and would lose the stored one.
    if (port.empty() || !PortAllowed(port, run))
        return;
    host_.Settings().ComPort = port;
    switch (section) {
    case Section::ChangeComNoOver:
        host_.PostMainWindowCommand(ID_CHANGE_COM_NOOVER);
        break;
    case Section::DelayedChangeComNoOver:
        host_.PostMainWindowCommand(ID_DELAYED_CHANGE_COM_NOOVER);
        break;
    case Section::DelayedChangeCom:
        host_.PostMainWindowCommand(ID_DELAYED_CHANGE_COM);
        break;
    default:
        host_.PostMainWindowCommand(ID_RECONNECT);
        break;
    }
    host_.ShowPortPane(host_.Settings().ComPort);
}

void ScriptInterpreter::ReconnectAt()
{
    // The matching stored the speed before the sections ran.
    host_.PostMainWindowCommand(ID_RECONNECT);
    host_.ShowSpeedPane(host_.Settings().ComSpeed);
}

void ScriptInterpreter::TextVsHex(bool on)
{
    host_.SetViewBox(ViewBox::TextVsHex, on);
    host_.SetCommandEditText("");
    command_.clear();
    host_.SetHexEditText("");
}

void ScriptInterpreter::InputHex(const SendRun& run)
{
    if (!host_.ViewBoxChecked(ViewBox::TextVsHex))
        host_.SetViewBox(ViewBox::TextVsHex, true);
    // Always from empty edits: in hex mode the hex edit still holds this very command's image, and the
    // digits typed after it would send that command again instead of the bytes named.
    host_.SetCommandEditText("");
    host_.SetHexEditText("");
    std::string text = ArgumentAfter(14);
    for (char& character : text)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    const HexInput input = ScanHexInput(text);
    for (const char digit : input.typed)
        host_.TypeHexCharacter(digit);
    if (input.send)
        host_.PostSendExecuteClick(run.origin == SendOrigin::User ? SendOrigin::Script : run.origin);
}

void ScriptInterpreter::SetViewBox(ViewBox box, bool on)
{
    host_.SetViewBox(box, on);
}

void ScriptInterpreter::UncheckAll()
{
    for (const ViewBox box : {ViewBox::HexView, ViewBox::TimeStamp, ViewBox::LocalEcho, ViewBox::LocEchoTs})
        host_.SetViewBox(box, false);
}

HexInput ScanHexInput(std::string_view upperText)
{
    HexInput input;
    // Nothing named is nothing to send (a click would send whatever the hex edit held).
    if (upperText.empty())
        return input;
    bool error = false;
    bool halfByte = false;
    for (std::size_t i = 1; i <= upperText.size(); ++i) {
        const char character = upperText[i - 1];
        const bool blank = character == ' ';
        // Every third place is the separator between two digits.
        if (!(i % 3 == 0 && blank) && !error) {
            halfByte = !halfByte;
            if ((character >= '0' && character <= '9') || (character >= 'A' && character <= 'F'))
                input.typed += character;
            else
                error = true;
        }
        if (blank && halfByte)
            error = true;
    }
    if (halfByte)
        error = true;
    input.send = !error;
    return input;
}

} // namespace pemro::script
