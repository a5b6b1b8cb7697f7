/*
 * Keeps one process-wide table of numbered texts behind a mutex, so any thread can store or look
 * up a text.
 */
#include "ui/strings.h"

#include <map>
#include <mutex>

namespace ui {

namespace {

std::mutex& TableMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<unsigned, std::string>& Table()
{
    // Built on first use, so it exists however early a text is stored.
    static std::map<unsigned, std::string> table;
    return table;
}

} // namespace

void SetResourceString(unsigned id, const std::string& text)
{
    std::lock_guard lock(TableMutex());
    Table()[id] = text;
}

std::string LoadResourceString(unsigned id)
{
    std::lock_guard lock(TableMutex());
    auto it = Table().find(id);
    return it == Table().end() ? std::string() : it->second;
}

} // namespace ui
