#include "ScriptedRCS.h"

#include "StatusManager.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <sstream>

KZ_LOG_MODULE()

namespace pavo_rcs {

namespace {

class TextNode final : public MatchNode
{
public:
    explicit TextNode(std::string text) : mText(std::move(text)) {}
    std::string getText() const override { return mText; }

private:
    std::string mText;
};

class TextList final : public MatchList
{
public:
    explicit TextList(const std::vector<std::string>& texts)
    {
        for (const std::string& text : texts)
            mNodes.emplace_back(new TextNode(text));
    }
    size_t size() const override { return mNodes.size(); }
    MatchNode* at(size_t index) const override { return index < mNodes.size() ? mNodes[index].get() : nullptr; }

private:
    std::vector<std::unique_ptr<TextNode>> mNodes;
};

std::mutex gInstanceMutex;
ScriptedRCS* gInstance = nullptr;

RCS* make(pavo_rendering::IInputDispatcher*, pavo_localui::ISettingsManager*)
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    gInstance = new ScriptedRCS();
    return gInstance;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool matches(const std::string& name, const std::string& search)
{
    return search.empty() || lower(name).find(lower(search)) == 0;
}

std::vector<std::string> strings(const Json::Value& value)
{
    std::vector<std::string> out;
    if (value.isArray())
        for (const Json::Value& item : value)
            if (item.isString())
                out.push_back(item.asString());
    return out;
}

const char* successEvent(ScriptedRCS::Operation operation)
{
    switch (operation) {
    case ScriptedRCS::kPair: return RCS::kPairSuccess;
    case ScriptedRCS::kProgram: return RCS::kProgramSuccess;
    case ScriptedRCS::kCopy: return RCS::kCopySuccess;
    case ScriptedRCS::kVolumeLock: return RCS::kVolumeLockSuccess;
    case ScriptedRCS::kMultibox: return RCS::kMultiboxSuccess;
    }
    return "";
}

const char* failureEvent(ScriptedRCS::Operation operation)
{
    switch (operation) {
    case ScriptedRCS::kPair: return RCS::kPairFailure;
    case ScriptedRCS::kProgram: return RCS::kProgramFailure;
    case ScriptedRCS::kCopy: return RCS::kCopyFailure;
    case ScriptedRCS::kVolumeLock: return RCS::kVolumeLockFailure;
    case ScriptedRCS::kMultibox: return RCS::kMultiboxFailure;
    }
    return "";
}

} // namespace

void ScriptedRCS::install()
{
    setRCSMaker(&make);
}

ScriptedRCS* ScriptedRCS::instance()
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    return gInstance;
}

ScriptedRCS::ScriptedRCS() : mThread(new Tolvane::EventThread("ScriptedRCS"))
{
    reset();
}

ScriptedRCS::~ScriptedRCS()
{
    mThread->shutdown();
}

bool ScriptedRCS::loadCodeDatabase(const std::string& path)
{
    std::ifstream in(path);
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &document, &errors) || !document["brands"].isArray()) {
        KZ_LOG(0, "ScriptedRCS: %s is no code database: %s", path.c_str(), errors.c_str());
        return false;
    }
    std::vector<Brand> brands;
    for (const Json::Value& item : document["brands"]) {
        if (!item.isObject() || !item["name"].isString())
            continue;
        Brand brand;
        brand.name = item["name"].asString();
        brand.codeSets = strings(item["codeSets"]);
        for (const Json::Value& modelItem : item["models"]) {
            if (!modelItem.isObject() || !modelItem["name"].isString())
                continue;
            Model model{modelItem["name"].asString(), strings(modelItem["codeSets"])};
            for (const std::string& id : model.codeSets)
                if (std::find(brand.codeSets.begin(), brand.codeSets.end(), id) == brand.codeSets.end())
                    brand.codeSets.push_back(id);
            brand.models.push_back(model);
        }
        brands.push_back(brand);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mBrands = brands;
    return true;
}

void ScriptedRCS::reset()
{
    mThread->removeAll();
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
    mOutcomes.clear();
    mProgrammedInfo.clear();
    mProgrammedBrand.clear();
    mBrand.clear();
    mModel.clear();
    mRemoteType = "IR";
    mReceiverCode = "0x0C";
    mKeyInputType = kKeyInputRF4CE;
    mBatteryStatus = kBatteryQueryFailed;
    mBatteryAnswer = 100;
    mBatteryDelayMs = 0;
    mProgramState = kProgramFree;
    mMode = kModeTV;
    mDevice = kDeviceTV;
    mMultiboxActivated = false;
    mReceiverCodeAccepted = true;
}

void ScriptedRCS::setKeyInputType(int type)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mKeyInputType = type;
}

