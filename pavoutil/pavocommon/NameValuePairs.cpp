/*
 * Parses delimited text into two parallel vectors, answers lookups by name, and saves and reloads
 * the list as a file that carries its own path and pair count. A position in mNames belongs to the
 * same position in mValues, so both must grow and shrink together. Lookups by name go through
 * findName, and the numeric ones then through scanNumber. dumpToFile writes a header pair ahead of
 * the list; readFromFile parses with the same constructor, checks the header and removes it. A
 * file must be read with the path spelling and delimiters it was written with, or its header does
 * not match.
 */
#include "pavocommon/NameValuePairs.h"

#include "pavocommon/StrTokens.h"

#include "kz/Log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace {

// A state file is a few hundred bytes; anything this large is not one.
constexpr off_t kMaxFileSize = 1 << 20;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // 99 lies above each base used here, so the one test "digit value below base" also ends the
    // scan at any other character.
    return 99;
}

// A number at the start of a text as the scanf integer conversions read it:
// blanks, an optional sign, then digits of the base (0: "%i", where "0x"
// means hexadecimal and a leading "0" octal). False when no digit stands
// there or the magnitude passes `limit`.
bool scanNumber(const std::string& text, int base, unsigned long long limit, bool& negative,
                unsigned long long& magnitude)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (base == 0) {
        base = 10;
        // The leading 0 is not skipped but read as an octal digit, so a plain "0" still counts as
        // a number. "0x" is skipped only when a hexadecimal digit follows: "0x1F" is 31, but "0xg"
        // is read as 0 and ends at the x.
        if (i < n && text[i] == '0') {
            base = 8;
            if (i + 2 < n && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                digitValue(text[i + 2]) < 16) {
                base = 16;
                i += 2;
            }
        }
    }
    magnitude = 0;
    bool any = false;
    for (; i < n && digitValue(text[i]) < base; ++i) {
        const unsigned digit = static_cast<unsigned>(digitValue(text[i]));
        // Tests for overflow before multiplying. With limit 4294967295 and base 10, the magnitude
        // 429496729 may take a 5, since (limit - 5) / 10 is 429496729, but for a 6 the quotient is
        // 429496728 and the number is refused.
        if (magnitude > (limit - digit) / static_cast<unsigned>(base))
            return false;
        magnitude = magnitude * static_cast<unsigned>(base) + digit;
        any = true;
    }
    // Blanks or a sign with no digit after them end here as a failure.
    return any;
}

// Writes all of it, through interrupted and partial writes.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t r = write(fd, text.data() + done, text.size() - done);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero is treated as a failure too, so a write that makes no progress cannot keep the loop
        // running.
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// A bare file name lies in ".", and a file directly under the root needs "/" because cutting at
// the slash would leave an empty path.
std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

NameValuePairs::NameValuePairs() {}

NameValuePairs::NameValuePairs(const std::string& text, char pairDelimiter,
                               char nameValueDelimiter, bool trimSpaces)
{
    if (KZ_LOG_ON(6))
        KZ_LOG(6, "[%s][%c][%c][%d]", text.c_str(), pairDelimiter, nameValueDelimiter,
               trimSpaces ? 1 : 0);
    // Splits twice, first into pairs and then each pair into its parts. Both vectors are filled in
    // the same branch, so a dropped piece cannot shift names against values.
    const StrTokens tokens(text, pairDelimiter, trimSpaces);
    for (unsigned int i = 0; i < tokens.size(); ++i) {
        const StrTokens parts(tokens[i], nameValueDelimiter, trimSpaces);
        if (parts.size() == 2) {
            mNames.push_back(parts[0]);
            mValues.push_back(parts[1]);
        } else {
            KZ_LOG(2,
                   "Invalid StrToken parsed: i = |%u|, tok[i] = |%s|, PairDelimiter=|%c|, "
                   "NameValueDelimiter=|%c|, trim_spaces = |%s|.",
                   i, tokens[i].c_str(), pairDelimiter, nameValueDelimiter,
                   trimSpaces ? "true" : "false");
        }
    }
    dump("NameValuePairs::NameValuePairs");
}

NameValuePairs::~NameValuePairs() {}

