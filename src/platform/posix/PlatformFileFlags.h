// open()'s flags as POSIX has them.
#pragma once

#include <fcntl.h>
