/* The factory serial command channel: a user-space relay writes the bytes a
 * test station sends to "oem_serial" and sends back what it reads. An entry
 * sequence opens command mode; framed commands carry parameters with a
 * 100 ms inter-byte time-out; one-byte codes (and data) answer. */

#include "oem_board.h"

#include "bos.h"
#include "chip_kernel.h"

/* Turns bytes written to a character device into commands and queues the answers for reading.
   serial_write passes each byte to feed, a state machine that waits for the entry sequence, then a
   start byte, a command and its parameters. Subcommands run inside the write call and finish
   through complete, which returns the machine to idle. Answers gather in one queue that
   serial_read empties and serial_poll watches. A timer ends exchanges that fall silent, so the
   state and the queue are shared with timer context. */
#define SERIAL_NAME "oem_serial"
#define SERIAL_BUFFER 512
#define SERIAL_WRITE_MAX 255
#define SERIAL_TIMEOUT_MS 100
#define SERIAL_RESTART 512   /* the kernel's "restart the call" */

#define STATE_ENTRY 0
#define STATE_IDLE 1
#define STATE_COMMAND 2
#define STATE_PARAMETERS 3

#define BYTE_START 0xFA
#define BYTE_LEAVE 0xAA
#define CMD_COLLECT 0x90
#define CMD_RUN 0xE0
#define CMD_LOG 0xE1

/* Data bytes go out through the same queue without escaping and may equal one of these codes, so
   the receiver has to tell them apart by position. */
#define RESP_ACK 0xF0
#define RESP_UNKNOWN 0xF1
#define RESP_STARTED 0xF2
#define RESP_TIMEOUT 0xF3
#define RESP_SUCCESS 0xF4
#define RESP_FAILURE 0xF5
#define RESP_INVALID_STATE 0xF7
#define RESP_NOT_COMMAND 0xFB

#define SUB_READ_LOCK_STATE 0x05
#define SUB_MOCA_PING_TEST 0x06
#define SUB_BOARD_REVISION 0x2A
#define SUB_STB_INFO 0x2C
#define SUB_SW_INFO 0x2D
#define SUB_CTRL_LED 0x31
#define SUB_LOCK_BOOT_BLOCK 0xD0

static const u8 entry_sequence[4] = {0xC3, 0x3C, 0x5A, 0xA5};

/* The mutex serialises the file operations and is held across slow work. The spin lock is taken
   inside it, never the other way round, and only for short steps. */
static struct {
    int major;
    struct bos_mutex_rec* mutex;
    struct kp_waitq readers;
    struct kp_timer timer;
    /* Touched by the timer too: under the spin lock. */
    struct kp_spinlock lock;
    int opened;
    int state;
    /* Number of entry sequence bytes matched so far. */
    unsigned entry_position;
    u8 command;
    u8 parameters[SERIAL_BUFFER];
    u32 parameter_count;
    /* Parameter bytes still needed after the subcommand byte; 0 until a subcommand asks for some. */
    u32 expected;
    u8 queue[SERIAL_BUFFER];
    u32 queue_length;
    int reader_waiting;
} ch;

/* ---- response queue ---- */

/* With the spin lock held. */
static void queue_locked(u8 byte)
{
    /* When 512 bytes are waiting, further ones are dropped and the older answers stay. */
    if (ch.queue_length < SERIAL_BUFFER)
        ch.queue[ch.queue_length++] = byte;
    if (ch.reader_waiting) {
        ch.reader_waiting = 0;
    }
    kp_wake_up(&ch.readers);
}

static void queue_byte(u8 byte)
{
    unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
    queue_locked(byte);
    kp_spin_unlock_irqrestore(&ch.lock, flags);
}

/* Holds the lock over the whole run, so a code from the timer cannot land in the middle of the
   data. */
static void queue_bytes(const u8* bytes, u32 length)
{
    unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
    for (u32 i = 0; i < length; ++i)
        queue_locked(bytes[i]);
    kp_spin_unlock_irqrestore(&ch.lock, flags);
}

/* ---- parameter timer ---- */

static void clear_command_locked(void)
{
    ch.command = 0;
    ch.parameter_count = 0;
    ch.expected = 0;
    ch.state = STATE_IDLE;
}

/* Ends an exchange after 100 ms of silence. The state is read before it is cleared, because it
   decides the answer: no command byte after the start byte gives RESP_NOT_COMMAND, a pause among
   the parameters gives RESP_TIMEOUT. */
