// Whatever a module sends, in whatever pieces and with whatever display options: the hex view holds every
// byte in order, the main view never a NUL, every log line ends with CR LF, and the log file holds exactly
// the stamped lines the writer handed over.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pemro/connection/links.h"
#include "pemro/terminal/outputwriter.h"
#include "pemro/terminal/terminallog.h"
#include "scratch.h"
#include "support/tempdir.h"

namespace {

using fuzzsupport::Check;

using fuzzsupport::Input;

struct Views : pemro::IOutputViews {
    std::string main;
    std::string hex;
    void AppendRichEditText(pemro::TerminalView view, std::string_view text, pemro::CharFormat) override
    {
        Check(text.find('\0') == std::string_view::npos);
        (view == pemro::TerminalView::Main ? main : hex).append(text);
    }
};

struct Tee : pemro::ILogLines {
    pemro::TerminalLog& file;
    std::string expected;
    explicit Tee(pemro::TerminalLog& log) : file(log) {}
    void WriteLogLine(std::string_view line, const pemro::LocalTime& time) override
    {
        Check(line.size() >= 8 && line.ends_with("\r\n"));
        Check(line.starts_with("<<<:  ") || line.starts_with("###:  "));
        expected += pemro::LogTimeStamp(time);
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
                continue;
            if (line[i] == '\n')
                expected += '\r';
            expected += line[i];
        }
        file.WriteLogLine(line, time);
    }
};

struct Notice : pemro::INotice {
    void Show(const std::string&, pemro::NoticeIcon) override { std::abort(); }
};

// The bytes a hex view shows, checking its layout: lines of "xx " after a stamp, 14 blanks or nothing.
std::string Decode(const std::string& hex)
{
    std::string bytes;
    std::size_t at = 0;
    while (at < hex.size()) {
        const std::size_t end = hex.find("\r\n", at);
        Check(end != std::string::npos);
        std::string_view line(hex.data() + at, end - at);
        if (line.size() >= 14 && (line[0] == ' ' || line[2] == ':'))
            line.remove_prefix(14);
        Check(!line.empty() && line.size() % 3 == 0);
        for (std::size_t i = 0; i < line.size(); i += 3) {
            const auto digit = [](char c) {
                Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
                return c <= '9' ? c - '0' : c - 'a' + 10;
            };
            Check(line[i + 2] == ' ');
            bytes += static_cast<char>(digit(line[i]) * 16 + digit(line[i + 1]));
        }
        at = end + 2;
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path path = fuzzsupport::Scratch() / "terminal.log";
    std::filesystem::remove(path);
    Notice notice;
    pemro::TerminalLog log(notice, {"terminal.log", path});
    log.SetLogging(true);
    Tee tee(log);
    Views views;
    pemro::OutputWriter writer(views, tee);
    const pemro::LocalTime now{2024, 12, 2, 31, 23, 59, 59, 999};

    Input in{data, size};
    std::string hexed; // every byte handed over while the hex view was on
    while (!in.Done()) {
        const std::uint8_t control = in.Byte();
        pemro::OutputOptions options;
        options.timeStamp = control & 1;
        options.locEchoTimeStamp = control & 2;
        options.hexView = control & 4;
        writer.SetCommentFlag(control & 8);
        writer.SetCommandOutputFlag(control & 16);
        const std::string command = (control & 32) ? "AT" : "";
        options.commandText = command;
        std::size_t length = in.Byte();
        if (control & 64)
            length = length * 97 + in.Byte();
        const std::string text = in.Bytes(length);

        const std::size_t mainBefore = views.main.size();
        writer.AppendOutput(text, options, now);
        if (options.hexView)
            hexed += text;
        if (!options.timeStamp && !options.locEchoTimeStamp && !writer.CommentFlag() &&
            !writer.CommandOutputFlag()) {
            // Without stamps the main view gets the text with CR runs collapsed, NULs dropped, a line end
            // after every full chunk and a final CR held back.
            std::string expected;
            std::size_t pos = 0;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r' && i > 0 && text[i - 1] == '\r')
                    continue;
                if (text[i] != '\0')
                    expected += text[i];
                if (++pos % pemro::OutputWriter::kMainChunk == 0)
                    expected += "\r\n";
            }
            if (!expected.empty() && expected.back() == '\r' && pos % pemro::OutputWriter::kMainChunk != 0)
                expected.pop_back();
            Check(views.main.compare(mainBefore, std::string::npos, expected) == 0);
        }
    }
    Check(Decode(views.hex) == hexed);
    Check(testsupport::ReadFile(path) == tee.expected);
    return 0;
}
