/*
 * Stands in for a remote-control service in tests: make() builds it, and the test then scripts how
 * the remote answers, how slowly, and what the code database holds. Scripted answers, delays,
 * brands and recorded calls are shared between the test and the service's thread under mMutex,
 * while selections, settings and brand history are changed by events the test sends to the
 * dispatcher and waits for. A delay has two halves: traceCall() starts a timer and queues a
 * ticket, and the operation later takes the oldest ticket of its kind in waitScripted() and blocks
 * until fireWait() marks it. reset() and the destructor end such waits early through mWaitAborted.
 */
#include "ScriptedRCS.h"

#include "ScriptedRemote.h"
#include "ScriptedSettings.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <fstream>

KZ_LOG_MODULE()

namespace pavo_rcs {

namespace {

// Covers only the gInstance pointer; the object behind it has its own mMutex.
std::mutex gInstanceMutex;
ScriptedRCS* gInstance = nullptr;

RCS* make(pavo_rendering::IInputDispatcher*, pavo_localui::ISettingsManager*)
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    // The newest instance replaces the earlier one here, so instance() returns the last one made.
    gInstance = new ScriptedRCS();
    return gInstance;
}

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool matches(const std::string& name, const std::string& search)
{
    // A prefix test that ignores case: "tv" finds "TV-100" but not "My TV", and an empty search
    // finds everything.
    return search.empty() || lower(name).find(lower(search)) == 0;
}

// Anything but an array, a missing key included, gives an empty list, and items that are not
// strings are dropped.
std::vector<std::string> strings(const Json::Value& value)
{
    std::vector<std::string> out;
    if (value.isArray())
        for (const Json::Value& item : value)
            if (item.isString())
                out.push_back(item.asString());
    return out;
}

// Each node's number is its position in this list, so after a prefix filter it no longer matches
// the position in the database.
MatchList* listOf(const std::vector<std::string>& names)
{
    MatchList* list = new MatchList();
    for (size_t i = 0; i < names.size(); ++i)
        list->append(new MatchNode(names[i], static_cast<int>(i)));
    return list;
}

// Holds the delays of a slow remote past any test's patience only when the
// test clock is never stepped; a bound keeps such a test from hanging.
constexpr auto kLongestHold = std::chrono::seconds(60);

} // namespace

void ScriptedRCS::install()
{
    setRCSMaker(&make);
}

// Null until make() has run once.
ScriptedRCS* ScriptedRCS::instance()
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    return gInstance;
}

ScriptedRCS::ScriptedRCS() : ScriptedRCS(new ScriptedRemote(), new ScriptedSettings()) {}

ScriptedRCS::ScriptedRCS(ScriptedRemote* remote, ScriptedSettings* settings)
    : RCS(remote, settings),
      mSettings(settings),
      mTimer(new Tolvane::EventThread("ScriptedRCS")),
      mKeyInputType(kKeyInputRF4CE),
      mBatteryStatus(kBatteryQueryFailed),
      mBatteryAnswer(100),
      mBatteryDelayMs(0),
      mReceiverCodeAccepted(true)
{
    // This reference is given back by Release() in the destructor, after both threads have been
    // shut down.
    mSettings->AddRef();
    // The remote is asked on the service's thread only.
    remote->onPair = [this] { return answer(kPair); };
    // Answers for two cases: with multi-box active the scripted kMultibox outcome and delay apply,
    // otherwise the plain accepted flag does, without delay. answer() locks mMutex itself, so it
    // is called before the lock here is taken.
    remote->onFilter = [this](uint32_t) {
        if (mMultiBoxActivated)
            return answer(kMultibox);
        std::lock_guard<std::mutex> lock(mMutex);
        return mReceiverCodeAccepted;
    };
    remote->onKeyInputType = [this] {
        std::lock_guard<std::mutex> lock(mMutex);
        return mKeyInputType;
    };
    mDatabaseReady = true;
    (new Tolvane::SyncEventAgent0<ScriptedRCS>(this, &ScriptedRCS::loadSettings))->send(dispatcher());
}

ScriptedRCS::~ScriptedRCS()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWaitAborted = true;
    }
    // Waits are woken before shutdown(), since a service thread still blocked in waitScripted()
    // could hold it up for as long as kLongestHold.
    mWaitDone.notify_all();
    shutdown();
    mTimer->shutdown();
    mSettings->Release();
}

