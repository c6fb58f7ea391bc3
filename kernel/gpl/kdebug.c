/*
 * Writes hex dumps to the kernel log and sets up the directory for later /proc entries.
 * KDEBUG_DumpBuffer prints rows of 16 bytes, each followed by its characters from dump_characters,
 * which also ends the line.
 */
#include "kapi.h"

#define KDEBUG_RULE "------------------------------------------------"   /* 16 times "---" */

static int debuglevels_show(void* user_data, struct kp_seq_file* seq)
{
    (void)user_data;
    (void)seq;
    return 0;
}

static int debuglevels_write(void* user_data, const char* text)
{
    (void)user_data;
    (void)text;
    return 0;
}

int KDEBUG_init(void)
{
    /* Making and dropping an entry leaves /proc/manufacturer in place for
     * every later entry of the board's. */
    struct kapi_proc_entry* entry = kapi_proc_createEntry("debuglevels", debuglevels_show, debuglevels_write, NULL);
    kapi_proc_destroyEntry(entry);
    return 0;
}

int KDEBUG_exit(void)
{
    return 0;
}

int KDEBUG_Register(void)
{
    return 0;
}

int KDEBUG_Deregister(void)
{
    return 0;
}

static void dump_characters(const u8* row, unsigned count)
{
    kp_printk(KP_LOG_CONT, " | ");
    /* Bytes below '0' become dots, which covers control characters but also the space and signs
       such as '-'. */
    for (unsigned i = 0; i < count; ++i)
        kp_printk(KP_LOG_CONT, "%c", row[i] < '0' ? '.' : (char)row[i]);
    kp_printk(KP_LOG_CONT, "\n");
}

void KDEBUG_DumpBuffer(const void* buffer, unsigned length, int enable)
{
    const u8* bytes = buffer;
    if (!enable || !buffer)
        return;
    kp_printk(KP_LOG_INFO, "%s", KDEBUG_RULE);
    const unsigned full = length / 16u;
    for (unsigned row = 0; row < full; ++row) {
        /* Only the first piece of a row carries a log level; the others continue its line. */
        for (unsigned i = 0; i < 16u; ++i)
            kp_printk(i == 0 ? KP_LOG_INFO : KP_LOG_CONT, "%02x ", bytes[row * 16u + i]);
        dump_characters(bytes + row * 16u, 16u);
    }
    const unsigned rest = length % 16u;
    for (unsigned i = 0; i < rest; ++i)
        kp_printk(i == 0 ? KP_LOG_INFO : KP_LOG_CONT, "%02x ", bytes[full * 16u + i]);
    /* Pads the last row so that its characters line up: with 4 bytes left, 12 blanks of three
       columns follow. For a length of 32 nothing is left, and the first blank has to start the row
       itself. */
    for (unsigned i = 0; i < 16u - rest; ++i)
        kp_printk(rest == 0 && i == 0 ? KP_LOG_INFO : KP_LOG_CONT, "   ");
    dump_characters(bytes + full * 16u, rest);
    kp_printk(KP_LOG_INFO, "%s\n", KDEBUG_RULE);
}
