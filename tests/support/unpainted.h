#pragma once

#include <memory>

#include "ui/unpainted.h"

namespace testsupport {

// Window tests run each case twice, painted as usual and as a run without a display paints nothing.
inline const char* PaintName(bool unpainted)
{
    return unpainted ? "unpainted" : "painted";
}

// The watcher that keeps windows unpainted for the unpainted case; none for the painted one.
inline std::unique_ptr<ui::UnpaintedWindows> WatcherFor(bool unpainted)
{
    return unpainted ? std::make_unique<ui::UnpaintedWindows>() : nullptr;
}

} // namespace testsupport
