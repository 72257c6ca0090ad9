#include "base/TestHooks.h"