static void timer_expired(unsigned long data)
{
    (void)data;
    unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
    const int waiting_for_command = ch.state == STATE_COMMAND;
    clear_command_locked();
    queue_locked(waiting_for_command ? RESP_NOT_COMMAND : RESP_TIMEOUT);
    kp_spin_unlock_irqrestore(&ch.lock, flags);
}

/* Waits for a handler that is already running. That handler takes the spin lock, so calling this
   with the lock held would deadlock. */
static void stop_timer(void)
{
    kp_del_timer_sync(&ch.timer);
}

/* The common end of an exchange: the timer is stopped first, then the reset to idle and the final
   code happen under one hold of the lock. The caller must not hold the spin lock. */
static void complete(u8 code)
{
    stop_timer();
    unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
    clear_command_locked();
    queue_locked(code);
    kp_spin_unlock_irqrestore(&ch.lock, flags);
}

/* ---- subcommands: with the channel mutex held, not the spin lock ---- */

static void started(void)
{
    queue_byte(RESP_STARTED);
    stop_timer();
}

static void read_lock_state(void)
{
    kp_printk(KP_LOG_INFO, "exec READ_LOCK_STATE\n");
    started();
    const int state = oem_nvram_read_lock_state();
    if (state == OEM_LOCK_UNKNOWN) {
        /* A placeholder keeps the answer the same length in both cases: started, one value byte,
           final code. */
        queue_byte(0x00);
        complete(RESP_FAILURE);
        return;
    }
    queue_byte((u8)state);
    complete(RESP_SUCCESS);
}

/* The length must not exceed the 16-byte buffer. It is zeroed first, so bytes that the read does
   not fill go out as zeros. */
static void queue_flash(u32 offset, u32 length)
{
    u8 bytes[16];
    kp_memset(bytes, 0, sizeof bytes);
    oem_nvram_read_flash(offset, length, bytes);
    queue_bytes(bytes, length);
}

/* Sends 14 + 6 + 6 = 26 data bytes between the started and success codes. The fields have no
   separators, so their order and lengths are part of the protocol. */
static void stb_info(void)
{
    kp_printk(KP_LOG_INFO, "exec STB_INFO\n");
    started();
    queue_flash(0xDF914, 14);
    queue_flash(0xDF880, 6);
    queue_flash(OEM_ESN_OFFSET, 6);
    complete(RESP_SUCCESS);
}

/* Reads 10 bytes whatever is asked and queues the first take of them, so take must not exceed 10. */
static void queue_partition(const char* name, u32 offset, u32 take)
{
    u8 bytes[10];
    kp_memset(bytes, 0, sizeof bytes);
    oem_nvram_read_partition(offset, sizeof bytes, bytes, name);
    queue_bytes(bytes, take);
}

/* Sends 36 data bytes in a fixed order: 3 and 1 from flash, 10 from each image, 2 from flash, then
   5 from each image. */
static void sw_info(void)
{
    u8 word[4];
    kp_printk(KP_LOG_INFO, "exec SW_INFO\n");
    started();
    kp_memset(word, 0, sizeof word);
    oem_nvram_read_flash(0xDF910, 4, word);
    /* The bytes are not sent in stored order and the first is left out: 11 22 33 44 goes out as 44
       22 33. */
    queue_byte(word[3]);
    queue_byte(word[1]);
    queue_byte(word[2]);
    kp_memset(word, 0, sizeof word);
    oem_nvram_read_flash(0xDF930, 4, word);
    queue_byte(word[3]);
    queue_partition("image0", 156, 10);
    queue_partition("image1", 156, 10);
    kp_memset(word, 0, sizeof word);
    oem_nvram_read_flash(0xDF908, 4, word);
    queue_byte(word[2]);
    queue_byte(word[3]);
    queue_partition("image0", 223, 5);
    queue_partition("image1", 223, 5);
    complete(RESP_SUCCESS);
}

static void board_revision(void)
{
    u8 revision = 0;
    queue_byte(RESP_STARTED);
    oem_nvram_read_flash(OEM_REVISION_OFFSET, 1, &revision);
    queue_byte(revision);
    queue_byte((u8)oem_gpio_get_boardrev());
    complete(RESP_SUCCESS);
}

static void lock_boot_block(void)
{
    kp_printk(KP_LOG_INFO, "exec LOCK_BOOT_BLOCK\n");
    started();
    complete(oem_nvram_lock_boot_block() == 0 ? RESP_SUCCESS : RESP_FAILURE);
}

