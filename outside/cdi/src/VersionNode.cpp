/*
 * Serves a block of version text as a readable, seekable device node. The text lives in mText,
 * which setText replaces under the simulator's lock before having the node's file updated. Reading
 * and seeking share the position in the open file, and neither locks by itself.
 */
#include "cdisim/VersionNode.h"

#include "cdi/cdi_versioninfo.h"
#include "cdisim/Simulator.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

const NodeRegistration kNodes{
    {CDI_NODE_VERSIONINFO, [] { return std::make_shared<VersionNode>(); }},
};

} // namespace

VersionNode::VersionNode()
    : mText("ManufacturerID:100\nModel:Q600\nSubModel:Q600\nDriverVersion:Tremon\n"
            "HardwareRevisionID:0.0\nCDICommonVersion:v5b0002\nESN:000000000000\n")
{
}

void VersionNode::setText(const std::string& text)
{
    auto guard = lock();
    mText = text;
    sim().updateNodeFileLocked(node());
}

bool VersionNode::fileContent(std::string& content) const
{
    content = mText;
    return true;
}

// Overrides the end that lseek measures from; a negative value returns to the real text size.
// Reading is not affected.
void VersionNode::setReportedSize(long size)
{
    auto guard = lock();
    mReportedSize = size;
}

// Returns what is left, at most length bytes: from position 100 of the 130-byte default text, a
// request for 64 gives 30. At or past the end it returns 0, and the sign test comes first because
// the cast would turn a negative position into a huge one.
ssize_t VersionNode::read(OpenFile& file, void* buffer, size_t length, std::unique_lock<std::mutex>&)
{
    if (file.position < 0 || static_cast<uint64_t>(file.position) >= mText.size())
        return 0;
    const size_t left = mText.size() - static_cast<size_t>(file.position);
    const size_t count = length < left ? length : left;
    memcpy(buffer, mText.data() + file.position, count);
    file.position += static_cast<int64_t>(count);
    return static_cast<ssize_t>(count);
}

off_t VersionNode::lseek(OpenFile& file, off_t offset, int whence)
{
    const int64_t size = mReportedSize >= 0 ? mReportedSize : static_cast<int64_t>(mText.size());
    int64_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = file.position;
        break;
    case SEEK_END:
        base = size;
        break;
    default:
        return -EINVAL;
    }
    // A failed seek leaves the position untouched. Seeking beyond the text is allowed, and the
    // next read then returns 0.
    if (base + offset < 0)
        return -EINVAL;
    file.position = base + offset;
    return static_cast<off_t>(file.position);
}

} // namespace cdisim
