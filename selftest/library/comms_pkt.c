/*
 * Builds and parses the text packets that the self-test server and its clients exchange, with one
 * owned string per record. Two framings exist: commands up to 0xFF use the short "F" form without
 * a checksum, larger ones the "E" form, which adds a behaviour digit, a variable length field and,
 * when that field is present, a checksum. The Create functions pack their arguments into one
 * struct and let a builder join header and body in a single text, while COMMS_Receive reads a
 * packet field by field through a caller's read function into the same kind of record. A record
 * must come from COMMS_PKT_Create, whose magic number the later calls check.
 */
#include "library/comms_pkt.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_time.h"

#include <stdio.h>
#include <string.h>

/* These limits apply to each read on its own, so a packet that arrives in several slow fields may
   take longer in total. The length digits of an extended packet also get the longer one. */
#define FIELD_TIMEOUT_MS 1000u
#define PAYLOAD_TIMEOUT_MS 5000u
/* Characters skipped while looking for a packet start in one call: a peer
 * that only sends noise cannot keep the reader from its other work. */
#define MAX_SKIPPED 65536u

/* The index is the kind code and the character is what stands second in a packet. The order is
   therefore part of the wire format: "F2" and "F4", written out as literals further down, must
   keep matching the pass and failure entries. */
static const char kKindChars[] = "A012345679";   /* by kind code; "8" is no kind */

static int valid(const COMMS_PKT* p)
{
    return p && p->magic == COMMS_PKT_MAGIC;
}

u32 COMMS_PKT_Create(COMMS_PKT** out)
{
    if (!out)
        return BIST_ERR_PARAMETER;
    COMMS_PKT* p = OSAL_MEM_Alloc(sizeof *p);
    if (!p)
        return BIST_ERR_NO_MEMORY;
    memset(p, 0, sizeof *p);
    p->magic = COMMS_PKT_MAGIC;
    p->kind = COMMS_PKT_NONE;
    *out = p;
    return BIST_OK;
}

/* Frees the text before the record is wiped, since the memset would lose the only pointer to it.
   The magic is put back so that the record can be filled again; a record that never had it is
   refused, so plain zeroed memory cannot be passed here. */
u32 COMMS_PKT_Reset(COMMS_PKT* p)
{
    if (!valid(p))
        return BIST_ERR_PARAMETER;
    OSAL_MEM_Free(&p->text);
    memset(p, 0, sizeof *p);
    p->magic = COMMS_PKT_MAGIC;
    p->kind = COMMS_PKT_NONE;
    return BIST_OK;
}

/* The text has to go first, through the reset, because freeing the record alone would leak it. */
u32 COMMS_PKT_Destroy(COMMS_PKT** pp)
{
    if (!pp || !valid(*pp))
        return BIST_ERR_PARAMETER;
    COMMS_PKT_Reset(*pp);
    (*pp)->magic = 0;
    OSAL_MEM_Free(pp);
    return BIST_OK;
}

/* --- checksum and digits */

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* Adds up digit values, not character codes, and keeps the low 8 bits. A character that is no hex
   digit adds the previous digit again: "4z" gives 4 + 4 = 8. Letters a to f inside log text count
   as digits too. Sender and receiver must both run it over everything from the "E" up to the
   checksum. */
u8 COMMS_PKT_Checksum(const char* text, u32 length)
{
    u32 sum = 0;
    u32 last = 0;   /* raw log text counts as the last digit before it */
    for (u32 i = 0; text && i < length; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit >= 0)
            last = (u32)digit;
        sum += last;
    }
    return (u8)sum;
}

/* n digits, all of them hexadecimal: 1; else 0. */
static int hexNumber(const char* text, u32 n, u64* value)
{
    /* Sixteen digits fill the result exactly, which is the widest field read here (a key value).
       On a bad digit the caller's value is left as it was. */
    u64 result = 0;
    for (u32 i = 0; i < n; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            return 0;
        result = (result << 4) | (u64)digit;
    }
    *value = result;
    return 1;
}

/* Looks at bits 8 to 15 only, so it is meaningful for commands up to 0xFFFF; checkIds refuses
   larger ones before a builder gets here. */
static int isLegacy(u32 command)
{
    return (command & 0xFF00u) == 0;
}

/* The smallest byte count that holds length. */
static u32 lengthBytes(u32 length)
{
    /* Zero means that no length field is sent at all, and with it no checksum. A length of 0x1234
       gives 2, which goes out as the size digit "2" followed by "1234". */
    if (length == 0)
        return 0;
    if (length < 0x100u)
        return 1;
    if (length < 0x10000u)
        return 2;
    if (length < 0x1000000u)
        return 3;
    return 4;
}

/* --- building */

typedef struct {
    const char* text;
    size_t length;
} Piece;

/* Joins the pieces into the record's new text, with the checksum behind
 * them when asked. */
