/*
 * Keeps one server URL on disk as a single name/value pair under the storage folder. Writing first
 * removes the old file and then dumps a new one, while reading parses the file with the same two
 * delimiters, which must stay equal on both sides.
 */
#include "ServerInfoFile.h"

#include "kz/Log.h"
#include "pavocommon/NameValuePairs.h"
#include "pavocommon/PavoAssets.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

ServerInfoFile::ServerInfoFile()
    : mPath(new Tolvane::Path(pavo_common::PavoAssets::getSingleton()->getStoragePath()))
{
    mPath->append(kFileName);
}

ServerInfoFile::~ServerInfoFile()
{
    delete mPath;
}

bool ServerInfoFile::exists() const
{
    return mPath->exists();
}

bool ServerInfoFile::clear()
{
    if (mPath->exists() && mPath->remove() != 0)
        KZ_LOG(2, "Could not unlink %s to default server name", mPath->c_str());
    return true;
}

bool ServerInfoFile::setServerInformation(std::string& url)
{
    clear();
    // The old file is removed by now, so an empty or refused URL leaves nothing remembered.
    if (url.empty())
        return true;
    // The file has no escaping: a delimiter in the URL would split the pair
    // and the file would read back as something else.
    if (url.find(';') != std::string::npos || url.find('=') != std::string::npos) {
        KZ_LOG(2, "server URL [%s] holds ';' or '=' and cannot be remembered", url.c_str());
        return true;
    }
    const NameValuePairs pairs(std::string(kDescriptionName) + "=" + url + ";", ';', '=', false);
    pairs.dumpToFile(mPath->c_str(), ';', '=');
    return true;
}

bool ServerInfoFile::getServerInformation(std::string& url)
{
    if (!mPath->exists())
        return false;
    const NameValuePairs pairs = NameValuePairs::readFromFile(mPath->c_str(), ';', '=');
    pairs.get(kDescriptionName, url);
    return true;
}

} // namespace pavo_upnp