// Replaces the brands only after the whole file has been read; on failure the earlier ones stay.
// Brands and models without a name string are skipped.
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
            // A model's code sets also count as the brand's, without duplicates: brand [A] with a
            // model [A, B] becomes [A, B]. getCodeSetList() relies on this when no model is given.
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
    // A delay that holds the service's thread ends first, or the reset
    // would queue behind it.
    mTimer->removeAll();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // With the timers removed no fireWait() will come for a pending ticket, so this flag is
        // what releases the wait. It stays up until resetHere() lowers it.
        mWaitAborted = true;
    }
    mWaitDone.notify_all();
    (new Tolvane::SyncEventAgent0<ScriptedRCS>(this, &ScriptedRCS::resetHere))->send(dispatcher());
}

void ScriptedRCS::resetHere()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Scripted waits block the service's thread, and this runs on that same thread, so none is
        // still depending on the flag when it drops.
        mWaitAborted = false;
        // mWaitTicket is not set back with these, so a ticket from before the reset can never
        // equal a later one. The loaded brands are kept too.
        mStarted.clear();
        mWaitFired.clear();
        mCalls.clear();
        mOutcomes.clear();
        mKeyInputType = kKeyInputRF4CE;
        mBatteryStatus = kBatteryQueryFailed;
        mBatteryAnswer = 100;
        mBatteryDelayMs = 0;
        mReceiverCodeAccepted = true;
    }
    mSelectedDeviceType = MatchNode();
    mSelectedBrand = MatchNode();
    mSelectedModel = MatchNode();
    mSelectedRemoteMode = kModeTV;
    mVolumeLockMode = kModeTV;
    mMultiBoxActivated = false;
    for (ProgrammedInfo& info : mProgrammedInfo)
        info = ProgrammedInfo();
    mAutoPollActive = false;
    mPairedRemoteIndex = -1;
    mRemoteType.clear();
    // Has to come before loadSettings(), which would otherwise read back what the previous test
    // stored.
    mSettings->Reset();
    loadSettings();
}

void ScriptedRCS::setKeyInputType(int type)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mKeyInputType = type;
}

void ScriptedRCS::setOutcome(Operation operation, bool success, unsigned delayMs)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Replaces the whole entry, so an earlier setNoAnswer() for this operation is undone.
    mOutcomes[operation] = Outcome{success, delayMs};
}

// Changes only the answered flag, keeping an outcome and delay set before, so call it after
// setOutcome(). The operation still runs; postEvent() holds back its result.
void ScriptedRCS::setNoAnswer(Operation operation)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mOutcomes[operation].answered = false;
}

void ScriptedRCS::setStartingRemoteType(const std::string& type)
{
    (new Tolvane::SyncEventAgent1<ScriptedRCS, std::string>(this, &ScriptedRCS::startRemoteTypeHere, type))
        ->send(dispatcher());
}

void ScriptedRCS::startRemoteTypeHere(std::string type)
{
    // Member and stored setting are written together, so that the two agree at the start of a
    // test.
    mRemoteType = type;
    mSettings->Set("RCS.IRRFSetup.Option", type);
}

std::string ScriptedRCS::remoteType()
{
    return getRemoteType();
}

// Reads the setting rather than mRemoteType, which lets a test check what was saved apart from
// what is in use.
std::string ScriptedRCS::storedRemoteType()
{
    return (new Tolvane::SyncRetEventAgent0<ScriptedRCS, std::string>(this, &ScriptedRCS::storedRemoteTypeHere))
        ->send(dispatcher());
}

std::string ScriptedRCS::storedRemoteTypeHere()
{
    std::string type;
    mSettings->Get("RCS.IRRFSetup.Option", type);
    return type;
}

void ScriptedRCS::postEvent(const char* event)
{
    // Success and failure map to the same operation, so a silent remote reports neither. Events
    // not listed here go straight through.
    static const std::map<std::string, Operation> kEvents = {
        {kPairSuccess, kPair},           {kPairFailure, kPair},           {kProgramSuccess, kProgram},
        {kProgramFailure, kProgram},     {kCopySuccess, kCopy},           {kCopyFailure, kCopy},
        {kVolumeLockSuccess, kVolumeLock}, {kVolumeLockFailure, kVolumeLock}, {kMultiboxSuccess, kMultibox},
        {kMultiboxFailure, kMultibox}};
    auto operation = kEvents.find(event);
    if (operation != kEvents.end()) {
        std::lock_guard<std::mutex> lock(mMutex);
        auto outcome = mOutcomes.find(operation->second);
        if (outcome != mOutcomes.end() && !outcome->second.answered) {
            KZ_LOG(5, "ScriptedRCS: [%s] held back, the remote never answers", event);
            return;
        }
    }
    // mMutex is free again here, so code run in response to the event can call back into methods
    // that lock it.
    RCS::postEvent(event);
}