static u32 setText(COMMS_PKT* p, const Piece* pieces, u32 count, int withChecksum)
{
    size_t total = withChecksum ? 2u : 0u;
    for (u32 i = 0; i < count; ++i)
        total += pieces[i].length;
    if (total >= 0xFFFFFFFFu)
        return BIST_ERR_LENGTH;
    char* text = OSAL_MEM_Alloc((u32)total);
    if (!text)
        return BIST_ERR_NO_MEMORY;
    size_t used = 0;
    /* An empty piece is skipped because its text may be NULL, as it is for a command without
       payload, and memcpy must not be given a null pointer. */
    for (u32 i = 0; i < count; ++i) {
        if (pieces[i].length)
            memcpy(text + used, pieces[i].text, pieces[i].length);
        used += pieces[i].length;
    }
    if (withChecksum) {
        /* The sum covers the pieces joined so far, so it can only be taken after the loop, and its
           own two digits are not part of it. */
        snprintf(text + used, 3, "%02X", COMMS_PKT_Checksum(text, (u32)used));
        used += 2;
    }
    text[used] = 0;
    /* The old text is released only once the new one is complete, so a failed allocation leaves
       the record unchanged. */
    OSAL_MEM_Free(&p->text);
    p->text = text;
    return BIST_OK;
}

/* An extended packet: header, length field, body pieces, checksum. A
 * minimum of L forces a length field where the value alone would need
 * none (an empty log, a failure code). */
static u32 buildExtended(COMMS_PKT* p, u32 kind, u32 command, u32 behaviour, const Piece* body, u32 count,
                         u32 length, u32 minL)
{
    /* A pass for command 0x8820, behaviour 0, with payload "0102" has length 1, so L is 1. The
       header becomes "E208820" + "1" + "02", the payload follows, and the digits add up to 40, so
       "28" ends the packet: "E208820102010228". */
    u32 L = lengthBytes(length);
    if (L < minL)
        L = minL;
    char header[32];
    int used = snprintf(header, sizeof header, "E%c%X%04X%u", kKindChars[kind], behaviour, command, L);
    /* Two digits for each length byte, zero-padded, because the receiver reads exactly 2 * L
       characters. */
    if (L)
        used += snprintf(header + used, sizeof header - (size_t)used, "%0*X", (int)(2 * L), length);
    /* One slot for the header and three for the body; a caller may not pass more than three
       pieces, as setText is told count + 1. */
    Piece pieces[4] = {{header, (size_t)used}};
    for (u32 i = 0; i < count && i < 3; ++i)
        pieces[i + 1] = body[i];
    const u32 status = setText(p, pieces, count + 1, L != 0);
    if (status != BIST_OK)
        return status;
    /* The fields are set only after the text has been built, so they describe a text that exists.
       The payload offset fits its byte: with one behaviour digit and four length bytes the header
       has 16 characters. */
    p->kind = kind;
    p->command = command;
    p->behaviour = behaviour;
    p->length = length;
    p->payloadOffset = (u8)used;
    return BIST_OK;
}

static u32 checkIds(u32 command, u32 behaviour)
{
    if (command > 0xFFFFu)
        return BIST_ERR_PARAMETER;
    /* The behaviour is checked only for extended commands, since the legacy form has no place for
       it and buildLegacy stores 0. */
    if (!isLegacy(command) && behaviour > PACKET_BEHAVIOR_MAX)
        return BIST_ERR_PARAMETER;
    return BIST_OK;
}

/* The character count of a hexadecimal payload, which must be even. */
static u32 hexLength(const char* payloadHex, size_t* length)
{
    *length = payloadHex ? strlen(payloadHex) : 0;
    /* Two digits make one byte, hence the even count. Only the count is tested, not the
       characters, so the caller must supply hex digits. NULL counts as an empty payload. */
    if (*length % 2)
        return BIST_ERR_PARAMETER;
    if (*length / 2 > 0xFFFFFFFEu)
        return BIST_ERR_LENGTH;
    return BIST_OK;
}

/* A legacy packet's header: kind, command, then the optional fields. */
static u32 buildLegacy(COMMS_PKT* p, u32 kind, u32 command, const char* fields, const Piece* body, u32 count)
{
    char header[32];
    const int used = snprintf(header, sizeof header, "F%c%02X%s", kKindChars[kind], command, fields);
    /* The legacy form never gets a checksum, so setText is called without one. The record's length
       is left to the caller, because the fields argument is already formatted text here. */
    Piece pieces[3] = {{header, (size_t)used}};
    for (u32 i = 0; i < count && i < 2; ++i)
        pieces[i + 1] = body[i];
    const u32 status = setText(p, pieces, count + 1, 0);
    if (status != BIST_OK)
        return status;
    p->kind = kind;
    p->command = command;
    p->behaviour = 0;
    p->payloadOffset = (u8)used;
    return BIST_OK;
}

/* For kinds that carry nothing after the command. An extended packet of this sort ends with the
   size digit "0" and has no checksum. */
