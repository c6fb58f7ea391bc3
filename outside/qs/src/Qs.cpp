/*
 * Answers code-database queries from a JSON file loaded into memory, and logs calls so that QsLog
 * can return them. QS_start loads the file, QS_retrieve_brands selects a device type, and the
 * model and code-set queries then work from that brand list. Each query leaves its result in the
 * single shared Kit, and the name getters index into that result. Public functions that use the
 * Kit take its mutex themselves, while the helpers that receive a Kit& expect it to be held
 * already.
 */
#include "qs/QsLog.h"
#include "qs/qs.h"

#include <json/json.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// The database is one JSON file:
//   {"version": "...",
//    "devices": [{"name": "TV", "brands": [{"name": "...", "codesets": ["..."],
//                 "models": [{"name": "...", "codesets": ["..."]}]}]}],
//    "codesets": {"<name>": "<binary as hexadecimal text>"}}
// A name matches a prefix when it starts with it, ignoring case; with fuzzy
// matching on (a threshold below 100) names that hold the prefix elsewhere
// follow the prefix hits.

namespace {

enum ErrorCode : QS_s32 { kOk = 0, kNotStarted = 1, kBadDatabase = 2, kBadIndex = 3, kNoCodeSet = 4, kBadArgument = 5 };

// The lock guards every other field. It is not recursive, so a function holding it must not call
// another one that takes it, such as QsLog::calls.
struct Kit {
    std::mutex lock;
    Json::Value db;
    bool started = false;
    // Holds the last failure: a successful call does not set it back to kOk.
    QS_s32 lastError = kOk;
    // Model matching is fuzzy below 100, so the starting 0 has it on until a caller sets 100.
    int threshold = 0;
    std::vector<std::string> deviceTypes;
    // A position in the database's "devices" array; -1 means no device type is selected, which
    // makes selectedBrand return null.
    int deviceIndex = -1;                 // of the last brand query
    std::vector<std::string> brands;
    std::vector<std::string> models;      // of the last model query
    // A position in brands, not in the database, so it is read against whichever brand list is
    // held at the time.
    int modelBrand = -1;
    std::vector<std::string> codeSets;
    // Backs the pointer given out by QS_get_codeset_binary, so it must outlive that call.
    std::vector<QS_u8> binary;
    std::vector<std::string> calls;
};

// Created on the first call, which C++ makes safe between threads, and never deleted.
Kit& kit()
{
    static Kit* const k = new Kit();   // callers may outlive static objects
    return *k;
}

// Drops the oldest entry once 10000 are held, so a long run cannot grow the log without bound.
void note(Kit& k, const std::string& call)
{
    if (k.calls.size() >= 10000)
        k.calls.erase(k.calls.begin());
    k.calls.push_back(call);
}

std::string lower(std::string text)
{
    // tolower is undefined for negative values, so a char above 0x7F must go through unsigned char
    // first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Collects prefix hits and inner hits apart, then joins them, each group in database order. With
// prefix "br", the names "Abro" and "Bravo" give "Bravo" alone, or "Bravo", "Abro" when fuzzy is
// set. Anything but an array gives an empty list, and entries without a text name are skipped.
std::vector<std::string> match(const Json::Value& items, const std::string& prefix, bool fuzzy)
{
    std::vector<std::string> hits;
    std::vector<std::string> near;
    const std::string wanted = lower(prefix);
    if (!items.isArray())
        return hits;
    for (const Json::Value& item : items) {
        if (!item.isObject() || !item["name"].isString())
            continue;
        const std::string name = item["name"].asString();
        const std::string key = lower(name);
        // An empty prefix compares equal at length 0, so it selects every named item; a name
        // shorter than the prefix never compares equal.
        if (key.compare(0, wanted.size(), wanted) == 0)
            hits.push_back(name);
        else if (fuzzy && !wanted.empty() && key.find(wanted) != std::string::npos)
            near.push_back(name);
    }
    hits.insert(hits.end(), near.begin(), near.end());
    return hits;
}

// Exact and case-sensitive, unlike match; the first of several equal names wins. The pointer leads
// into the database itself, so it must be used before the lock is released.
const Json::Value* findNamed(const Json::Value& items, const std::string& name)
{
    if (!items.isArray())
        return nullptr;
    for (const Json::Value& item : items)
        if (item.isObject() && item["name"].isString() && item["name"].asString() == name)
            return &item;
    return nullptr;
}

// Goes from index to name to JSON entry, because a prefix filter shifts positions: the brand at
// index 0 of the filtered list may be the fourth one in the database.
const Json::Value* selectedBrand(Kit& k, QS_s32 brandIndex)
{
    if (k.deviceIndex < 0 || brandIndex < 0 || static_cast<size_t>(brandIndex) >= k.brands.size())
        return nullptr;
    const Json::Value& device = k.db["devices"][k.deviceIndex];
    return findNamed(device["brands"], k.brands[brandIndex]);
}

// Replaces the old list even when names is missing or not an array; that counts as 0 names, not as
// an error.
QS_s32 takeNames(const Json::Value& names, std::vector<std::string>& into)
{
    into.clear();
    if (!names.isArray())
        return 0;
    for (const Json::Value& name : names)
        if (name.isString())
            into.push_back(name.asString());
    return static_cast<QS_s32>(into.size());
}

// The returned text belongs to the list, so it lasts only until that list is rebuilt.
const char* nameAt(Kit& k, const std::vector<std::string>& names, QS_s32 index)
{
    if (index < 0 || static_cast<size_t>(index) >= names.size()) {
        k.lastError = kBadIndex;
        return nullptr;
    }
    return names[index].c_str();
}

// Gives 0 to 15 for a hexadecimal digit of either case, and -1 for any other character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

namespace qssim {

// Returns a copy made under the lock, so the caller can walk it while other threads add calls.
std::vector<std::string> QsLog::calls()
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    return k.calls;
}

void QsLog::clear()
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    k.calls.clear();
}

// Rebuilds the values from the log text. It takes no lock of its own because calls() does, and
// since calls are logged before their range check, refused thresholds appear too.
std::vector<int> QsLog::thresholds()
{
    static const std::string kCall = "QS_Option_set_minimum_fuzzy_threshold ";
    std::vector<int> result;
    for (const std::string& call : calls())
        if (call.compare(0, kCall.size(), kCall) == 0)
            result.push_back(std::stoi(call.substr(kCall.size())));
    return result;
}

} // namespace qssim

