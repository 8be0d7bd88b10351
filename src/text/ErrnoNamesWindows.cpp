#include "text/ErrnoNames.h"

// The C runtime has none of them; its sockets report Winsock's own numbers instead.
std::vector<std::pair<int, int>> platformErrnoNumbers()
{
    return {};
}

bool isQuotaErrno(int)
{
    return false;
}