static u32 fillHeaderOnly(COMMS_PKT* p, u32 kind, u32 command, u32 behaviour)
{
    if (isLegacy(command))
        return buildLegacy(p, kind, command, "", NULL, 0);
    return buildExtended(p, kind, command, behaviour, NULL, 0, 0, 0);
}

/* Measures the payload in characters and declares it in bytes: "0A0B0C" is 6 characters and length
   3. Legacy packets have a two-digit length field, so they get a limit of their own, while the
   extended header grows its field to fit. */
static u32 fillPayload(COMMS_PKT* p, u32 kind, u32 command, u32 behaviour, const char* payloadHex)
{
    size_t chars = 0;
    u32 status = hexLength(payloadHex, &chars);
    if (status != BIST_OK)
        return status;
    const Piece body = {payloadHex, chars};
    if (isLegacy(command)) {
        if (chars / 2 > COMMS_PKT_LEGACY_MAX_PAYLOAD)
            return BIST_ERR_LENGTH;
        char length[4];
        snprintf(length, sizeof length, "%02X", (u32)(chars / 2));
        status = buildLegacy(p, kind, command, length, &body, 1);
    } else {
        status = buildExtended(p, kind, command, behaviour, &body, 1, (u32)(chars / 2), 0);
    }
    if (status == BIST_OK)
        p->length = (u32)(chars / 2);
    return status;
}

/* Refills an existing record instead of creating one. The reset comes first and frees the old
   text, so payloadHex must not point into this record's own text. If a later check fails, the
   record stays valid but empty. */
u32 COMMS_PKT_MakeCmd(u32 command, u32 behaviour, const char* payloadHex, COMMS_PKT* p)
{
    if (COMMS_PKT_Reset(p) != BIST_OK)
        return BIST_ERR_PARAMETER;
    const u32 status = checkIds(command, behaviour);
    if (status != BIST_OK)
        return status;
    /* Status, clear and stop requests name a test, never parameters. */
    if (!isLegacy(command) && behaviour >= PACKET_BEHAVIOR_STATUS && behaviour <= PACKET_BEHAVIOR_STOP)
        payloadHex = NULL;
    return fillPayload(p, COMMS_PKT_CMD, command, behaviour, payloadHex);
}

/* The builders share this signature so that created can do the allocation and clean-up for all of
   them; args points to an Args. */
typedef u32 (*Filler)(COMMS_PKT* p, const void* args);

/* A new record filled by one builder; nothing is handed out on failure. */
static u32 created(COMMS_PKT** out, u32 command, u32 behaviour, Filler fill, const void* args)
{
    /* Every failure returns before *out is written, so the caller's pointer keeps its old value.
       On success the caller owns the record and releases it with COMMS_PKT_Destroy. */
    if (!out)
        return BIST_ERR_PARAMETER;
    u32 status = checkIds(command, behaviour);
    if (status != BIST_OK)
        return status;
    COMMS_PKT* p = NULL;
    status = COMMS_PKT_Create(&p);
    if (status != BIST_OK)
        return status;
    status = fill(p, args);
    if (status != BIST_OK) {
        COMMS_PKT_Destroy(&p);
        return status;
    }
    *out = p;
    return BIST_OK;
}

/* One argument set for all builders, each of which reads just the members it needs. Key packets
   reuse two of them: command holds the key type and error the key code. */
typedef struct {
    u32 kind;
    u32 command;
    u32 behaviour;
    u8 progress;
    u32 error;
    u64 value;
    const char* text;
} Args;

static u32 fillBare(COMMS_PKT* p, const void* context)
{
    const Args* a = context;
    /* These two kinds exist only in the extended form; kindOf applies the same rule on the
       receiving side. */
    if ((a->kind == COMMS_PKT_CHK || a->kind == COMMS_PKT_NOTRUN) && isLegacy(a->command))
        return BIST_ERR_NOT_SUPPORTED;
    const u32 status = fillHeaderOnly(p, a->kind, a->command, a->behaviour);
    /* Sets the error that receiveExtended also gives this kind, so a built and a received record
       agree. */
    if (status == BIST_OK && a->kind == COMMS_PKT_NOTRUN)
        p->error = BIST_ERR_NOT_RUN;
    return status;
}

u32 COMMS_PKT_CreateACK(u32 command, u32 behaviour, COMMS_PKT** out)
{
    const Args a = {COMMS_PKT_ACK, command, behaviour, 0, 0, 0, NULL};
    return created(out, command, behaviour, fillBare, &a);
}

u32 COMMS_PKT_CreateNACK(u32 command, u32 behaviour, COMMS_PKT** out)
{
    const Args a = {COMMS_PKT_NACK, command, behaviour, 0, 0, 0, NULL};
    return created(out, command, behaviour, fillBare, &a);
}