void ScriptedRCS::setOutcome(Operation operation, bool success, unsigned delayMs)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mOutcomes[operation] = Outcome{success, delayMs};
}

void ScriptedRCS::setProgramState(ProgramState state)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mProgramState = state;
}

void ScriptedRCS::setProgrammedInfo(RemoteMode mode, const std::string& info, const std::string& brand)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mProgrammedInfo[mode] = info;
    mProgrammedBrand[mode] = brand;
}

void ScriptedRCS::setBatteryAnswer(int status, unsigned delayMs)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mBatteryAnswer = status;
    mBatteryDelayMs = delayMs;
}

void ScriptedRCS::setReceiverCodeAccepted(bool accepted)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mReceiverCodeAccepted = accepted;
}

std::vector<std::string> ScriptedRCS::calls()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

void ScriptedRCS::log(const std::string& call)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(call);
}

void ScriptedRCS::post(std::string event)
{
    KZ_LOG(5, "ScriptedRCS: posting [%s]", event.c_str());
    StatusManager::getInstance(false)->postEvent(event, "", 0);
}

void ScriptedRCS::finish(Operation operation)
{
    Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found = mOutcomes.find(operation);
        if (found != mOutcomes.end())
            outcome = found->second;
    }
    const std::string event = outcome.success ? successEvent(operation) : failureEvent(operation);
    (new Tolvane::AsyncEventAgent1<ScriptedRCS, std::string>(this, &ScriptedRCS::post, event))
        ->sendTimed(mThread.get(), outcome.delayMs);
}

const ScriptedRCS::Brand* ScriptedRCS::selectedBrand() const
{
    for (const Brand& brand : mBrands)
        if (brand.name == mBrand)
            return &brand;
    return nullptr;
}

MatchList* ScriptedRCS::getBrandList(const std::string& search)
{
    log("getBrandList " + search);
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> names;
    for (const Brand& brand : mBrands)
        if (matches(brand.name, search))
            names.push_back(brand.name);
    return new TextList(names);
}

MatchList* ScriptedRCS::getModelList(const std::string& search)
{
    log("getModelList " + search);
    std::lock_guard<std::mutex> lock(mMutex);
    const Brand* brand = selectedBrand();
    if (!brand)
        return nullptr;
    std::vector<std::string> names;
    for (const Model& model : brand->models)
        if (matches(model.name, search))
            names.push_back(model.name);
    return new TextList(names);
}

MatchList* ScriptedRCS::getCodeSetList()
{
    log("getCodeSetList");
    std::lock_guard<std::mutex> lock(mMutex);
    const Brand* brand = selectedBrand();
    if (!brand)
        return nullptr;
    for (const Model& model : brand->models)
        if (!mModel.empty() && model.name == mModel)
            return new TextList(model.codeSets);
    return new TextList(brand->codeSets);
}

MatchList* ScriptedRCS::getAllowedBrandList()
{
    log("getAllowedBrandList");
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> names;
    for (const auto& entry : mProgrammedBrand)
        if (!entry.second.empty())
            names.push_back(entry.second);
    return new TextList(names);
}

void ScriptedRCS::selectBrand(const std::string& name)
{
    log("selectBrand " + name);
    std::lock_guard<std::mutex> lock(mMutex);
    mBrand = name;
    mModel.clear();
}

void ScriptedRCS::selectModel(const std::string& name)
{
    log("selectModel " + name);
    std::lock_guard<std::mutex> lock(mMutex);
    mModel = name;
}

std::string ScriptedRCS::getSelectedBrandName()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mBrand;
}

void ScriptedRCS::selectRemoteMode(RemoteMode mode)
{
    log("selectRemoteMode " + std::to_string(mode));
    std::lock_guard<std::mutex> lock(mMutex);
    mMode = mode;
}

RCS::RemoteMode ScriptedRCS::getSelectedRemoteMode()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mMode;
}

void ScriptedRCS::selectDeviceType(DeviceType type)
{
    log("selectDeviceType " + std::to_string(type));
    std::lock_guard<std::mutex> lock(mMutex);
    mDevice = type;
}

std::string ScriptedRCS::getSelectedDeviceType()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mMode == kModeTV)
        return "Television";
    return mMode == kModeAV1 || mMode == kModeAV2 ? "Audio" : "Common.Disabled";
}

void ScriptedRCS::programMode(MatchNode* codeSet)
{
    log("programMode " + (codeSet ? codeSet->getText() : std::string("(none)")));
    finish(kProgram);
}

void ScriptedRCS::programModeAndModel()
{
    log("programModeAndModel");
    finish(kProgram);
}

