#ifndef BIST_OSAL_OWNER_H
#define BIST_OSAL_OWNER_H

/* Files, pipes and folders the self test makes in shared places (/tmp) are
 * used again only when they are what they should be and belong to this
 * program or to the system, so that nobody can slip a link or a pipe of
 * their own in first. */

#include <sys/stat.h>
#include <unistd.h>

static inline int osalTrustedOwner(const struct stat* info)
{
    return info->st_uid == geteuid() || info->st_uid == 0;
}

#endif