void ScriptedRCS::setProgramState(ProgramState state)
{
    // States other than these two leave the history without brands.
    const unsigned brands = state == kOneBrandAway ? 4 : state == kBrandLimitReached ? 5 : 0;
    (new Tolvane::SyncEventAgent1<ScriptedRCS, unsigned>(this, &ScriptedRCS::fillHistory, brands))
        ->send(dispatcher());
}

void ScriptedRCS::fillHistory(unsigned brands)
{
    if (!mTracker)
        return;
    mTracker->init("");
    // The names are copied so that the lock is not held during the tracker calls.
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const Brand& brand : mBrands)
            names.push_back(brand.name);
    }
    // Database names are used first, then invented ones: with two brands loaded and four wanted,
    // the last two are "Brand 2" and "Brand 3".
    for (unsigned i = 0; i < brands; ++i)
        mTracker->addBrand(i < names.size() ? names[i] : "Brand " + std::to_string(i));
}

void ScriptedRCS::setProgrammedInfo(RemoteMode mode, const std::string&, const std::string& brand)
{
    (new Tolvane::SyncEventAgent2<ScriptedRCS, RemoteMode, std::string>(this, &ScriptedRCS::programHere, mode,
                                                                      brand))
        ->send(dispatcher());
}

void ScriptedRCS::programHere(RemoteMode mode, std::string brand)
{
    // A mode without an entry is ignored. Every mode except kModeTV is recorded as controlling an
    // audio device, and the last field stays empty.
    if (ProgrammedInfo* info = programmedInfo(mode))
        *info = ProgrammedInfo{mode == kModeTV ? kDeviceTV : kDeviceAudio, brand, std::string()};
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

void ScriptedRCS::traceCall(const std::string& call)
{
    static const std::map<std::string, int> kKinds = {
        {"pairRemote", kPair},       {"programMode", kProgram},   {"programModeAndModel", kProgram},
        {"copyPrograms", kCopy},     {"setVolumeLock", kVolumeLock}, {"setMultiboxReceiverMode", kMultibox},
        {"requestBatteryStatus", kBattery}};
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(call);
    // The operation is the first word of the call, or all of it when there is no space. Calls of
    // no listed kind are recorded but never delayed.
    auto kind = kKinds.find(call.substr(0, call.find(' ')));
    if (kind == kKinds.end())
        return;
    unsigned delayMs = 0;
    if (kind->second == kBattery) {
        // A query lasts no longer than its timeout: a scripted delay 500 ms beyond it still starts
        // a timer of exactly kBatteryQueryTimeoutMs.
        delayMs = std::min<unsigned>(mBatteryDelayMs, kBatteryQueryTimeoutMs);
    } else {
        auto outcome = mOutcomes.find(static_cast<Operation>(kind->second));
        delayMs = outcome == mOutcomes.end() ? 0 : outcome->second.delayMs;
    }
    if (delayMs == 0)
        return;
    // Started here, on the caller's thread: a test that steps its clock
    // right after the call has stepped this delay too.
    const uint64_t ticket = ++mWaitTicket;
    // Queued under mMutex, which fireWait() also needs, so even a very short timer cannot mark the
    // ticket before it is in the queue.
    mStarted[kind->second].push_back(ticket);
    (new Tolvane::AsyncEventAgent1<ScriptedRCS, uint64_t>(this, &ScriptedRCS::fireWait, ticket))
        ->sendTimed(mTimer.get(), delayMs);
}

// An operation with no scripted outcome succeeds. The result is read before the wait, so
// setOutcome() during the delay affects only later operations. Callers must not hold mMutex.
bool ScriptedRCS::answer(Operation operation)
{
    bool success = true;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found = mOutcomes.find(operation);
        if (found != mOutcomes.end())
            success = found->second.success;
    }
    waitScripted(operation);
    return success;
}

void ScriptedRCS::waitScripted(int kind)
{
    std::unique_lock<std::mutex> lock(mMutex);
    std::deque<uint64_t>& started = mStarted[kind];
    // No ticket means traceCall() saw no delay, so the operation goes on at once.
    if (started.empty() || mWaitAborted)
        return;
    // Tickets are taken in call order: if two calls are delayed by 300 and 100 ms, the first
    // operation still waits for the 300 ms timer.
    const uint64_t ticket = started.front();
    started.pop_front();
    // The fired tickets are remembered in a set, so a timer that ends before the wait begins is
    // not missed.
    if (!mWaitDone.wait_for(lock, kLongestHold, [&] { return mWaitFired.count(ticket) || mWaitAborted; }))
        KZ_LOG(2, "ScriptedRCS: a scripted delay never ended: is the test clock stepped?");
    mWaitFired.erase(ticket);
}

