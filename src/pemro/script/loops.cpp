#include "pemro/script/interpreter.h"

#include <algorithm>
#include <climits>
#include <optional>

// Sequences and loops.
namespace pemro::script {
namespace {

constexpr std::string_view kBlanks = " \t";
// Every loop command word has eleven characters; its argument starts after one more.
constexpr std::size_t kArgumentStart = 12;
constexpr std::size_t kStopLoopLength = 13;

std::string_view TrimBlanks(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// One call of the standard tokenizer: leading delimiters skipped, the text up to the next one.
std::optional<std::string_view> NextToken(std::string_view text, std::size_t& at, char delimiter)
{
    while (at < text.size() && text[at] == delimiter)
        ++at;
    if (at >= text.size())
        return std::nullopt;
    const std::size_t end = std::min(text.find(delimiter, at), text.size());
    const std::string_view token = text.substr(at, end - at);
    at = end < text.size() ? end + 1 : end;
    return token;
}

// The index field: the second comma field after the command word, when there is one.
std::optional<std::int32_t> IndexField(std::string_view text)
{
    std::size_t at = 0;
    if (!NextToken(text, at, ' ') || !NextToken(text, at, ','))
        return std::nullopt;
    const std::optional<std::string_view> index = NextToken(text, at, ',');
    if (!index)
        return std::nullopt;
    return AtoiText(TrimBlanks(*index));
}

// The comma field `n` (0-based) of the text, empty when there are fewer.
std::string_view CommaField(std::string_view text, int n)
{
    std::size_t at = 0;
    for (int k = 0; k < n; ++k) {
        const std::size_t comma = text.find(',', at);
        if (comma == std::string_view::npos)
            return {};
        at = comma + 1;
    }
    const std::size_t end = std::min(text.find(',', at), text.size());
    return text.substr(at, end - at);
}

std::int32_t Incremented(std::int32_t value)
{
    return value == INT_MAX ? value : value + 1;
}

} // namespace

void ScriptInterpreter::RunSequenceStep(const std::string& commandText, bool loopEnded, SendRun& run)
{
    // The text may be the command text itself, which a continuation replaces.
    const std::string text = commandText;
    sequencer_.Values().scriptStartedSequence = true;
    const std::optional<std::int32_t> index = IndexField(text);

    // The position and the root are read after the timer is stopped. Steps run on this thread, so no step
    // can be under way and no pause is needed before they are read.
    sequencer_.StopSequencing();
    sequencer_.SetSequencing(false);
    sequencer_.SetLooping(false);

    const std::string_view rest =
        text.size() > kArgumentStart ? std::string_view(text).substr(kArgumentStart) : std::string_view();
    std::string target = StripQuotes(TrimBlanks(CommaField(rest, 0)));
    bool continuation = false;
    if (loopEnded) {
        std::string second = StripQuotes(TrimBlanks(CommaField(rest, 1)));
        if (second.empty()) {
            target = "VH##NEXT";
            continuation = true;
        } else {
            continuation = second.ends_with("VH##NEXT");
            target = std::move(second);
        }
    }

    CommandTree& tree = tree_.Tree();
    TreeItem found = kNoItem;
    for (const TreeItem root : tree.Children(kNoItem)) {
        if (tree.Text(root) != target)
            continue;
        // The first root of that name, and only when it can be selected: a disabled one is not found.
        if (tree_.SelectForScript(root))
            found = root;
        break;
    }

    if (loopEnded && continuation) {
        // Go on after the loop-step item in the sequence that held it.
        Continue(RunSeqText(0), run.origin);
        return;
    }
    if (found == kNoItem) {
        if (loopEnded) {
            // The loop is over and nothing follows it: wrap up and end the whole run.
            host_.PostScriptCommand(ScriptCommand::DeactiveStopwatch);
            host_.SetCommandEditText("");
            command_.clear();
            host_.FocusCommandEdit();
            host_.EnableStopLoop(false);
            endRun_ = true;
        }
        return;
    }
    if (suppressRunSequenceLine_) {
        suppressRunSequenceLine_ = false;
    } else {
        host_.AppendOutput(std::string(kScriptMarker) + "Run Sequence  \"" + tree.Text(found) + "\"\r\n");
    }
    const bool fromIndex = index.has_value() && *index >= 0;
    sequencer_.StartSequence(1, fromIndex, fromIndex ? *index : 0, run.origin);
}

void ScriptInterpreter::LoopStart(std::int32_t count, SendRun& run)
{
    // A count below zero runs the root once, whatever its value; -1 must not read as "endless".
    variables_.LoopRemaining = count == 0 ? -1 : (count < 0 ? 1 : count);
    variables_.CurrentIteration = 1;
    host_.AppendOutput(std::string(kScriptMarker) + "start iteration: 1/" +
                       (count == 0 ? std::string("---") : std::to_string(count)) + "\r\n");
    host_.EnableStopLoop(true);
    const std::string root(TrimBlanks(CommaField(ArgumentAfter(kArgumentStart), 1)));
    command_ = command_.substr(0, kArgumentStart) + root;
    host_.PostScriptCommand(ScriptCommand::ActiveStopwatch);
    RunSequenceStep(command_, false, run);
}

void ScriptInterpreter::LoopStep(SendRun& run)
{
    std::int32_t& remaining = variables_.LoopRemaining;
    std::int32_t& current = variables_.CurrentIteration;
    if (remaining >= 2) {
        --remaining;
        current = Incremented(current);
        const std::int64_t count = std::int64_t{remaining} + current - 1;
        host_.AppendOutput(std::string(kScriptMarker) + "iteration: " + std::to_string(current) + "/" +
                           std::to_string(count) + "\r\n");
        RunSequenceStep(command_, false, run);
    } else if (remaining == -1) {
        current = Incremented(current);
        host_.AppendOutput(std::string(kScriptMarker) + "iteration: " + std::to_string(current) + "/---\r\n");
        RunSequenceStep(command_, false, run);
    } else {
        RunSequenceStep(command_, true, run);
    }
}

void ScriptInterpreter::Next(std::size_t keywordLength, SendOrigin origin)
{
    // Stopping first keeps the position from moving on; no pause is needed (see RunSequenceStep).
    sequencer_.StopSequencing();
    std::int32_t skip = 0;
    if (command_.size() > keywordLength && command_[keywordLength] == '+')
        skip = AtoiText(std::string_view(command_).substr(keywordLength + 1));
    // Posted, never run here: a chain of continuations must not grow the stack.
    Continue(RunSeqText(skip), origin);
    suppressRunSequenceLine_ = true;
}

void ScriptInterpreter::StopLoop(SendOrigin origin)
{
    if (command_.size() <= kStopLoopLength || command_[kStopLoopLength] != '+') {
        host_.StopLoopButton();
        // The next loop step ends the loop, whatever the button's handler keeps.
        variables_.LoopRemaining = 1;
        return;
    }
    const std::int32_t skip = AtoiText(std::string_view(command_).substr(kStopLoopLength + 1));
    sequencer_.StopSequencing();
    sequencer_.StopLooping();
    sequencer_.SetSequencing(false);
    sequencer_.SetLooping(false);
    host_.EnableStopLoop(false);
    variables_.LoopRemaining = 1;
    host_.PostScriptCommand(ScriptCommand::DeactiveStopwatch);
    Continue(RunSeqText(skip), origin);
}

void ScriptInterpreter::CheckWokRunSeq(bool on)
{
    // The tree's command toggles the option, so it is posted only when the option is the other way.
    if (tree_.WokSequencing() != on)
        host_.PostTreeCommand(tree_ids::ID_TREE_CHECK_WOK_RUN_SEQ, origin_);
}

std::string ScriptInterpreter::RunSeqText(std::int32_t extra) const
{
    const SequenceValues& values = sequencer_.Values();
    const std::int64_t position =
        std::clamp<std::int64_t>(std::int64_t{values.itemIndex} + extra, INT_MIN, INT_MAX);
    return "VH##RUN_SEQ \"" + values.rootLabel + "\"," + std::to_string(position);
}

} // namespace pemro::script