extern "C" {

const char* QS_getVersionString(void)
{
    return "QS stand-in 1.0";
}

// Parses into a local value first, so a file that fails to load leaves the previous database and
// selections in use.
QS_s32 QS_start(const char* path)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    note(k, std::string("QS_start ") + (path ? path : ""));
    if (!path) {
        k.lastError = kBadArgument;
        return -1;
    }
    std::ifstream in(path);
    Json::Value db;
    Json::CharReaderBuilder reader;
    std::string errors;
    if (!in || !Json::parseFromStream(reader, in, &db, &errors) || !db.isObject() || !db["devices"].isArray()) {
        k.lastError = kBadDatabase;
        return -1;
    }
    k.db = db;
    k.started = true;
    // The old selections are positions and names from the replaced database, so they are dropped
    // with it.
    k.deviceIndex = -1;
    k.brands.clear();
    k.models.clear();
    k.codeSets.clear();
    return 0;
}

const char* QS_getLocalDBVersionString(void)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    // One string per thread keeps the returned pointer valid after the lock is released, until the
    // same thread calls again.
    static thread_local std::string version;
    version = k.db["version"].isString() ? k.db["version"].asString() : "unknown";
    return version.c_str();
}

QS_s32 QS_retrieve_device_types(void)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    note(k, "QS_retrieve_device_types");
    if (!k.started) {
        k.lastError = kNotStarted;
        return -1;
    }
    k.deviceTypes.clear();
    // A device without a text name still gets an empty entry, so the count and the positions agree
    // with the database array.
    for (const Json::Value& device : k.db["devices"])
        k.deviceTypes.push_back(device.isObject() && device["name"].isString() ? device["name"].asString() : "");
    return static_cast<QS_s32>(k.deviceTypes.size());
}

const char* QS_get_device_type_name(QS_s32 index)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    return nameAt(k, k.deviceTypes, index);
}