static void moca_ping(const u8* address)
{
    kp_printk(KP_LOG_INFO, "exec MOCA_PING_TEST\n");
    started();
    /* The first byte received is the most significant: 1, 2, 3, 4 becomes 0x01020304. */
    const u32 target = ((u32)address[0] << 24) | ((u32)address[1] << 16) | ((u32)address[2] << 8) | address[3];
    const int r = oem_moca_ping(target);
    if (r < 0)
        kp_printk(KP_LOG_ERR, "Moca_ping returned an error 0x%x\n", (unsigned)r);
    /* A positive result also counts as failure, though only negative ones are logged. */
    complete(r == 0 ? RESP_SUCCESS : RESP_FAILURE);
}

static void ctrl_led(const u8* parameters)
{
    kp_printk(KP_LOG_INFO, "exec CTRL_LED\n");
    started();
    u32 indicator;
    /* The first parameter picks the indicator and the other two are passed on unchanged. Selector
       1 is not assigned and fails like any unknown value. */
    switch (parameters[0]) {
    case 0:
        indicator = OEM_LED_POWER;
        break;
    case 2:
        indicator = OEM_LED_MOCAW;
        break;
    case 3:
        indicator = OEM_LED_MOCAO;
        break;
    default:
        complete(RESP_FAILURE);
        return;
    }
    oem_fpindicator_switch(indicator, parameters[1], parameters[2]);
    complete(RESP_SUCCESS);
}

/* After every parameter byte of command 0xE0. */
static void run_subcommand(u8 subcommand, const u8* parameters, u32 count, u32 expected)
{
    /* The first byte is the subcommand itself. Those without parameters run at once; the others
       only record how many bytes must follow. */
    if (count == 1) {
        switch (subcommand) {
        case SUB_READ_LOCK_STATE:
            read_lock_state();
            return;
        case SUB_STB_INFO:
            stb_info();
            return;
        case SUB_SW_INFO:
            sw_info();
            return;
        case SUB_BOARD_REVISION:
            board_revision();
            return;
        case SUB_LOCK_BOOT_BLOCK:
            lock_boot_block();
            return;
        case SUB_MOCA_PING_TEST: {
            unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
            /* The ping then runs when the count reaches 1 + 4 = 5. The timer is still running, so
               each address byte must arrive within the time-out. */
            ch.expected = 4;
            kp_spin_unlock_irqrestore(&ch.lock, flags);
            return;
        }
        case SUB_CTRL_LED: {
            unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
            ch.expected = 3;
            kp_spin_unlock_irqrestore(&ch.lock, flags);
            return;
        }
        default:
            return;   /* the parameter timer ends the exchange */
        }
    }
    /* Skips the calls made while parameters are still coming in, and those for subcommands that
       asked for none. */
    if (expected == 0 || count != 1 + expected)
        return;
    if (subcommand == SUB_MOCA_PING_TEST)
        moca_ping(parameters + 1);
    else if (subcommand == SUB_CTRL_LED)
        ctrl_led(parameters + 1);
}

/* One byte through the receive state machine; with the channel mutex held. */
static void feed(u8 byte)
{
    u8 parameters[8];
    u8 command = 0;
    u32 count = 0, expected = 0;
    int run = 0;

    unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
    switch (ch.state) {
    case STATE_ENTRY:
        /* Bytes are matched one by one, so the sequence may be spread over several writes. A
           mismatch starts again from the first byte and gets no answer. */
        if (byte == entry_sequence[ch.entry_position]) {
            if (++ch.entry_position == sizeof entry_sequence) {
                ch.entry_position = 0;
                queue_locked(RESP_ACK);
                /* complete takes the spin lock itself, so it has to be released first. Its reset
                   to idle is what opens command mode, and the station sees RESP_ACK followed by
                   RESP_SUCCESS. */
                kp_spin_unlock_irqrestore(&ch.lock, flags);
                complete(RESP_SUCCESS);
                return;
            }
        } else {
            ch.entry_position = 0;
        }
        break;
    case STATE_IDLE:
        if (byte == BYTE_START) {
            ch.state = STATE_COMMAND;
            kp_mod_timer(&ch.timer, SERIAL_TIMEOUT_MS);
        } else if (byte == BYTE_LEAVE) {
            /* Leaving command mode gets no answer; the entry sequence is needed again before
               further commands. */
            ch.state = STATE_ENTRY;
            ch.entry_position = 0;
        } else {
            kp_spin_unlock_irqrestore(&ch.lock, flags);
            complete(RESP_NOT_COMMAND);
            return;
        }
        break;
    case STATE_COMMAND:
        if (byte == CMD_COLLECT || byte == CMD_RUN || byte == CMD_LOG) {
            ch.command = byte;
            ch.parameter_count = 0;
            ch.expected = 0;
            queue_locked(RESP_ACK);
            ch.state = STATE_PARAMETERS;
            kp_mod_timer(&ch.timer, SERIAL_TIMEOUT_MS);
        } else {
            kp_spin_unlock_irqrestore(&ch.lock, flags);
            complete(RESP_UNKNOWN);
            return;
        }
        break;
    case STATE_PARAMETERS:
        /* Each byte restarts the 100 ms, so the limit applies to the gap between bytes and not to
           the whole command. */
        kp_mod_timer(&ch.timer, SERIAL_TIMEOUT_MS);
        /* Bytes beyond the 512th are discarded and the count stays at 512. */
        if (ch.parameter_count < SERIAL_BUFFER)
            ch.parameters[ch.parameter_count++] = byte;
        /* Copies are taken under the lock because the timer may clear the command once it is
           released. */
        command = ch.command;
        count = ch.parameter_count;
        expected = ch.expected;
        /* The subcommands look at most at the first five bytes. */
        kp_memcpy(parameters, ch.parameters, count < sizeof parameters ? count : sizeof parameters);
        /* Only CMD_RUN can finish by itself. The other two commands take parameters until the line
           falls silent, and the timer then ends them with RESP_TIMEOUT. */
        run = command == CMD_RUN;
        if (command == CMD_LOG)
            kp_printk(KP_LOG_INFO, "oem_serial: parameter %u: 0x%02x\n", count, byte);
        break;
    default:
        queue_locked(RESP_INVALID_STATE);
        break;
    }
    kp_spin_unlock_irqrestore(&ch.lock, flags);
    if (run)
        run_subcommand(parameters[0], parameters, count, expected);
}

