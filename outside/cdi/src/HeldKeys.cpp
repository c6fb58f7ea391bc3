/*
 * Keeps key presses for a device node in a small text file under the box root, one "word remoteId"
 * pair per line, until someone collects them. add appends and take reads and empties, both under
 * an exclusive lock on that file, so processes that use these functions do not mix their work.
 * Both find the file through path, whose empty result means there is nowhere to keep keys.
 */
#include "HeldKeys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>

namespace cdisim {
namespace held_keys {

namespace {

// An open of the node's file with an exclusive lock on it, closed (and the
// lock let go) with the object.
class LockedFile
{
public:
    LockedFile(const std::string& path, int flags) : mFd(open(path.c_str(), flags | O_CLOEXEC, 0600))
    {
        // Without the lock the file counts as not opened, so callers need to test only fd() for a
        // negative value.
        if (mFd >= 0 && flock(mFd, LOCK_EX) != 0) {
            close(mFd);
            mFd = -1;
        }
    }
    ~LockedFile()
    {
        if (mFd >= 0)
            close(mFd);   // also lets the lock go
    }
    // A copy would close the same descriptor a second time.
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    int fd() const { return mFd; }

private:
    int mFd;
};

} // namespace

std::string path(const std::string& root, const std::string& node)
{
    if (root.empty())
        return "";
    const size_t slash = node.rfind('/');
    // Only the last part of the node name is used: root "/box" and node "/dev/keys0" give
    // "/box/run/cdisim/held/keys0". A name ending in a slash leaves nothing and is refused.
    const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return "";
    return root + "/run/cdisim/held/" + name;
}

bool add(const std::string& root, const std::string& node, const std::vector<Key>& keys)
{
    const std::string file = path(root, node);
    if (file.empty())
        return false;
    if (keys.empty())
        return true;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    LockedFile held(file, O_WRONLY | O_CREAT | O_APPEND);
    if (held.fd() < 0)
        return false;
    std::string text;
    for (const Key& key : keys) {
        char line[32];
        // Two numbers of up to ten digits, a space, a newline and the terminator need 23 bytes.
        snprintf(line, sizeof line, "%" PRIu32 " %" PRIu32 "\n", key.word, key.remoteId);
        text += line;
    }
    return write(held.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::vector<Key> take(const std::string& root, const std::string& node)
{
    std::vector<Key> keys;
    const std::string file = path(root, node);
    if (file.empty())
        return keys;
    // Opened without O_CREAT, so taking never creates a file; writing is needed for the
    // truncation.
    LockedFile held(file, O_RDWR);
    if (held.fd() < 0)
        return keys;   // nothing was ever held
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(held.fd(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    // Done under the same lock as the read, so keys added in between cannot be lost.
    if (ftruncate(held.fd(), 0) != 0)
        return keys;   // taken nothing, rather than twice
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        uint32_t word = 0, remoteId = 0;
        // A line without two numbers is skipped, and the rest are still read.
        if (sscanf(text.substr(at, end - at).c_str(), "%" SCNu32 " %" SCNu32, &word, &remoteId) == 2)
            keys.push_back(Key{word, remoteId});
        at = end + 1;
    }
    return keys;
}

} // namespace held_keys
} // namespace cdisim
