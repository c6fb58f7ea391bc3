// The self test is plain C; the box root and the clock belong to the
// foundation, which the simulated devices share. This file is the only
// bridge between the two.

#include "library/osal_box.h"

#include "cdi/cdi_sys.h"
#include "kz/BoxPath.h"
#include "kz/Clock.h"

#include <cstring>
#include <string>

extern "C" u32 OSAL_BOX_Path(const char* path, char* out, u32 size)
{
    if (!out || size == 0)
        return 1;
    out[0] = 0;
    if (!path)
        return 1;
    // Some device nodes are read as files; their files must be in place
    // under this root before the first look.
    if (std::strncmp(path, "/dev/vaz/", 9) == 0)
        cdi_nodes_ready();
    const std::string mapped = Tolvane::boxPath(path);
    if (mapped.size() >= size)
        return 1;
    std::memcpy(out, mapped.c_str(), mapped.size() + 1);
    return 0;
}

extern "C" u64 OSAL_BOX_ClockMs(void)
{
    return Tolvane::Clock::nowMs();
}
