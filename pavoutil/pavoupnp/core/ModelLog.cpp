/*
 * Writes a message and a line feed to the file a harness set, and drops it if logging is off, no
 * file is set or the text is null.
 */
#include "ModelLog.h"

#include <cstring>

#include "kz/File.h"

namespace pavotestmodel {

namespace {
bool gModelLogging = false;
Tolvane::File* gSink = nullptr;
} // namespace

void setModelLogging(bool on)
{
    gModelLogging = on;
}

void setFile(Tolvane::File* sink)
{
    gSink = sink;
}

void MODEL_LOG(const char* text)
{
    if (!gModelLogging || !gSink || !text)
        return;
    gSink->write(text, static_cast<int>(strlen(text)));
    gSink->write("\n", 1);
}

} // namespace pavotestmodel
