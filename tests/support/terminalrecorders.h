#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pemro/terminal/outputwriter.h"
#include "pemro/terminal/terminallog.h"

// The terminal's views and log as the output writer and Send/Execute write them, recorded.
namespace testsupport {

// The moment the terminal tests fix, and its stamps in the views and in the log.
inline const pemro::LocalTime kTerminalNow{2024, 3, 1, 25, 14, 5, 9, 123};
inline const std::string kTerminalNowViewStamp = "14:05:09.123- ";
inline const std::string kTerminalNowLogStamp = "25/03/2024 14:05:09.123 ";

struct RecordingViews : pemro::IOutputViews {
    struct Run {
        pemro::TerminalView view;
        std::string text;
        pemro::CharFormat format;
    };
    std::vector<Run> runs;

    void AppendRichEditText(pemro::TerminalView view, std::string_view text,
                            pemro::CharFormat format) override
    {
        // The views are handed text without NULs; the log alone keeps them.
        EXPECT_EQ(text.find('\0'), std::string_view::npos);
        runs.push_back({view, std::string(text), format});
    }

    // The texts written into one view, each checked to carry the format given.
    std::vector<std::string> Texts(pemro::TerminalView view, pemro::CharFormat format) const
    {
        std::vector<std::string> texts;
        for (const Run& run : runs) {
            if (run.view != view)
                continue;
            EXPECT_EQ(run.format, format);
            texts.push_back(run.text);
        }
        return texts;
    }
};

// Log lines, each checked to carry the stamp of kTerminalNow. With logging off no line may even be built.
struct RecordingLog : pemro::ILogLines {
    std::vector<std::string> lines;
    bool logging = true;
    void WriteLogLine(std::string_view line, const pemro::LocalTime& time) override
    {
        EXPECT_TRUE(logging) << "a line was built while logging is off: " << line;
        EXPECT_EQ(pemro::LogTimeStamp(time), kTerminalNowLogStamp);
        lines.emplace_back(line);
    }
    bool Logging() const override { return logging; }
};

} // namespace testsupport