u32 COMMS_PKT_CreateCHK(u32 command, u32 behaviour, COMMS_PKT** out)
{
    const Args a = {COMMS_PKT_CHK, command, behaviour, 0, 0, 0, NULL};
    return created(out, command, behaviour, fillBare, &a);
}

u32 COMMS_PKT_CreateNOTRUN(u32 command, u32 behaviour, COMMS_PKT** out)
{
    const Args a = {COMMS_PKT_NOTRUN, command, behaviour, 0, 0, 0, NULL};
    return created(out, command, behaviour, fillBare, &a);
}

/* Progress travels as the first payload byte, so the declared length is one more than the
   payload's: progress 50 with "0A0B" goes out as "320A0B" with length 3. The legacy form sends
   neither progress nor payload, and the extended form leaves both out when there is no payload and
   progress is 255. */
static u32 fillInProgress(COMMS_PKT* p, const void* context)
{
    const Args* a = context;
    size_t chars = 0;
    u32 status = hexLength(a->text, &chars);
    if (status != BIST_OK)
        return status;
    if (isLegacy(a->command)) {
        status = buildLegacy(p, COMMS_PKT_INPROGRESS, a->command, "", NULL, 0);
    } else if (chars == 0 && a->progress == 255) {
        status = buildExtended(p, COMMS_PKT_INPROGRESS, a->command, a->behaviour, NULL, 0, 0, 0);
    } else {
        char progress[3];
        snprintf(progress, sizeof progress, "%02X", a->progress);
        const Piece body[2] = {{progress, 2}, {a->text, chars}};
        status = buildExtended(p, COMMS_PKT_INPROGRESS, a->command, a->behaviour, body, 2, (u32)(chars / 2 + 1), 0);
    }
    if (status == BIST_OK)
        p->progress = a->progress;
    return status;
}

u32 COMMS_PKT_CreateINPROGRESS(u32 command, u32 behaviour, u8 progress, const char* payloadHex, COMMS_PKT** out)
{
    /* 0 to 100 is a percentage; 255 is the one value accepted beyond it. */
    if (progress > 100 && progress != 255)
        return BIST_ERR_PARAMETER;
    const Args a = {COMMS_PKT_INPROGRESS, command, behaviour, progress, 0, 0, payloadHex};
    return created(out, command, behaviour, fillInProgress, &a);
}

static u32 fillPass(COMMS_PKT* p, const void* context)
{
    const Args* a = context;
    return fillPayload(p, COMMS_PKT_PASS, a->command, a->behaviour, a->text);
}

u32 COMMS_PKT_CreatePASS(u32 command, u32 behaviour, const char* payloadHex, COMMS_PKT** out)
{
    const Args a = {COMMS_PKT_PASS, command, behaviour, 0, 0, 0, payloadHex};
    return created(out, command, behaviour, fillPass, &a);
}

static u32 fillFail(COMMS_PKT* p, const void* context)
{
    const Args* a = context;
    /* Only the low 16 bits of a code can be sent, as the field has four digits. */
    const u32 error = a->error & 0xFFFFu;
    char code[5];
    snprintf(code, sizeof code, "%04X", error);
    u32 status;
    if (isLegacy(a->command)) {
        /* One byte holds the code unless it needs two, or is the marker
         * byte itself. */
        if (error <= 0xFFu && error != 0xEEu) {
            char fields[8];
            /* The error byte is followed by a zero length, so code 3 goes out as "0300". */
            snprintf(fields, sizeof fields, "%02X00", error);
            status = buildLegacy(p, COMMS_PKT_FAIL, a->command, fields, NULL, 0);
        } else {
            /* The marker byte, a length of 2 and then the full code: 0x1234 becomes "EE021234".
               Code 0xEE takes this way too, as "EE0200EE", since the receiver would otherwise take
               it for the marker. */
            const Piece body = {code, 4};
            status = buildLegacy(p, COMMS_PKT_FAIL, a->command, "EE02", &body, 1);
        }
    } else if (error == BIST_ERR_CRASH && a->text) {
        /* The name fills, twice over, the characters its length asks for. */
        size_t name = strlen(a->text);
        if (name > COMMS_PKT_MAX_CRASH_NAME)
            name = COMMS_PKT_MAX_CRASH_NAME;
        const Piece body[3] = {{code, 4}, {a->text, name}, {a->text, name}};
        status = buildExtended(p, COMMS_PKT_FAIL, a->command, a->behaviour, body, 3, (u32)(2 + name), 1);
    } else {
        const Piece body = {code, 4};
        status = buildExtended(p, COMMS_PKT_FAIL, a->command, a->behaviour, &body, 1, 2, 1);
    }
    if (status == BIST_OK) {
        p->error = error;
        /* The record's length covers the code alone, even when a name was sent behind it. */
        p->length = 2;
    }
    return status;
}

u32 COMMS_PKT_CreateFAIL(u32 command, u32 behaviour, u32 error, const char* text, COMMS_PKT** out)
{
    const Args a = {COMMS_PKT_FAIL, command, behaviour, 0, error, 0, text};
    return created(out, command, behaviour, fillFail, &a);
}

