/*
 * Supplies the errno pairs that SocketError::numberForErrno adds, and the quota test for
 * InOutError::fromErrno.
 */
#include "text/ErrnoNames.h"

#include <cerrno>

std::vector<std::pair<int, int>> platformErrnoNumbers()
{
    return { { ESOCKTNOSUPPORT, 10044 }, { EPFNOSUPPORT, 10046 }, { ESHUTDOWN, 10058 },
        { ETOOMANYREFS, 10059 }, { EHOSTDOWN, 10064 } };
}

bool isQuotaErrno(int err)
{
    return err == EDQUOT;
}