RCS::ProgramState ScriptedRCS::getProgramState()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mProgramState;
}

std::string ScriptedRCS::getProgrammedInfo(RemoteMode mode, int index)
{
    log("getProgrammedInfo " + std::to_string(mode) + " " + std::to_string(index));
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mProgrammedInfo.find(mode);
    return found == mProgrammedInfo.end() ? std::string() : found->second;
}

std::string ScriptedRCS::getProgrammedBrandName(RemoteMode mode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mProgrammedBrand.find(mode);
    return found == mProgrammedBrand.end() ? std::string() : found->second;
}

void ScriptedRCS::copyPrograms()
{
    log("copyPrograms");
    finish(kCopy);
}

void ScriptedRCS::setVolumeLock(RemoteMode mode)
{
    log("setVolumeLock " + std::to_string(mode));
    finish(kVolumeLock);
}

std::string ScriptedRCS::getVolumeLockString()
{
    return "TV";
}

int ScriptedRCS::getKeyInputType()
{
    log("getKeyInputType");
    std::lock_guard<std::mutex> lock(mMutex);
    return mKeyInputType;
}

void ScriptedRCS::pairRemote()
{
    log("pairRemote");
    finish(kPair);
}

void ScriptedRCS::unpairRemote() { log("unpairRemote"); }
void ScriptedRCS::saveRemoteIndex(int pairedDeviceId) { log("saveRemoteIndex " + std::to_string(pairedDeviceId)); }
void ScriptedRCS::resetRemote(int value) { log("resetRemote " + std::to_string(value)); }
void ScriptedRCS::disableAutoPoll() { log("disableAutoPoll"); }
void ScriptedRCS::enableAutoPoll() { log("enableAutoPoll"); }

std::string ScriptedRCS::getRemoteType()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRemoteType;
}

void ScriptedRCS::setRemoteType(const std::string& type)
{
    log("setRemoteType " + type);
    std::lock_guard<std::mutex> lock(mMutex);
    mRemoteType = type;
}

void ScriptedRCS::setTempRemoteType(const std::string& type)
{
    log("setTempRemoteType " + type);
    std::lock_guard<std::mutex> lock(mMutex);
    mRemoteType = type;
}

void ScriptedRCS::queryBatteryStatus()
{
    log("queryBatteryStatus");
    std::lock_guard<std::mutex> lock(mMutex);
    mBatteryStatus = mBatteryDelayMs < kBatteryQueryTimeoutMs ? mBatteryAnswer : kBatteryQueryFailed;
}

void ScriptedRCS::requestBatteryStatus()
{
    log("requestBatteryStatus");
    int answer;
    unsigned delayMs;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBatteryStatus = kBatteryQueryFailed;
        answer = mBatteryAnswer;
        delayMs = mBatteryDelayMs;
    }
    if (delayMs >= kBatteryQueryTimeoutMs) {
        answer = kBatteryQueryFailed;
        delayMs = kBatteryQueryTimeoutMs;
    }
    (new Tolvane::AsyncEventAgent1<ScriptedRCS, int>(this, &ScriptedRCS::batteryAnswered, answer))
        ->sendTimed(mThread.get(), delayMs);
}

void ScriptedRCS::batteryAnswered(int status)
{
    if (status == kBatteryQueryFailed)
        KZ_LOG(2, "Battery status query failed");
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBatteryStatus = status;
    }
    post(kBatteryStatusReceived);
}

int ScriptedRCS::getBatteryStatus()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mBatteryStatus;
}

bool ScriptedRCS::setReceiverMode(const std::string& mode)
{
    log("setReceiverMode " + mode);
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mReceiverCodeAccepted)
        return false;
    mReceiverCode = mode;
    return true;
}

std::string ScriptedRCS::getReceiverCode()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceiverCode;
}

void ScriptedRCS::setMultiboxReceiverMode(const std::string& receiverCode)
{
    log("setMultiboxReceiverMode " + receiverCode);
    finish(kMultibox);
}

bool ScriptedRCS::resetMultiboxMode()
{
    log("resetMultiboxMode");
    std::lock_guard<std::mutex> lock(mMutex);
    mMultiboxActivated = false;
    return true;
}

void ScriptedRCS::setMultiboxActivated(bool activated)
{
    log(std::string("setMultiboxActivated ") + (activated ? "1" : "0"));
    std::lock_guard<std::mutex> lock(mMutex);
    mMultiboxActivated = activated;
}

bool ScriptedRCS::isMultiboxActivated()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mMultiboxActivated;
}

void ScriptedRCS::resetSettings() { log("resetSettings"); }
void ScriptedRCS::storeSettings() { log("storeSettings"); }

} // namespace pavo_rcs