/* ---- file operations ---- */

static bool queue_filled(void* arg)
{
    (void)arg;
    /* Read without the lock, as a hint for the waiter; serial_read takes the length again under
       the lock. */
    return ch.queue_length > 0;
}

static int serial_open(struct kp_inode* inode, struct kp_file* file)
{
    (void)inode;
    (void)file;
    if (bos_mutex_acquire(ch.mutex) != 0) {
        kp_printk(KP_LOG_ERR, "Failed, unable to lock scmds mutex\n");
        return -SERIAL_RESTART;
    }
    int r = 0;
    unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
    /* One opener at a time. A new one starts outside command mode with an empty queue, so nothing
       of the previous session reaches it. */
    if (ch.opened) {
        r = -EBUSY;
    } else {
        ch.state = STATE_ENTRY;
        ch.entry_position = 0;
        ch.queue_length = 0;
        ch.command = 0;
        ch.parameter_count = 0;
        ch.expected = 0;
        ch.reader_waiting = 0;
        ch.opened = 1;
    }
    kp_spin_unlock_irqrestore(&ch.lock, flags);
    bos_mutex_release(ch.mutex);
    if (r != 0)
        kp_printk(KP_LOG_ERR, "Driver %d already in use\n", ch.major);
    return r;
}

static int serial_release(struct kp_inode* inode, struct kp_file* file)
{
    (void)inode;
    (void)file;
    if (bos_mutex_acquire(ch.mutex) != 0)
        return -SERIAL_RESTART;
    unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
    ch.opened = 0;
    kp_spin_unlock_irqrestore(&ch.lock, flags);
    /* Done with the mutex still held, so no write can start the timer again and no late time-out
       code can reach the next opener. */
    stop_timer();
    bos_mutex_release(ch.mutex);
    return 0;
}

static kp_ssize_t serial_write(struct kp_file* file, const char __user* buf, size_t count, kp_loff_t* pos)
{
    u8 bytes[SERIAL_WRITE_MAX];
    (void)file;
    (void)pos;
    /* Longer writes are cut to 255 bytes and the shortened count is returned, so the caller must
       write the rest again. */
    if (count > SERIAL_WRITE_MAX)
        count = SERIAL_WRITE_MAX;
    if (bos_mutex_acquire(ch.mutex) != 0) {
        kp_printk(KP_LOG_ERR, "Failed, unable to lock oem serial mutex\n");
        return -SERIAL_RESTART;
    }
    kp_ssize_t r = (kp_ssize_t)count;
    if (!ch.opened) {
        kp_printk(KP_LOG_ERR, "Failed, invalid state for operation\n");
        r = -1;
    } else if (kp_copy_from_user(bytes, buf, count)) {
        kp_printk(KP_LOG_ERR, "Failed, unable to copy data from user\n");
        r = -EFAULT;
    } else {
        for (size_t i = 0; i < count; ++i)
            feed(bytes[i]);
    }
    bos_mutex_release(ch.mutex);
    return r;
}

