/*
 * Answers the commands 0x8400, 0x8430 and 0x8431, which the table at the end ties to their
 * handlers and CMD_USB_GetTable hands to the caller. The loopback handler looks for a serial
 * adapter among four device names and sends a text through the first one it finds. The file system
 * handler mounts the stick, copies a file onto it, compares the two and clears up again. A
 * handler's return value is the command's status, and the handlers share no state.
 */
#include "server/commands/cmd_common.h"

#include "library/bist_status.h"
#include "library/osal_file.h"
#include "library/osal_path.h"
#include "library/rs232.h"
#include "library/usb.h"

#include <stdio.h>
#include <string.h>

/* The USB module (number 0x84): the USB stick's file system and the serial
 * loopback over a USB serial adapter. */

#define USB_ERR_COPY 33793u           /* "USB file copy" */
/* The codes carry the module number in their high byte: 33794 is 0x8402 and 33808 is 0x8410. */
#define USB_ERR_COMPARE 33794u        /* "USB file compare" */
#define USB_ERR_LOOP_SEND 33808u      /* "USB loopback send" */
#define USB_ERR_LOOP_RECEIVE 33809u   /* "USB loopback receive" */
#define USB_ERR_LOOP_MATCH 33810u     /* "USB loopback data match" */

#define LOOPBACK_TEXT "Testing BIST RS232 device"
/* Length of the text without its terminator. It has to change together with the text, since the
   sends, the second receive and the memcmp all run on it. */
#define LOOPBACK_LENGTH 25u
#define LOOPBACK_WAIT_MS 100u

static u32 usbCapCount(PARSER_ENTRY* e, uintptr_t* parameters)
{
    (void)parameters;
    return MAIN_PARSER_ResponseAdd(e, PARSER_RESP_U8, 1, 0, 1);
}

/* Sends the text twice: the first round only asks whether at least one byte comes back, the second
   wants all 25 back unchanged. The caller keeps ownership of the port and closes it. */
static u32 loopbackOn(RS232_Port* port)
{
    u8 answer[LOOPBACK_LENGTH + 1];
    u32 count = 0;
    if (RS232_Send(port, LOOPBACK_TEXT, LOOPBACK_LENGTH) != BIST_OK)
        return USB_ERR_LOOP_SEND;
    if (RS232_Receive(port, answer, 1, &count, LOOPBACK_WAIT_MS) != BIST_OK || count == 0)
        return USB_ERR_LOOP_RECEIVE;
    /* The first round took just one byte of the echo; leftovers in front of the second echo would
       shift it and spoil the comparison. */
    RS232_Flush(port);
    if (RS232_Send(port, LOOPBACK_TEXT, LOOPBACK_LENGTH) != BIST_OK)
        return USB_ERR_LOOP_SEND;
    if (RS232_Receive(port, answer, LOOPBACK_LENGTH, &count, LOOPBACK_WAIT_MS) != BIST_OK)
        return USB_ERR_LOOP_RECEIVE;
    /* A short answer lost bytes on the way: that is no pass. */
    if (count < LOOPBACK_LENGTH)
        return USB_ERR_LOOP_RECEIVE;
    return memcmp(answer, LOOPBACK_TEXT, LOOPBACK_LENGTH) == 0 ? BIST_OK : USB_ERR_LOOP_MATCH;
}

static u32 usbRs232Loopback(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    char tapline[OSAL_FILE_PATH_MAX + 1] = "";
    OSAL_FILE_Record record = {0, 0, NULL};
    if (OSAL_FILE_Open("/tmp/bistglobal/taplineDevice", &record) == BIST_OK) {
        snprintf(tapline, sizeof tapline, "%s", record.data ? (const char*)record.data : "");
        OSAL_FILE_Close(&record);
    }
    u32 status = BIST_ERR_USB_NOT_FOUND;
    /* Only "not found" leads on to the next name. The first adapter that gives another status,
       pass or failure, ends the search; if none does, the answer stays BIST_ERR_USB_NOT_FOUND. */
    for (u32 n = 0; n < 4; ++n) {
        char device[32];
        snprintf(device, sizeof device, "/dev/ttyUSB%u", n);
        /* The recorded tapline device is passed over: with /dev/ttyUSB0 in the file, the search
           begins at /dev/ttyUSB1. */
        if (strcmp(device, tapline) == 0)
            continue;
        RS232_Port* port = NULL;
        status = RS232_Open(device, 9600, &port);
        if (status == BIST_OK) {
            status = loopbackOn(port);
            RS232_Close(port);
        }
        if (status != BIST_ERR_USB_NOT_FOUND)
            break;
    }
    return status;
}

static u32 usbMemoryFsTest(PARSER_ENTRY* e, uintptr_t* p)
{
    (void)e;
    (void)p;
    static const char kCopy[] = OSAL_PATH_USB_MOUNT "/osal_usb_test";
    /* Starts from an unmounted stick; the result is dropped, as the mount that follows decides. */
    USB_Umount();
    u32 status = USB_Mount();
    if (status != BIST_OK)
        return status;
    status = OSAL_FILE_Copy("/etc/init.d/rcS", kCopy, 0);
    /* Only the general system error becomes the module's own copy code; other statuses go to the
       client as they are. */
    if (status == BIST_ERR_OS)
        status = USB_ERR_COPY;
    if (status == BIST_OK) {
        status = OSAL_FILE_Compare("/etc/init.d/rcS", kCopy);
        if (status == BIST_ERR_DRIVER)   /* the files differ */
            status = USB_ERR_COMPARE;
    }
    /* Runs after a failed copy or comparison too, and before the unmount, while the path still
       leads to the stick. Neither result changes the status of the test. */
    OSAL_FILE_Delete(kCopy);
    USB_Umount();
    return status;
}

static PARSER_ENTRY gEntries[] = {
    CMD_ENTRY(0x8400, usbCapCount, 0, 0),        /* USBCapCount */
    CMD_ENTRY(0x8430, usbRs232Loopback, 0, 0),   /* USBRS232Loopback */
    CMD_ENTRY(0x8431, usbMemoryFsTest, 0, 0),    /* USBMemoryFSTest */
};

u32 CMD_USB_GetTable(PARSER_TABLE* table)
{
    if (!table)
        return 1;
    table->entries = gEntries;
    table->count = CMD_COUNT(gEntries);
    return 0;
}