bool NameValuePairs::findName(const std::string& name, unsigned int& index) const
{
    for (unsigned int i = 0; i < mNames.size(); ++i) {
        if (mNames[i] == name) {
            index = i;
            return true;
        }
    }
    // 0 is also a valid position, so callers must go by the result and not by the index.
    index = 0;
    return false;
}

bool NameValuePairs::contains(const std::string& name) const
{
    unsigned int index;
    return findName(name, index);
}

bool NameValuePairs::get(const std::string& name, std::string& value) const
{
    unsigned int index;
    if (!findName(name, index))
        return false;
    value = mValues[index];
    return true;
}

bool NameValuePairs::get(const std::string& name, unsigned int& value) const
{
    unsigned int index;
    bool negative;
    unsigned long long magnitude;
    // The limit applies to the digits without the sign, so "-1" passes and becomes 4294967295.
    if (!findName(name, index) || !scanNumber(mValues[index], 10, UINT_MAX, negative, magnitude))
        return false;
    // "%u" takes a minus as the two's complement.
    value = negative ? 0u - static_cast<unsigned int>(magnitude) : static_cast<unsigned int>(magnitude);
    return true;
}

bool NameValuePairs::get(const std::string& name, int& value) const
{
    unsigned int index;
    bool negative;
    unsigned long long magnitude;
    // The limit is one above INT_MAX because -2147483648 is a valid int; the test that follows
    // refuses the same magnitude when it has no minus.
    if (!findName(name, index) ||
        !scanNumber(mValues[index], 10, static_cast<unsigned long long>(INT_MAX) + 1, negative,
                    magnitude))
        return false;
    if (!negative && magnitude > static_cast<unsigned long long>(INT_MAX))
        return false;
    // Negated as a long long, since the magnitude 2147483648 does not fit an int.
    value = negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
    return true;
}

const std::string& NameValuePairs::getStr(const char* name) const
{
    unsigned int index;
    if (!findName(name, index))
        throw "Name not found in NameValuePairs";
    // The reference points into the list, so it lasts only while the list is neither changed nor
    // destroyed.
    return mValues[index];
}

uint32_t NameValuePairs::getU32(const char* name) const
{
    const std::string& value = getStr(name);
    if (value.empty()) {
        // The thrown text must outlive this call: it lives until the next
        // such failure on the same thread.
        static thread_local std::string message;
        message = std::string("empty value on NameValuePairs::getU32[") + name + "]";
        throw message.c_str();
    }
    bool negative;
    unsigned long long magnitude;
    // Base 0 lets the text choose its base: "10" is 10, "010" is 8 and "0x10" is 16. A minus wraps
    // around as in the unsigned get.
    if (!scanNumber(value, 0, UINT32_MAX, negative, magnitude))
        throw "cannot convert string to uint32_t in NameValuePairs::getU32";
    return negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
}

void NameValuePairs::dump(const char* label) const
{
    if (!KZ_LOG_ON(6))
        return;
    KZ_LOG(6, "DUMP: %s size=%zu", label, static_cast<size_t>(mNames.size()));
    for (unsigned int i = 0; i < mNames.size(); ++i)
        KZ_LOG(6, "NV [%s]=[%s]", mNames[i].c_str(), mValues[i].c_str());
}