static kp_ssize_t serial_read(struct kp_file* file, char __user* buf, size_t count, kp_loff_t* pos)
{
    u8 bytes[SERIAL_BUFFER];
    (void)file;
    (void)pos;
    if (!ch.opened) {
        kp_printk(KP_LOG_ERR, "Failed, invalid state for operation\n");
        return -1;
    }
    /* Sleeps without the mutex, because serial_write needs it to produce the answer being waited
       for. */
    if (kp_wait_event(&ch.readers, queue_filled, NULL, -1, KP_WAIT_INTERRUPTIBLE) < 0) {
        kp_printk(KP_LOG_ERR, "wait_event_interruptible failed\n");
        return -SERIAL_RESTART;
    }
    if (bos_mutex_acquire(ch.mutex) != 0) {
        kp_printk(KP_LOG_ERR, "Failed, unable to lock the oem serial mutex\n");
        return -SERIAL_RESTART;
    }
    unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
    const u32 n = count < ch.queue_length ? (u32)count : ch.queue_length;
    kp_memcpy(bytes, ch.queue, n);
    /* Copying to user space may fault and sleep, which is not allowed under a spin lock. */
    kp_spin_unlock_irqrestore(&ch.lock, flags);
    /* Only what reached the reader leaves the queue: a smaller read leaves
     * the rest for the next one, and a failed copy loses nothing. The timer
     * only appends, and readers hold the mutex, so the front is still ours. */
    if (kp_copy_to_user(buf, bytes, n)) {
        bos_mutex_release(ch.mutex);
        kp_printk(KP_LOG_ERR, "Failed, unable to copy data to user\n");
        return 0;
    }
    flags = kp_spin_lock_irqsave(&ch.lock);
    /* Moves the rest to the front: with 5 bytes queued and 3 read, bytes 3 and 4 go to 0 and 1.
       The length is read afresh, so bytes added during the copy are kept. */
    for (u32 i = n; i < ch.queue_length; ++i)
        ch.queue[i - n] = ch.queue[i];
    ch.queue_length -= n;
    kp_spin_unlock_irqrestore(&ch.lock, flags);
    bos_mutex_release(ch.mutex);
    return (kp_ssize_t)n;
}

static unsigned serial_poll(struct kp_file* file, struct kp_poll_table* table)
{
    if (bos_mutex_acquire(ch.mutex) != 0) {
        kp_printk(KP_LOG_ERR, "Failed, unable to lock oem serial mutex\n");
        return KP_POLLERR;
    }
    if (!ch.opened) {
        bos_mutex_release(ch.mutex);
        kp_printk(KP_LOG_ERR, "Failed, invalid state for operation\n");
        return KP_POLLERR;
    }
    /* Registers on the wait queue before looking at the length, so a byte queued in between still
       wakes the poller. */
    kp_poll_wait(file, &ch.readers, table);
    unsigned mask = 0;
    unsigned long flags = kp_spin_lock_irqsave(&ch.lock);
    if (ch.queue_length > 0)
        mask = KP_POLLIN;
    else
        ch.reader_waiting = 1;
    kp_spin_unlock_irqrestore(&ch.lock, flags);
    bos_mutex_release(ch.mutex);
    return mask;
}

static const struct kp_file_operations serial_fops = {
    .open = serial_open,
    .release = serial_release,
    .read = serial_read,
    .write = serial_write,
    .poll = serial_poll,
};

int oem_serial_init(void)
{
    kp_memset(&ch, 0, sizeof ch);
    /* Asks for a free major number, so a positive result is the number assigned. */
    const int major = kp_register_chrdev(0, SERIAL_NAME, &serial_fops);
    if (major <= 0) {
        kp_printk(KP_LOG_ERR, "oem_serial: no major number: %d\n", major);
        return -1;
    }
    ch.major = major;
    ch.mutex = bos_mutex_new("oem_serial_mutex");
    if (!ch.mutex) {
        kp_unregister_chrdev((unsigned)ch.major, SERIAL_NAME);
        /* Zero marks the channel as not set up, which makes oem_serial_cleanup do nothing. */
        ch.major = 0;
        return -ENOMEM;
    }
    kp_setup_timer(&ch.timer, timer_expired, 0);
    return 0;
}

void oem_serial_cleanup(void)
{
    if (ch.major <= 0)
        return;
    /* The device goes first so that no new open can arrive, then the timer, and last the mutex
       that the file operations use. */
    kp_unregister_chrdev((unsigned)ch.major, SERIAL_NAME);
    stop_timer();
    if (ch.mutex)
        bos_mutex_delete(ch.mutex);
    ch.mutex = NULL;
    ch.major = 0;
}