QS_s32 QS_retrieve_brands(const char* deviceTypeName, const char* prefix)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    const std::string device = deviceTypeName ? deviceTypeName : "";
    const std::string start = prefix ? prefix : "";
    note(k, "QS_retrieve_brands " + device + " " + start);
    if (!k.started) {
        k.lastError = kNotStarted;
        return -1;
    }
    const Json::Value& devices = k.db["devices"];
    // Deselected first, so that an unknown device type leaves no earlier one selected.
    k.deviceIndex = -1;
    // The loop does not stop at a hit: of several devices with the same name, the last is
    // selected.
    for (Json::ArrayIndex i = 0; i < devices.size(); ++i)
        if (devices[i].isObject() && devices[i]["name"].isString() && devices[i]["name"].asString() == device)
            k.deviceIndex = static_cast<int>(i);
    if (k.deviceIndex < 0) {
        k.lastError = kBadArgument;
        k.brands.clear();
        return -1;
    }
    // Brands match by prefix only, whatever the threshold is.
    k.brands = match(devices[k.deviceIndex]["brands"], start, false);
    return static_cast<QS_s32>(k.brands.size());
}

const char* QS_get_brand_name(QS_s32 index)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    return nameAt(k, k.brands, index);
}

QS_s32 QS_Option_set_minimum_fuzzy_threshold(QS_s32 threshold)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    note(k, "QS_Option_set_minimum_fuzzy_threshold " + std::to_string(threshold));
    if (threshold < 0 || threshold > 100) {
        k.lastError = kBadArgument;
        return 1;
    }
    k.threshold = threshold;
    return 0;
}

QS_s32 QS_retrieve_models(QS_s32 brandIndex, const char* prefix)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    const std::string start = prefix ? prefix : "";
    note(k, "QS_retrieve_models " + std::to_string(brandIndex) + " " + start);
    const Json::Value* brand = selectedBrand(k, brandIndex);
    if (!brand) {
        // selectedBrand also fails before QS_start, so the started flag decides which error is
        // reported.
        k.lastError = k.started ? kBadIndex : kNotStarted;
        return -1;
    }
    k.models = match((*brand)["models"], start, k.threshold < 100);
    // Remembered for QS_retrieve_codesets, which is given only a model index and must find the
    // brand again.
    k.modelBrand = brandIndex;
    return static_cast<QS_s32>(k.models.size());
}

const char* QS_get_model_name(QS_s32 index)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    return nameAt(k, k.models, index);
}

QS_s32 QS_retrieve_codesets_by_brand(QS_s32 brandIndex)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    note(k, "QS_retrieve_codesets_by_brand " + std::to_string(brandIndex));
    const Json::Value* brand = selectedBrand(k, brandIndex);
    if (!brand) {
        k.lastError = k.started ? kBadIndex : kNotStarted;
        return -1;
    }
    return takeNames((*brand)["codesets"], k.codeSets);
}

// Looks the model up by name under the brand of the last model query, so the brand list used for
// that query must still be in place.
QS_s32 QS_retrieve_codesets(QS_s32 modelIndex)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    note(k, "QS_retrieve_codesets " + std::to_string(modelIndex));
    const Json::Value* brand = selectedBrand(k, k.modelBrand);
    if (!brand || modelIndex < 0 || static_cast<size_t>(modelIndex) >= k.models.size()) {
        k.lastError = k.started ? kBadIndex : kNotStarted;
        return -1;
    }
    const Json::Value* model = findNamed((*brand)["models"], k.models[modelIndex]);
    return model ? takeNames((*model)["codesets"], k.codeSets) : -1;
}

const char* QS_get_codeset_name(QS_s32 index)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    return nameAt(k, k.codeSets, index);
}

// The outputs are written only after the whole text has decoded, so on failure the caller's
// pointer and length keep their old values.
QS_s32 QS_get_codeset_binary(const char* name, QS_u8** data, QS_s32* length)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    note(k, std::string("QS_get_codeset_binary ") + (name ? name : ""));
    if (!name || !data || !length) {
        k.lastError = kBadArgument;
        return kBadArgument;
    }
    const Json::Value& text = k.db["codesets"][name];
    if (!k.started || !text.isString()) {
        k.lastError = kNoCodeSet;
        return kNoCodeSet;
    }
    const std::string hex = text.asString();
    k.binary.clear();
    // Takes two digits per byte, high half first: "a5" gives 10 * 16 + 5 = 165. Empty text gives a
    // length of 0 and still succeeds.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            k.lastError = kBadDatabase;
            return kBadDatabase;
        }
        k.binary.push_back(static_cast<QS_u8>(high * 16 + low));
    }
    *data = k.binary.data();
    *length = static_cast<QS_s32>(k.binary.size());
    return 0;
}

QS_s32 QS_get_last_error_code(void)
{
    Kit& k = kit();
    std::lock_guard<std::mutex> guard(k.lock);
    return k.lastError;
}

} // extern "C"