static u32 fillLog(COMMS_PKT* p, const void* context)
{
    const Args* a = context;
    /* Log text goes out raw, one character for each unit of length, unlike the hex payloads of the
       other kinds. readPayload makes the same distinction. */
    const size_t chars = strlen(a->text);
    u32 status;
    if (isLegacy(a->command)) {
        if (chars > COMMS_PKT_LEGACY_MAX_LOG)
            return BIST_ERR_LENGTH;
        /* The zero-length pass that ends a legacy log goes in the same
         * write. */
        char fields[8];
        char pass[16];   /* room for any command, though only six characters go out */
        snprintf(fields, sizeof fields, "%04X", (u32)chars);
        snprintf(pass, sizeof pass, "F2%02X00", a->command);
        const Piece body[2] = {{a->text, chars}, {pass, 6}};
        status = buildLegacy(p, COMMS_PKT_LOG, a->command, fields, body, 2);
    } else {
        if (chars > 0xFFFFFFFEu)
            return BIST_ERR_LENGTH;
        const Piece body = {a->text, chars};
        status = buildExtended(p, COMMS_PKT_LOG, a->command, a->behaviour, &body, 1, (u32)chars, 1);
    }
    /* The length is that of the log text only; the closing pass behind a legacy log is a packet of
       its own to the receiver. */
    if (status == BIST_OK)
        p->length = (u32)chars;
    return status;
}

u32 COMMS_PKT_CreateLOG(u32 command, u32 behaviour, const char* text, COMMS_PKT** out)
{
    if (!text)
        return BIST_ERR_PARAMETER;
    const Args a = {COMMS_PKT_LOG, command, behaviour, 0, 0, 0, text};
    return created(out, command, behaviour, fillLog, &a);
}

/* Key packets have a fixed layout without length or checksum: type, code, 16 value digits for type
   5 only, and a closing "0". Type 1 with code 0x10 is "E901100". */
static u32 fillKey(COMMS_PKT* p, const void* context)
{
    const Args* a = context;
    const u32 type = a->command;
    const u32 code = a->error;
    char text[40];
    int used = snprintf(text, sizeof text, "E9%02X%02X", type, code);
    if (type == 5)
        used += snprintf(text + used, sizeof text - (size_t)used, "%016llX", (unsigned long long)a->value);
    used += snprintf(text + used, sizeof text - (size_t)used, "0");
    const Piece whole = {text, (size_t)used};
    const u32 status = setText(p, &whole, 1, 0);
    if (status != BIST_OK)
        return status;
    p->kind = COMMS_PKT_KEY;
    p->command = type;
    p->error = code;
    p->keyValue = type == 5 ? a->value : 0;
    return BIST_OK;
}

u32 COMMS_PKT_CreateKEY(u32 keyCode, u32 keyType, u64 value, COMMS_PKT** out)
{
    if (keyCode > 0xFFu || keyType > 0xFFu)
        return BIST_ERR_PARAMETER;
    const Args a = {COMMS_PKT_KEY, keyType, 0, 0, keyCode, value, NULL};
    /* The type and code are not a command and behaviour, so zeros are passed for the identifier
       check; their own range was checked above. */
    return created(out, 0, 0, fillKey, &a);
}

/* --- receiving */

typedef struct {
    COMMS_ReadFn read;
    OSAL_FIFO* channel;
    COMMS_PKT* p;
    u32 used;   /* characters in p->text */
    u32 size;   /* room in p->text, terminator included */
} Receipt;

/* Grows the text for more characters and a terminator. The text may move, so the parsers work with
   offsets and never keep a pointer into it across a read. If it cannot grow, the old text still
   belongs to the record and is freed by the next reset. */
static u32 reserve(Receipt* r, u32 more)
{
    const u32 needed = r->used + more + 1;
    if (needed <= r->size)
        return BIST_OK;
    char* grown = OSAL_MEM_Realloc(r->p->text, needed);
    if (!grown)
        return BIST_ERR_NO_MEMORY;
    r->p->text = grown;
    r->size = needed;
    return BIST_OK;
}

/* Appends the next n characters of the channel to the text. */
static u32 readField(Receipt* r, u32 n, u32 timeoutMs)
{
    u32 status = reserve(r, n);
    if (status != BIST_OK)
        return status;
    u32 count = 0;
    /* A short count is turned into a time-out, so the callers need to test only the status. The
       text length advances only after a complete read. */
    status = r->read(r->channel, r->p->text + r->used, n, &count, timeoutMs);
    if (status == BIST_OK && count != n)
        status = BIST_ERR_TIMEOUT;
    if (status != BIST_OK)
        return status;
    r->used += n;
    r->p->text[r->used] = 0;
    return BIST_OK;
}