void ScriptedRCS::fireWait(uint64_t ticket)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWaitFired.insert(ticket);
    }
    // Wakes all waiters because a ticket belongs to one particular wait, and waking another would
    // leave that one asleep.
    mWaitDone.notify_all();
}

void ScriptedRCS::queryBatteryStatus()
{
    int status;
    unsigned delayMs;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Until the query ends, getBatteryStatus() reports failure instead of the previous result.
        mBatteryStatus = kBatteryQueryFailed;
        status = mBatteryAnswer;
        delayMs = mBatteryDelayMs;
    }
    // A delay equal to the timeout already counts as failed, in line with the cap in traceCall().
    if (delayMs >= kBatteryQueryTimeoutMs)
        status = kBatteryQueryFailed;
    waitScripted(kBattery);
    if (status == kBatteryQueryFailed)
        KZ_LOG(2, "Battery status query failed");
    std::lock_guard<std::mutex> lock(mMutex);
    mBatteryStatus = status;
}

int ScriptedRCS::getBatteryStatus()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mBatteryStatus;
}

bool ScriptedRCS::handleCopyPrograms()
{
    return answer(kCopy);
}

bool ScriptedRCS::handleVolumeLock(RemoteMode mode)
{
    // A refusal leaves the previous volume lock mode in place.
    if (!answer(kVolumeLock))
        return false;
    mVolumeLockMode = mode;
    return true;
}

bool ScriptedRCS::handleProgramCodeSetToMode(MatchNode* codeSet)
{
    // A null code set is refused before answer() is called, so it uses up no queued delay.
    if (!codeSet || !answer(kProgram))
        return false;
    // As the remote's own service does: the mode remembers what it now
    // controls, and the brand counts against the 30-day limit.
    if (mTracker)
        mTracker->addBrand(mSelectedBrand.name);
    saveProgrammedInfo(mSelectedRemoteMode, &mSelectedDeviceType, &mSelectedBrand, codeSet);
    return true;
}

// Gives only the scripted answer; unlike handleProgramCodeSetToMode(), it touches neither the
// brand history nor the programmed info.
bool ScriptedRCS::programModeToCodeSet(RemoteMode, std::string)
{
    return answer(kProgram);
}

MatchList* ScriptedRCS::getDeviceList()
{
    return listOf({"Audio", "Television", "DVD", "VCR"});
}

// The caller must hold mMutex for as long as it uses the result, which points into mBrands and
// dangles once loadCodeDatabase() replaces them. Names must match exactly, case included.
const ScriptedRCS::Brand* ScriptedRCS::findBrand(const std::string& name) const
{
    for (const Brand& brand : mBrands)
        if (brand.name == name)
            return &brand;
    return nullptr;
}

// When nothing matches the result is an empty list, not null.
MatchList* ScriptedRCS::getBrandList(MatchNode*, std::string prefix)
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> names;
    for (const Brand& brand : mBrands)
        if (matches(brand.name, prefix))
            names.push_back(brand.name);
    return listOf(names);
}

MatchList* ScriptedRCS::getModelList(MatchNode*, MatchNode* brandNode, std::string prefix)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const Brand* brand = brandNode ? findBrand(brandNode->name) : nullptr;
    // Null means the brand is missing or unknown; a known brand without matching models gives an
    // empty list.
    if (!brand)
        return nullptr;
    std::vector<std::string> names;
    for (const Model& model : brand->models)
        if (matches(model.name, prefix))
            names.push_back(model.name);
    return listOf(names);
}

MatchList* ScriptedRCS::getCodeSetList(MatchNode*, MatchNode* brandNode, MatchNode* modelNode)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const Brand* brand = brandNode ? findBrand(brandNode->name) : nullptr;
    if (!brand)
        return nullptr;
    // A model the brand does not have falls back to all of the brand's code sets, while a known
    // model with none gives an empty list.
    if (modelNode && !modelNode->name.empty())
        for (const Model& model : brand->models)
            if (model.name == modelNode->name)
                return listOf(model.codeSets);
    return listOf(brand->codeSets);
}

} // namespace pavo_rcs
