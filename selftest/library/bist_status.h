#ifndef BIST_STATUS_H
#define BIST_STATUS_H

/* The status codes the support library returns. Every self-test function
 * returns one of the shared codes, 0 for success; these are the ones this
 * layer gives itself. */

#define BIST_OK 0u
#define BIST_ERR_PARAMETER 1u            /* "Bad parameter" */
#define BIST_ERR_LENGTH 2u               /* "Command length" */
#define BIST_ERR_BAD_PACKET 3u           /* "Bad packet" */
#define BIST_ERR_TIMEOUT 4u              /* "Operation timeout" */
#define BIST_ERR_DRIVER 5u               /* "Unexpected driver error" */
#define BIST_ERR_NOT_SUPPORTED 6u        /* "Not supported" */
#define BIST_ERR_STOPPED 7u              /* "Stopped" */
#define BIST_ERR_HW_RESTRICTION 8u       /* "Hardware restriction" */
#define BIST_ERR_FILE_NOT_FOUND 9u       /* "File Not Found" */
#define BIST_ERR_NOT_STARTED 10u         /* "Not started or failed to initialize" */
#define BIST_ERR_NO_MEMORY 11u           /* "No memory" */
#define BIST_ERR_OS 12u                  /* "Unexpected operative system error" */
#define BIST_ERR_CHECKSUM 13u            /* "Checksum" */
#define BIST_ERR_BUSY 14u                /* "BIST is busy" */
#define BIST_ERR_NOT_RUN 15u             /* "Not Run" */
#define BIST_ERR_MOUNT 16u               /* "Filesystem Mount" */
#define BIST_ERR_UMOUNT 17u              /* "Filesystem Umount" */
#define BIST_ERR_PORT_BUSY 18u           /* "Port busy" */

/* The packet protocol and the client's exchange */
#define BIST_ERR_ACK_TIMEOUT 26u         /* "ACK timeout" */
#define BIST_ERR_RESP_TIMEOUT 27u        /* "Response timeout" */
#define BIST_ERR_ASYNC_TIMEOUT 28u       /* "Async timeout" */
#define BIST_IN_PROGRESS 180u            /* "In Progress" */
#define BIST_LOG 181u                    /* "Log" */
#define BIST_ERR_CMD_NOT_SUPPORTED 182u  /* "Command not supported" */
#define BIST_ERR_UNKNOWN 183u            /* "Unknown error" */
#define BIST_ERR_CRASH 0xDEADu           /* "Crash detected" */

/* Device handles */
#define BIST_ERR_DRV_UNKNOWN 256u        /* "Unknown driver error" */
#define BIST_ERR_DRV_NOT_SUPPORTED 257u  /* "Driver command not supported" */
#define BIST_ERR_DRV_INVALID 258u        /* "Driver returned invalid argument" */
#define BIST_ERR_DRV_NOT_PERMITTED 260u  /* "Driver operation not permitted" */
#define BIST_ERR_DRV_CONFIG 262u         /* "Driver configuration failed" */
#define BIST_ERR_DRV_TIMEOUT 263u        /* "Driver timeout" */
#define BIST_ERR_DRV_OPEN 272u           /* "Driver open" */
#define BIST_ERR_DRV_CLOSE 273u          /* "Driver close" */
#define BIST_ERR_DRV_READ 274u           /* "Driver read" */
#define BIST_ERR_DRV_WRITE 275u          /* "Driver write" */
#define BIST_ERR_DRV_MMAP 276u           /* "Driver mmap" */
#define BIST_ERR_DRV_MSYNC 277u          /* "Driver msync" */
#define BIST_ERR_DRV_POLL_ERROR 278u     /* "Driver poll error" */
#define BIST_ERR_DRV_POLL_INVALID 279u   /* "Driver poll invalid request" */

/* Network and USB */
#define BIST_ERR_NET_CONNECT 21504u      /* "Network connect" */
#define BIST_ERR_NET_DISCONNECTED 21505u /* "Network disconnected" */
#define BIST_ERR_NET_HTTP_HEADER 21520u  /* "Network HTTP header" */
#define BIST_ERR_NET_HTTP_DATA 21521u    /* "Network HTTP data" */
#define BIST_ERR_NET_INTERFACE 21553u    /* "Network Interface" */
#define BIST_ERR_USB_NOT_FOUND 33792u    /* "USB not found" */

#endif
