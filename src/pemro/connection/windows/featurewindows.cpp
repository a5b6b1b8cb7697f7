#include "pemro/connection/windows/featurewindows.h"