void NameValuePairs::dumpToFile(const char* path, char pairDelimiter, char nameValueDelimiter) const
{
    // The new content goes to a temporary file beside the old one, reaches
    // the disk, and only then takes the old file's name: a crash at any
    // point leaves either the old file or the new one, never a torn one.
    std::string temporary = std::string(path) + ".XXXXXX";
    // mkostemp writes the chosen name over the six X in place, so from here on temporary holds the
    // real file name. Lying in the same folder keeps the later rename within one file system.
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        KZ_LOG(0, "Could not open %s for writing", path);
        return;
    }
    struct stat old;
    // mkostemp creates the file for its owner alone; the old file's permission bits are copied so
    // that replacing it does not shut out other readers. Without an old file it gets 0644.
    fchmod(fd, stat(path, &old) == 0 ? (old.st_mode & 07777) : 0644);

    bool written = true;
    char header[32];
    // The count leaves out the header pair itself, which is why hasValidHeader compares it with
    // the list's size less one.
    snprintf(header, sizeof header, "%c%zu%c", nameValueDelimiter,
             static_cast<size_t>(mNames.size()), pairDelimiter);
    if (!writeAll(fd, kHeaderPrefix + std::string(path) + header)) {
        KZ_LOG(0, "Error writing NameValuePair header[NameValuePair%s%c%zu] to file %s, aborting..",
               path, nameValueDelimiter, static_cast<size_t>(mNames.size()), path);
        written = false;
    }
    for (unsigned int i = 0; written && i < mNames.size(); ++i) {
        const std::string pair = mNames[i] + nameValueDelimiter + mValues[i] + pairDelimiter;
        if (!writeAll(fd, pair)) {
            KZ_LOG(0, "Error writing NameValuePair[%s%c%s] to file %s, aborting..",
                   mNames[i].c_str(), nameValueDelimiter, mValues[i].c_str(), path);
            written = false;
        }
    }
    if (written && fsync(fd) != 0) {
        KZ_LOG(0, "Could not flush %s to disk: %s", temporary.c_str(), strerror(errno));
        written = false;
    }
    // close stands first in the condition so that the descriptor is released after a failed write
    // as well; its own error is reported only if nothing failed before.
    if (close(fd) != 0 && written) {
        KZ_LOG(0, "Could not close %s: %s", temporary.c_str(), strerror(errno));
        written = false;
    }
    if (written && rename(temporary.c_str(), path) != 0) {
        KZ_LOG(0, "Could not replace %s: %s", path, strerror(errno));
        written = false;
    }
    // The old file is still in place on this path, because a failed rename leaves it alone; only
    // the temporary file has to go.
    if (!written) {
        unlink(temporary.c_str());
        return;
    }
    // Makes the new name itself survive a power cut.
    const int folder = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed is not reported, since the file already has its
    // new name.
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
}

NameValuePairs NameValuePairs::readFromFile(const char* path, char pairDelimiter,
                                            char nameValueDelimiter)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KZ_LOG(0, "Could not find file %s for reading", path);
        return NameValuePairs();
    }
    struct stat info;
    // A folder, a device or a file above 1 MiB is turned away but left on disk, unlike a file with
    // a bad header.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
        KZ_LOG(0, "Could not find file %s for reading", path);
        close(fd);
        return NameValuePairs();
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    int failure = 0;
    while (got < text.size()) {
        const ssize_t r = read(fd, &text[got], text.size() - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            failure = errno;
        // Zero before the expected size means the file became shorter after fstat; what was read
        // goes on to the header check.
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    // A file that could not be read is not known to be damaged: keep it.
    if (failure) {
        KZ_LOG(0, "Could not read %s: %s", path, strerror(failure));
        return NameValuePairs();
    }
    // The text ends at the first zero byte, as it always has.
    text.resize(strnlen(text.c_str(), got));

    NameValuePairs list(text, pairDelimiter, nameValueDelimiter, false);
    // An empty file fails here, and so does one where the parser dropped a pair, because the count
    // no longer agrees.
    if (!hasValidHeader(list, path)) {
        KZ_LOG(2, "File %s does not have valid header removing file", path);
        if (unlink(path) != 0)
            KZ_LOG(2, "Could not unlink nameValuePair file %s", path);
        return NameValuePairs();
    }
    unsigned int header;
    // hasValidHeader has just found this name, so the result needs no test. The same position is
    // then erased from both vectors to keep them aligned.
    list.findName(kHeaderPrefix + std::string(path), header);
    list.mNames.erase(header);
    list.mValues.erase(header);
    return list;
}

bool NameValuePairs::hasValidHeader(const NameValuePairs& list, const char* path)
{
    if (list.mNames.empty())
        return false;
    unsigned int index;
    if (!list.findName(kHeaderPrefix + std::string(path), index))
        return false;
    bool negative;
    unsigned long long count;
    if (!scanNumber(list.mValues[index], 10, UINT_MAX, negative, count) || negative)
        return false;
    // Three parsed pairs, the header among them, need a count of 2. The return for an empty list
    // above keeps the subtraction from wrapping around.
    return count == list.mNames.size() - 1;
}
