/*
 * Keeps script parameters and iteration variables in two tables of named slots and turns a loop's
 * count field into a number. An empty name marks a free slot, and both set commands use the same
 * search to overwrite a known name or take a free slot. Iteration variables also share the last
 * number read, which the set command falls back on and the clear command resets. The loop command
 * looks its count up among these variables before reading it as a number.
 */
#include "pemro/script/interpreter.h"

#include <algorithm>

#include "pemro/commandtree/rowforms.h"

// Parameters and iteration variables.
namespace pemro::script {
namespace {

constexpr std::size_t kSetParameterArgument = 18; // "VH##SET_PARAMETER" and a blank
constexpr std::size_t kSetIterationArgument = 27; // "VH##SET_ITERATION_VARIABLE" and a blank
constexpr std::size_t kDoIterArgument = 12;       // "VH##DO_ITER" and a blank

using treetext::Trim;

// The first slot that is free or already holds the name; kSlots when every slot holds another name.
template <typename Slots> std::size_t SlotFor(const Slots& slots, const std::string& name)
{
    // Stopping at the first free slot is right only while no used slot lies behind a free one;
    // freeing a single slot in the middle could let a name be stored twice.
    const auto it =
        std::ranges::find_if(slots, [&](const auto& slot) { return slot.name.empty() || slot.name == name; });
    return static_cast<std::size_t>(it - slots.begin());
}

} // namespace

void ScriptInterpreter::SetParameter()
{
    Echo();
    const std::string argument = ArgumentAfter(kSetParameterArgument);
    // Without a blank the position becomes the length, so the substr for the value gives empty
    // text instead of throwing. HOST "my server" splits at 4 into HOST and my server.
    const std::size_t blank = std::min(argument.find(' '), argument.size());
    const std::string name(Trim(std::string_view(argument).substr(0, blank)));
    // The value is the rest of the line, so that a quoted value of several words stays whole.
    const std::string value = StripOneQuotePair(std::string(Trim(std::string_view(argument).substr(blank))));
    const std::size_t slot = SlotFor(variables_.ScriptParameters, name);
    // Only a new name can fail here; a name already stored can still be changed when the table is
    // full.
    if (slot == variables_.ScriptParameters.size()) {
        host_.AppendOutput(std::string(kTooManyVariablesText));
        return;
    }
    variables_.ScriptParameters[slot] = {name, value};
}

void ScriptInterpreter::ListParameters()
{
    Echo();
    // Free slots are listed too, so the number shown is the slot's position.
    for (std::size_t i = 0; i < variables_.ScriptParameters.size(); ++i) {
        const ScriptParameter& slot = variables_.ScriptParameters[i];
        host_.AppendOutput("#" + std::to_string(i) + ": " + slot.name + " = " + slot.value + "\r\n");
    }
}

void ScriptInterpreter::ClearParameters()
{
    Echo();
    variables_.ScriptParameters.fill({});
}

void ScriptInterpreter::SetIterationVariable()
{
    Echo();
    const std::vector<std::string> words = SplitWords(ArgumentAfter(kSetIterationArgument));
    const std::string name = words.empty() ? std::string() : words[0];
    // Without a number the variable takes the one read last.
    if (words.size() >= 2)
        variables_.LastIterationValue = AtoiText(words[1]);
    // The number was stored before this search, so it is remembered even when the table turns out
    // to be full. After "N 5", a plain "M" also gets 5.
    const std::size_t slot = SlotFor(variables_.IterationVariables, name);
    if (slot == variables_.IterationVariables.size()) {
        host_.AppendOutput(std::string(kTooManyVariablesText));
        return;
    }
    variables_.IterationVariables[slot] = {name, variables_.LastIterationValue};
}

void ScriptInterpreter::ListIterationVariables()
{
    Echo();
    for (std::size_t i = 0; i < variables_.IterationVariables.size(); ++i) {
        const IterationVariable& slot = variables_.IterationVariables[i];
        host_.AppendOutput("#" + std::to_string(i) + ": " + slot.name + " = " + std::to_string(slot.value) +
                           "\r\n");
    }
}

void ScriptInterpreter::ClearIterationVariables()
{
    Echo();
    variables_.IterationVariables.fill({});
    // Without this reset, a name set without a number after clearing would take a value from
    // before it.
    variables_.LastIterationValue = 0;
}

void ScriptInterpreter::DoIter(SendRun& run)
{
    const std::string argument = ArgumentAfter(kDoIterArgument);
    // With no comma, find returns npos and substr takes the whole argument.
    const std::string countField(Trim(std::string_view(argument).substr(0, argument.find(','))));
    std::int32_t count = 0;
    const auto named =
        std::ranges::find_if(variables_.IterationVariables, [&](const IterationVariable& slot) {
            // The check for an empty name keeps an empty count field from matching a free slot. A
            // variable wins over a number: one named 3 that holds 7 makes the count 7.
            return !slot.name.empty() && slot.name == countField;
        });
    if (named != variables_.IterationVariables.end())
        count = named->value;
    else
        count = AtoiText(countField);
    LoopStart(count, run);
}

} // namespace pemro::script
