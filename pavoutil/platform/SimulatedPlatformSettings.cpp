/*
 * Answers each platform question from a box object built for the current box root. A getter goes
 * through currentBox(), which takes the lock, compares roots, builds a new SimulatedBox if needed
 * and returns it. Building moves the paths under the root, applies platform.json and creates the
 * folders, in that order. Replaced boxes are kept, because a reference may still be in use.
 */
#include "platform/SimulatedPlatformSettings.h"

#include "platform/Q600BcmPlatformSettings.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <vector>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

// This build's platform values for one box root.
class SimulatedBox : public hardware::Q600BcmPlatformSettings
{
public:
    // The platform constructor has already run its maker rules, so overriding getManufacturer
    // later changes the name but not the sensor chosen from it.
    explicit SimulatedBox(const std::string& boxRoot) : root(boxRoot)
    {
        mStoragePath = boxPath(mStoragePath);
        mAssetsPath = boxPath(mAssetsPath);
        mLogPath = boxPath(mLogPath);
        applyOverrides();
        if (!root.empty())
            layOut();
    }

    const std::string root;

private:
    // A box comes with its storage and log folders; a fresh simulated box
    // gets them on first use.
    void layOut() const
    {
        // Existing folders are no error, and a failure is logged without stopping the loop.
        for (const std::string& folder : {mStoragePath, mLogPath, boxPath("/tmp")}) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error)
                KZ_LOG(0, "Cannot create %s: %s", folder.c_str(), error.message().c_str());
        }
    }

    void applyOverrides()
    {
        const std::string path = boxPath(SimulatedPlatformSettings::kOverridesFile);
        std::ifstream in(path);
        if (!in)
            return;   // no file: the platform's own values
        Json::Value overrides;
        Json::CharReaderBuilder builder;
        std::string errors;
        // Valid JSON that is not an object, such as an array, is refused too; the error text is
        // then empty.
        if (!Json::parseFromStream(builder, in, &overrides, &errors) || !overrides.isObject()) {
            KZ_LOG(0, "%s is not a JSON object, no value overridden: %s", path.c_str(),
                   errors.c_str());
            return;
        }
        for (const std::string& name : overrides.getMemberNames())
            applyOverride(name, overrides[name], path);
    }

    void applyOverride(const std::string& name, const Json::Value& value, const std::string& path)
    {
        if (name == "getStoragePath" || name == "getAssetsPath" || name == "getLogPath") {
            KZ_LOG(2, "%s: %s stays inside the box, not overridden", path.c_str(), name.c_str());
            return;
        }
#define TOLVANE_OVERRIDE(type, getter, field)                                              \
    if (name == #getter) {                                                                 \
        if (set(field, value))                                                             \
            KZ_LOG(4, "simulated box: %s = %s", #getter, text(value).c_str());            \
        else                                                                               \
            KZ_LOG(2, "%s: %s has the wrong type of value, ignored", path.c_str(), #getter); \
        return;                                                                            \
    }
        // Expands to one if per row, each returning on a match, so the message after it is reached
        // only by unknown names.
        TOLVANE_PLATFORM_VALUES(TOLVANE_OVERRIDE)
#undef TOLVANE_OVERRIDE
        KZ_LOG(2, "%s: no platform value named %s, ignored", path.c_str(), name.c_str());
    }

    static std::string text(const Json::Value& value)
    {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Json::writeString(writer, value);
    }

    // The type of the field picks the overload. A refused value leaves the field unchanged; here 1
    // and "true" are both refused.
    static bool set(bool& field, const Json::Value& value)
    {
        if (!value.isBool())
            return false;
        field = value.asBool();
        return true;
    }

    static bool set(int& field, const Json::Value& value)
    {
        if (!value.isInt())
            return false;
        field = value.asInt();
        return true;
    }

    template <typename Narrow>
    static bool setNarrow(Narrow& field, const Json::Value& value)
    {
        // Checked before the cast, which would turn 256 into 0 for a uint8_t. Negative numbers
        // already fail isUInt().
        if (!value.isUInt() || value.asUInt() > std::numeric_limits<Narrow>::max())
            return false;
        field = static_cast<Narrow>(value.asUInt());
        return true;
    }
    static bool set(uint16_t& field, const Json::Value& value) { return setNarrow(field, value); }
    static bool set(uint8_t& field, const Json::Value& value) { return setNarrow(field, value); }

    static bool set(std::string& field, const Json::Value& value)
    {
        if (!value.isString())
            return false;
        field = value.asString();
        return true;
    }
};

// Guards gCurrent and the retired list; retireCurrent() expects its caller to hold it.
std::mutex gLock;
SimulatedBox* gCurrent = nullptr;

// A box replaced while another thread may still be reading it is kept: roots
// change only when a test sets up, so these stay few.
void retireCurrent()
{
    // The list is never destroyed, so it remains usable while static objects are being torn down.
    static std::vector<SimulatedBox*>* retired = new std::vector<SimulatedBox*>;
    if (gCurrent)
        retired->push_back(gCurrent);
    gCurrent = nullptr;
}

// The reference is used after the lock is released, which works because a built box is neither
// changed nor deleted. Building happens under the lock, so other threads wait while the files are
// read.
const PlatformSettings& currentBox()
{
    std::lock_guard<std::mutex> guard(gLock);
    const std::string root = getBoxRoot();
    if (!gCurrent || gCurrent->root != root) {
        retireCurrent();
        gCurrent = new SimulatedBox(root);
    }
    return *gCurrent;
}

} // namespace

// Reads neither root nor files, so a file-static object can be built before a test picks its root.
SimulatedPlatformSettings::SimulatedPlatformSettings() {}

SimulatedPlatformSettings::~SimulatedPlatformSettings() {}

void SimulatedPlatformSettings::reload()
{
    std::lock_guard<std::mutex> guard(gLock);
    // Only drops the current box; the next getter call builds the new one.
    retireCurrent();
}

#define TOLVANE_SIMULATED_GETTER(type, getter, field) \
    type SimulatedPlatformSettings::getter() const { return currentBox().getter(); }
// The fields inherited by the outer object keep their base defaults and are not what these getters
// return.
TOLVANE_PLATFORM_VALUES(TOLVANE_SIMULATED_GETTER)
#undef TOLVANE_SIMULATED_GETTER

} // namespace Tolvane
