// open() makes Windows' descriptors not inherited itself; its C runtime has no O_NOFOLLOW.
#pragma once

#include <fcntl.h>

#define O_CLOEXEC 0
#define O_NOFOLLOW 0
