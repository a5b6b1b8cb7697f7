#include "pemro/network/analyzerstate.h"