/* The last field read, as a number; 0 when it is not all digits. */
static int lastField(const Receipt* r, u32 n, u64* value)
{
    return hexNumber(r->p->text + r->used - n, n, value);
}

/* The common way out for a bad packet. The message is printed before the reset, which frees the
   text it quotes. Command and behaviour are saved across the reset so that the caller can still
   name them in a NACK or CHK; they are 0 if they had not been read yet. Characters not yet read
   stay in the channel, where the next receive looks for a start. */
static u32 failed(Receipt* r, u32 status, const char* why)
{
    COMMS_PKT* p = r->p;
    if (why && status != BIST_ERR_TIMEOUT)
        DEBUG_PRINT("bist_comms: packet %.16s refused: %s (%u)\n", p->text ? p->text : "", why, status);
    const u32 command = p->command;
    const u32 behaviour = p->behaviour;
    COMMS_PKT_Reset(p);
    p->command = command;
    p->behaviour = behaviour;
    return status;
}

/* A header field read failure: a time-out stays one, the rest make the
 * packet bad. */
static u32 headerRead(u32 status)
{
    return status == BIST_ERR_TIMEOUT ? BIST_ERR_TIMEOUT : BIST_ERR_BAD_PACKET;
}

static u32 receiveKey(Receipt* r, int extended)
{
    COMMS_PKT* p = r->p;
    p->kind = COMMS_PKT_KEY;
    u64 type = 0;
    u64 code = 0;
    u32 status = readField(r, 4, FIELD_TIMEOUT_MS);
    if (status != BIST_OK)
        return failed(r, status, "key cut short");
    if (!hexNumber(p->text + r->used - 4, 2, &type) || !hexNumber(p->text + r->used - 2, 2, &code))
        return failed(r, BIST_ERR_BAD_PACKET, "key fields");
    u64 value = 0;
    if (type == 5) {
        status = readField(r, 16, FIELD_TIMEOUT_MS);
        if (status != BIST_OK)
            return failed(r, status, "key value cut short");
        if (!lastField(r, 16, &value))
            return failed(r, BIST_ERR_BAD_PACKET, "key value");
    }
    /* Only the "E" form has the closing character. It is read to take it off the channel, and its
       value is not checked. */
    if (extended) {
        status = readField(r, 1, FIELD_TIMEOUT_MS);
        if (status != BIST_OK)
            return failed(r, status, "key end cut short");
    }
    p->command = (u32)type;
    p->error = (u32)code;
    p->keyValue = value;
    /* Stamped after the last field has arrived, so it marks the complete key. */
    p->keyTime = OSAL_TIME_CurrentMs();
    return BIST_OK;
}

/* The payload behind a length field: the length is checked against the
 * limit before anything is allocated for it. */
static u32 readPayload(Receipt* r, u64 length)
{
    COMMS_PKT* p = r->p;
    if (length > COMMS_PKT_MAX_LENGTH)
        return failed(r, BIST_ERR_LENGTH, "declared length above the limit");
    p->length = (u32)length;
    p->payloadOffset = (u8)r->used;
    /* A log declares characters, every other kind declares bytes of two digits each. */
    const u32 chars = p->kind == COMMS_PKT_LOG ? (u32)length : 2u * (u32)length;
    if (chars == 0)
        return BIST_OK;
    const u32 status = readField(r, chars, PAYLOAD_TIMEOUT_MS);
    return status == BIST_OK ? BIST_OK : failed(r, BIST_ERR_LENGTH, "payload cut short");
}

/* A failure carries its code in the first two payload bytes; the rest (a
 * crash report's name) is dropped. */
static u32 takeFailCode(Receipt* r)
{
    COMMS_PKT* p = r->p;
    u64 error = 0;
    /* Two bytes are the four digits of the code. With fewer, the digits read would not all belong
       to the payload. */
    if (p->length < 2 || !hexNumber(p->text + p->payloadOffset, 4, &error))
        return failed(r, BIST_ERR_BAD_PACKET, "failure without a code");
    p->error = (u32)error;
    /* The code has moved to the error field, so the record shows no payload. The text itself stays
       whole, because the extended checksum is still to be computed over it. */
    p->payloadOffset = 0;
    p->length = 0;
    return BIST_OK;
}

