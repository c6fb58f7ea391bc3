/* The radio test mode. */

#include "oem_rf4ce.h"

static int test_state = -1;

int rf4ce_test_open(void)
{
    return -EBUSY;
}

void rf4ce_test_close(void)
{
    test_state = -1;
}

long rf4ce_test_ioctl(unsigned command, unsigned long argument)
{
    (void)command;
    (void)argument;
    return -1;
}

int rf4ce_test_state(void)
{
    return test_state;
}
