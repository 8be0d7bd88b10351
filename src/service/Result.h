// The programs' steps give back a Result<T, E = Failure>; the type itself sits below every layer.
#pragma once

#include "text/Result.h"