static u32 receiveExtended(Receipt* r)
{
    COMMS_PKT* p = r->p;
    if (p->kind == COMMS_PKT_NOTRUN)
        p->error = BIST_ERR_NOT_RUN;
    u64 value = 0;
    u32 status = readField(r, 1, FIELD_TIMEOUT_MS);
    if (status != BIST_OK)
        return failed(r, headerRead(status), "behaviour cut short");
    if (!lastField(r, 1, &value) || value > PACKET_BEHAVIOR_MAX)
        return failed(r, BIST_ERR_BAD_PACKET, "behaviour");
    p->behaviour = (u32)value;
    status = readField(r, 4, FIELD_TIMEOUT_MS);
    if (status != BIST_OK)
        return failed(r, headerRead(status), "command cut short");
    if (!lastField(r, 4, &value))
        return failed(r, BIST_ERR_BAD_PACKET, "command");
    p->command = (u32)value;
    /* Each command has one framing only: a number up to 0xFF is valid in "F" packets and refused
       here. */
    if (isLegacy(p->command))
        return failed(r, BIST_ERR_BAD_PACKET, "legacy command in extended framing");

    status = readField(r, 1, FIELD_TIMEOUT_MS);
    if (status != BIST_OK)
        return failed(r, BIST_ERR_LENGTH, "length size cut short");
    if (!lastField(r, 1, &value) || value > 4)
        return failed(r, BIST_ERR_BAD_PACKET, "length size");
    const u32 L = (u32)value;
    /* No length field means no payload and no checksum, so the packet ends here. A failure must
       carry its code and cannot be this short. */
    if (L == 0) {
        if (p->kind == COMMS_PKT_FAIL)
            return failed(r, BIST_ERR_BAD_PACKET, "failure without a code");
        return BIST_OK;
    }
    status = readField(r, 2 * L, PAYLOAD_TIMEOUT_MS);
    if (status != BIST_OK)
        return failed(r, BIST_ERR_LENGTH, "length cut short");
    if (!lastField(r, 2 * L, &value))
        return failed(r, BIST_ERR_BAD_PACKET, "length");
    status = readPayload(r, value);
    if (status != BIST_OK)
        return status;

    /* Undoes what fillInProgress did: the first byte becomes the progress, and offset and length
       then describe the payload alone. "320A0B" with length 3 leaves progress 50 and the 2 bytes
       "0A0B". */
    if (p->kind == COMMS_PKT_INPROGRESS && p->length > 0) {
        if (!hexNumber(p->text + p->payloadOffset, 2, &value))
            return failed(r, BIST_ERR_BAD_PACKET, "progress");
        p->progress = (u8)value;
        p->payloadOffset += 2;
        p->length -= 1;
    }
    if (p->kind == COMMS_PKT_FAIL && (status = takeFailCode(r)) != BIST_OK)
        return status;

    char checksum[3];
    u32 count = 0;
    /* Read into a buffer of its own and not appended, so that the text holds exactly the
       characters the sum covers. */
    status = r->read(r->channel, checksum, 2, &count, FIELD_TIMEOUT_MS);
    if (status != BIST_OK || count != 2)
        return failed(r, BIST_ERR_LENGTH, "checksum cut short");
    if (!hexNumber(checksum, 2, &value))
        return failed(r, BIST_ERR_BAD_PACKET, "checksum digits");
    p->checksum = (u8)value;
    p->checksumPresent = 1;
    /* A sender that does not compute the sum sends "00". */
    if (p->checksum != 0 && p->checksum != COMMS_PKT_Checksum(p->text, r->used))
        return failed(r, BIST_ERR_CHECKSUM, "checksum");
    return BIST_OK;
}

static u32 receiveLegacy(Receipt* r)
{
    COMMS_PKT* p = r->p;
    u64 value = 0;
    u32 status = readField(r, 2, FIELD_TIMEOUT_MS);
    if (status != BIST_OK)
        return failed(r, headerRead(status), "command cut short");
    if (!lastField(r, 2, &value))
        return failed(r, BIST_ERR_BAD_PACKET, "command");
    p->command = (u32)value;
    const u32 kind = p->kind;
    /* These kinds end after the command; waiting for a length would run into a time-out or eat the
       start of the next packet. */
    if (kind == COMMS_PKT_ACK || kind == COMMS_PKT_INPROGRESS || kind == COMMS_PKT_NACK)
        return BIST_OK;

    u64 errorByte = 0;
    if (kind == COMMS_PKT_FAIL) {
        if (readField(r, 2, FIELD_TIMEOUT_MS) != BIST_OK)
            return failed(r, BIST_ERR_LENGTH, "error cut short");
        if (!lastField(r, 2, &errorByte))
            return failed(r, BIST_ERR_BAD_PACKET, "error");
    }
    /* Legacy logs have a four-digit length and the rest two digits, matching what fillLog and
       fillPayload write. */
    const u32 width = kind == COMMS_PKT_LOG ? 4 : 2;
    if (readField(r, width, FIELD_TIMEOUT_MS) != BIST_OK)
        return failed(r, BIST_ERR_LENGTH, "length cut short");
    if (!lastField(r, width, &value))
        return failed(r, BIST_ERR_BAD_PACKET, "length");
    status = readPayload(r, value);
    if (status != BIST_OK)
        return status;
    if (kind == COMMS_PKT_FAIL) {
        /* The marker byte says that the real code is in the payload. Any other value is the code
           itself, and a payload behind it has been read only to take it off the channel. */
        if (errorByte == 0xEE)
            return takeFailCode(r);
        p->error = (u32)errorByte;
        p->payloadOffset = 0;
        p->length = 0;
    }
    return BIST_OK;
}

