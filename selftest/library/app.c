/*
 * Keeps the type number of the running program in one variable and turns type numbers into short
 * or full names; the getters without a parameter apply the same lookup to the stored number.
 */
#include "library/app.h"

static u32 gType;   /* written once at start, read by every thread */

static const struct {
    const char* name;
    const char* fullName;
} kApps[] = {
    {"Unknown", "Unknown"},
    {"main", "selftest_main"},
    {"boot", "selftest_boot"},
    {"__dp", "selftest_tapline"},
    {"_gui", "selftest_gui"},
    {"_dpi", "selftest_dpi"},
    {"_dpl", "selftest_dpl"},
};

/* Sends a type past the table to row 0, so 7 reads as "Unknown"; APP_GetType still returns the raw
   stored number. */
static u32 known(u32 type)
{
    return type < sizeof kApps / sizeof kApps[0] ? type : 0;
}

u32 APP_Init(u32 type)
{
    gType = type;
    return 0;
}

u32 APP_Term(void)
{
    return 0;
}

u32 APP_GetType(void)
{
    return gType;
}

const char* APP_GetPath(void)
{
    return "/opt/bist";
}

const char* APP_GetNameFromType(u32 type)
{
    return kApps[known(type)].name;
}

const char* APP_GetName(void)
{
    return APP_GetNameFromType(gType);
}

const char* APP_GetFullNameFromType(u32 type)
{
    return kApps[known(type)].fullName;
}

const char* APP_GetFullName(void)
{
    return APP_GetFullNameFromType(gType);
}
