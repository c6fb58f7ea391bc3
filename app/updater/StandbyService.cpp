/*
 * Runs a delayed check of the wireless link and moves the box to another bridge if the link is
 * weak. A start request arms one timed agent on the hand-off thread. When it fires, that thread
 * reads the current level, gathers strengths per address, picks the best average and switches. The
 * release of the network runs on a second thread and shares with the scan the shutting-down flag
 * and the pending agent, the latter under its lock.
 */
#include "StandbyService.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/Log.h"
#include "netmesh/IWirelessScanner.h"

#include <climits>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

// Averages below it are no reading at all.
constexpr int kLowestAverage = -1000;

void post(const char* event)
{
    StatusManager::getInstance(false)->postEvent(event, "", 0);
}

} // namespace

StandbyService::StandbyService() : StandbyService(nullptr) {}

// mBest takes its value from mStrengths, so the map must stay declared before it. The threads are
// declared last: what their agents use is built before them and destroyed after them.
StandbyService::StandbyService(pavo::net::IWirelessScanner* manager)
    : mManager(manager),
      mCurrentLevel(0),
      mBest(mStrengths.end()),
      mShuttingDown(false),
      mHandoffThread("standbyService::handoff", 0),
      mShutdownThread("standbyService::shutdown", 0)
{
}

StandbyService::~StandbyService()
{
    // Agents are taken out of both queues before the threads shut down, so that none still queued
    // is started on an object being destroyed.
    cancelPendingScan();
    mHandoffThread.removeAgentsByReceiver(this);
    mShutdownThread.removeAgentsByReceiver(this);
    mHandoffThread.shutdown();
    mShutdownThread.shutdown();
    mStrengths.clear();
}

void StandbyService::cancelPendingScan()
{
    // The hand-off thread replaces the pending agent while the shutdown thread or the destructor
    // may be cancelling it, hence the lock.
    std::lock_guard<std::mutex> guard(mPendingLock);
    if (mPendingScan) {
        mPendingScan->remove(&mHandoffThread);
        mPendingScan = nullptr;
    }
}

void StandbyService::startTimer()
{
    if (!mHandoffThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<StandbyService>(this, &StandbyService::doStartTimer))->send(&mHandoffThread);
        return;
    }
    doStartTimer();
}

void StandbyService::doStartTimer()
{
    if (!mManager) {
        KZ_LOG(1, "Wireless Manager is NULL");
        return;
    }
    std::lock_guard<std::mutex> guard(mPendingLock);
    // A new request replaces the waiting one, so repeated calls leave one scan, due 300000 ms
    // (five minutes) after the latest.
    if (mPendingScan)
        mPendingScan->remove(&mHandoffThread);
    mPendingScan = new Tolvane::AsyncEventAgent0<StandbyService>(this, &StandbyService::handoffDwlanAndScan);
    mPendingScan->sendTimed(&mHandoffThread, kScanDelayMs);
}

void StandbyService::handoffDwlanAndScan()
{
    if (!mHandoffThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<StandbyService>(this, &StandbyService::handoffDwlanAndScan))
            ->send(&mHandoffThread);
        return;
    }
    if (!mManager) {
        KZ_LOG(1, "WirelessManager is null");
        return;
    }
    if (!mManager->startNetwork()) {
        KZ_LOG(1, "Failed to start network");
        return;
    }
    // doShutdownNetwork leaves the flag set; without this reset, a scan after an earlier release
    // would end at its first pass.
    mShuttingDown = false;
    // The matching free event is posted by doShutdownNetwork, so the network stays reported as
    // busy after this method returns, even when no scan was needed.
    post(pavo_status::kIPCWirelessBusyEvent);
    mCurrentLevel = mManager->currentSignalLevel();
    if (!checkTNQThreshold()) {
        KZ_LOG(2, "Current TNQ connection is good, not scanning");
        return;
    }

    // Each run stands on its own readings: sums kept from an earlier run
    // would be divided again and keep a bridge that has gone in the race.
    mStrengths.clear();
    for (int pass = 0; pass < kScanPasses; ++pass) {
        if (mShuttingDown)
            return;
        mManager->scan();
        const std::vector<pavo::net::IWirelessScanner::ScanResult>* results = mManager->scanResults();
        // A pass without results is skipped but not repeated; it still uses up one of the
        // kScanPasses.
        if (!results) {
            KZ_LOG(2, "Scan results are NULL!");
            continue;
        }
        for (const pavo::net::IWirelessScanner::ScanResult& result : *results) {
            if (mShuttingDown)
                return;
            auto known = mStrengths.find(result.address);
            if (known == mStrengths.end()) {
                KZ_LOG(7, "New TNQ Address Found:%s", result.address.c_str());
                // The level is kept from this first sighting; later ones add to the sum only.
                mStrengths[result.address] = TNQStrength{result.strength, result.level};
            } else {
                known->second.sum += result.strength;
            }
        }
    }
    averageResultsAndConnect();
}

bool StandbyService::checkTNQThreshold()
{
    // Level 2 leads to a scan, level 3 does not. mCurrentLevel must have been read just before.
    return mCurrentLevel < kWeakLevel;
}

void StandbyService::averageResultsAndConnect()
{
    mBest = mStrengths.end();
    mBestAddress.clear();
    int bestAverage = INT_MIN;
    for (auto it = mStrengths.begin(); it != mStrengths.end(); ++it) {
        // Over every pass, also those that did not see the bridge: one seen
        // once counts for less than one seen each time.
        it->second.sum /= kScanPasses;
        const int average = it->second.sum;
        // With >=, the later address in map order wins a tie. If no average reaches
        // kLowestAverage, mBest stays at end() and nothing is switched.
        if (average >= kLowestAverage && average >= bestAverage) {
            bestAverage = average;
            mBest = it;
            mBestAddress = it->first;
        }
    }
    if (mBest == mStrengths.end()) {
        KZ_LOG(2, "MAC address not updated.");
        return;
    }
    checkTwoStrongestTNQ();
}

void StandbyService::checkTwoStrongestTNQ()
{
    // Compares the chosen bridge's level at first sighting with the link's level read before the
    // scan; when they are equal the box stays where it is.
    if (mBest->second.level == mCurrentLevel) {
        KZ_LOG(2, "Difference in strengths between two strongest TNQ isn't big enough, not changing tnq");
        return;
    }
    mManager->prepareSwitch();
    mManager->switchTo(mBestAddress);
    mManager->finishSwitch();
    KZ_LOG(5, "TNQ has been switched to stronger one");
}

void StandbyService::shutdownNetwork()
{
    // Uses its own thread because a scan can occupy the hand-off thread, and a release queued
    // there would wait for the scan to end.
    if (!mShutdownThread.isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent0<StandbyService>(this, &StandbyService::doShutdownNetwork))
            ->send(&mShutdownThread);
        return;
    }
    doShutdownNetwork();
}

void StandbyService::doShutdownNetwork()
{
    if (!mManager) {
        KZ_LOG(1, "WirelessManager is null");
        return;
    }
    // Set before anything else so that a running scan can stop at its next check while the release
    // goes on.
    mShuttingDown = true;
    cancelPendingScan();
    mManager->releaseNetwork();
    mManager->stopNetwork();
    post(pavo_status::kIPCWirelessFreeEvent);
}

} // namespace pavo_boot