static u32 kindOf(char c, int extended)
{
    /* A null character is excluded first, because strchr would find the string's terminator and
       yield an index past the last kind. */
    const char* at = c ? strchr(kKindChars, c) : NULL;
    if (!at)
        return COMMS_PKT_NONE;
    const u32 kind = (u32)(at - kKindChars);
    if (!extended && (kind == COMMS_PKT_CHK || kind == COMMS_PKT_NOTRUN))
        return COMMS_PKT_NONE;
    return kind;
}

/* Discards characters up to the next "E" or "F" and parses one packet from there. The first
   time-out applies to each single character read, so it starts anew after every one that is
   skipped. A time-out in this phase returns with the record reset, and nothing of a packet is
   consumed. */
u32 COMMS_Receive(COMMS_ReadFn read, OSAL_FIFO* channel, COMMS_PKT* p, u32 firstTimeoutMs)
{
    if (!read || !p)
        return BIST_ERR_PARAMETER;
    u32 status = COMMS_PKT_Reset(p);
    if (status != BIST_OK)
        return status;

    char start[2] = {0, 0};
    for (u32 skipped = 0;; ++skipped) {
        u32 count = 0;
        status = read(channel, start, 1, &count, firstTimeoutMs);
        if (status == BIST_OK && count != 1)
            status = BIST_ERR_TIMEOUT;
        if (status != BIST_OK)
            return status;
        if (start[0] == 'E' || start[0] == 'F')
            break;
        if (skipped == MAX_SKIPPED) {
            DEBUG_PRINT("bist_comms: no packet start in %u characters\n", MAX_SKIPPED);
            return BIST_ERR_BAD_PACKET;
        }
    }
    Receipt r = {read, channel, p, 0, 0};
    const int extended = start[0] == 'E';
    /* Enough for the fixed fields of most headers, so that short packets need no further growth. */
    status = reserve(&r, 16);
    if (status != BIST_OK)
        return status;
    p->text[r.used++] = start[0];
    p->text[r.used] = 0;

    status = readField(&r, 1, FIELD_TIMEOUT_MS);
    if (status != BIST_OK)
        return failed(&r, status, NULL);
    p->kind = kindOf(p->text[1], extended);
    if (p->kind == COMMS_PKT_NONE)
        return failed(&r, BIST_ERR_BAD_PACKET, "kind");
    if (p->kind == COMMS_PKT_KEY)
        return receiveKey(&r, extended);
    return extended ? receiveExtended(&r) : receiveLegacy(&r);
}

/* Writes the highest digit first and adds no terminator: value 4 with two digits gives "04". */
static void putHex(char* out, u32 value, u32 digits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (u32 i = 0; i < digits; ++i)
        out[i] = kDigits[(value >> (4 * (digits - 1 - i))) & 0xFu];
}

/* Writes a crash failure straight into the caller's buffer, without a record or any allocation, in
   the form fillFail gives it. With name "ab", command 0x8820 and behaviour 0 the text is
   "E408820104DEADabab85". The behaviour must fit one digit, and a null name gives a report with
   the code alone. */
u32 COMMS_PKT_FormatCrash(u32 command, u32 behaviour, const char* name, char* out, u32 size)
{
    if (!out || command > 0xFFFFu || behaviour > 0xFu)
        return BIST_ERR_PARAMETER;
    u32 used = 0;
    if (isLegacy(command)) {
        /* "F4", the id, then the two-byte code behind its marker. */
        if (size < 13)
            return BIST_ERR_LENGTH;
        memcpy(out, "F4", 2);
        putHex(out + 2, command, 2);
        memcpy(out + 4, "EE02DEAD", 8);
        out[12] = 0;
        return BIST_OK;
    }
    size_t chars = 0;
    /* Counts with the limit in the condition, so the scan stops there even when the name is
       longer. */
    while (name && name[chars] && chars < COMMS_PKT_MAX_CRASH_NAME)
        ++chars;
    if ((size_t)size < 12 + 4 + 2 * chars + 2 + 1)
        return BIST_ERR_LENGTH;
    out[used++] = 'E';
    out[used++] = kKindChars[COMMS_PKT_FAIL];
    putHex(out + used, behaviour, 1);
    used += 1;
    putHex(out + used, command, 4);
    used += 4;
    out[used++] = '1';
    /* Code and name as declared bytes; the name is then copied twice to fill two characters for
       each of them. */
    putHex(out + used, (u32)(2 + chars), 2);
    used += 2;
    memcpy(out + used, "DEAD", 4);
    used += 4;
    for (int copy = 0; copy < 2; ++copy) {
        memcpy(out + used, name ? name : "", chars);
        used += (u32)chars;
    }
    putHex(out + used, COMMS_PKT_Checksum(out, used), 2);
    used += 2;
    out[used] = 0;
    return BIST_OK;
}
