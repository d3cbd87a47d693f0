// Closing an owned descriptor.
#include "sys/fd.h"

#include <unistd.h>

namespace sys {

void UniqueFd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace sys
