#include "pemro/connection/atlock.h"

namespace pemro {

std::recursive_mutex g_AtLock;

} // namespace pemro
