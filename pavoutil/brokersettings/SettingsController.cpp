/*
 * Turns text requests into calls on one settings store and packs the outcome as JSON.
 * handleRequestMessage picks the command and fills two separate strings: the reply for the
 * requester, and a status post that is filled only when a reset or a set succeeds. Posts are built
 * by postOf from what the store holds or accepted. Nothing here delivers a post; the caller has to
 * pass it on.
 */
#include "SettingsController.h"

#include "JsonText.h"
#include "StatusProtocol.h"
#include "SettingsLocation.h"
#include "kz/Log.h"
#include "kz/Mutex.h"

KZ_LOG_MODULE()

using pavo_settings::SettingsStore;
namespace wire = pavo_status::wire;

namespace {

std::string postOf(const SettingsStore::Settings& settings)
{
    Json::Value root;
    Json::Value& values = root[wire::kPostStatus];
    // Made an object explicitly, because a fresh Json::Value is null and an empty settings map
    // would otherwise be written as null instead of {}.
    values = Json::Value(Json::objectValue);
    for (const auto& entry : settings)
        values[entry.first] = entry.second;
    return wire::writeJson(root);
}

} // namespace

SettingsController* SettingsController::getInstance()
{
    static Tolvane::Mutex creation;
    static SettingsController* instance = nullptr;
    // Taken on every call, so the pointer is never read while another thread is setting it.
    Tolvane::AutoLock lock(creation);
    if (!instance)
        instance = new SettingsController(pavo_settings::platformLocale());
    return instance;
}

SettingsController::SettingsController(int locale) : mStore(locale)
{
}

void SettingsController::getDefaultSettings(std::string& statusPost)
{
    loadSettings(pavo_settings::storageFolder(), statusPost);
}

void SettingsController::loadSettings(const std::string& folder, std::string& statusPost)
{
    mStore.load(folder);
    // The order matters: the upgrade works on what was just loaded, the save writes the upgraded
    // settings, and the post is built last so that it shows them too.
    mStore.upgradeVersion();
    mStore.save();
    statusPost = postOf(mStore.settings());
}

void SettingsController::Get(const std::string& key, std::string& reply)
{
    std::string value;
    mStore.get(key, value);
    Json::Value root;
    root[wire::kSettingValue] = value;
    reply = wire::writeJson(root);
}

bool SettingsController::Set(const std::string& key, const std::string& value,
                             std::string& statusPost)
{
    std::string normalised;
    switch (mStore.set(key, value, normalised)) {
    case SettingsStore::SetResult::kStored:
    case SettingsStore::SetResult::kAdded:
        // Posts the text the store handed back, not the caller's, and only this one key.
        statusPost = postOf({{key, normalised}});
        return true;
    case SettingsStore::SetResult::kUnknownKey:
    case SettingsStore::SetResult::kRefused:
        break;
    }
    return false;
}

void SettingsController::Reset(std::string& statusPost)
{
    mStore.reset();
    statusPost = postOf(mStore.settings());
}

bool SettingsController::Save()
{
    return mStore.save();
}

void SettingsController::shutdown()
{
    // The file is never held open between saves, so one save is all that is
    // left to do.
    mStore.save();
}

void SettingsController::handleRequestMessage(const std::string& request,
                                              std::string& statusPost, std::string& reply)
{
    KZ_LOG(6, "Handling request message [%s]", request.c_str());
    // Success is the default; failing branches overwrite it, and Get replaces it with the value
    // object.
    reply = wire::kSuccess;
    statusPost.clear();

    // These two commands are compared as bare text before any parsing, so they must match the
    // whole request exactly.
    if (request == wire::kReset) {
        Reset(statusPost);
    } else if (request == wire::kSave) {
        if (!Save())
            reply = wire::kError;
    } else {
        Json::Value root;
        if (!wire::parseJson(request, root)) {
            KZ_LOG(1, "Failed to parse buf [%s]", request.c_str());
            reply = wire::kError;
        } else if (const Json::Value* get = wire::findMember(root, wire::kGet)) {
            // Get is looked up first, so a request holding both Get and Set is only read and
            // changes nothing.
            if (get->isString()) {
                Get(get->asString(), reply);
            } else {
                KZ_LOG(1, "Unhandled command [%s]", request.c_str());
                reply = wire::kError;
            }
        } else if (const Json::Value* set = wire::findMember(root, wire::kSet);
                   set && set->isObject() && !set->empty()) {
            // Further members are dropped, not refused: given b and a, only a is set, and the
            // reply depends on a alone.
            if (set->size() > 1)
                KZ_LOG(2, "Expected only one member in Set json object!");
            // Members iterate in ascending byte order: the first is the one
            // whose name sorts first.
            const auto first = set->begin();
            // Only JSON strings are accepted: "5" goes on to Set, a bare 5 is answered with an
            // error.
            if (!first->isString()) {
                KZ_LOG(1, "Unhandled command [%s]", request.c_str());
                reply = wire::kError;
            } else if (!Set(first.name(), first->asString(), statusPost)) {
                reply = wire::kError;
            }
        } else {
            KZ_LOG(1, "Unhandled command [%s]", request.c_str());
            reply = wire::kError;
        }
    }

    KZ_LOG(6, "Replying with message [%s] in response to request message [%s]", reply.c_str(),
           request.c_str());
    if (!statusPost.empty())
        KZ_LOG(6, "Forwarding status update [%s] to StatusControllerr", statusPost.c_str());
}
