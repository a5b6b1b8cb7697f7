/*
 * Holds one process-wide setting, Yub until changed; the atomic lets threads read it without a
 * lock.
 */
#include "hoz/support/variant.h"

#include <atomic>

namespace hoz {

namespace {
std::atomic<LibraryVariant> g_variant{LibraryVariant::Yub};
}

void SetLibraryVariant(LibraryVariant variant)
{
    g_variant = variant;
}

LibraryVariant GetLibraryVariant()
{
    return g_variant;
}

} // namespace hoz
