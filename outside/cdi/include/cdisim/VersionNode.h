#pragma once

#include "cdisim/NodeModel.h"

namespace cdisim {

// The version-information node: a text of "name:value" lines, read as a
// file. Its file under the box root holds the same text, for the scripts
// that cat it. A test may make the node report a size larger than the text
// it then delivers.
class VersionNode : public NodeModel
{
public:
    VersionNode();

    // --- control (each takes the simulator's lock)
    void setText(const std::string& text);
    // The size lseek reports (negative: the text's own size).
    void setReportedSize(long size);

    // --- driver hooks
    ssize_t read(OpenFile& file, void* buffer, size_t length,
                 std::unique_lock<std::mutex>& lock) override;
    off_t lseek(OpenFile& file, off_t offset, int whence) override;
    bool fileContent(std::string& content) const override;

private:
    std::string mText;
    long mReportedSize = -1;
};

} // namespace cdisim
