/*
 * Models the remote and front-panel key nodes on top of the byte queue, with each key as a
 * four-byte word, lowest byte first. Injected keys enter the queue while a file is open; otherwise
 * they go to the box's held-keys file, which the first open takes over and the last close fills
 * with what was not read. Remotes also have a filter, a model id and a scripted XMP-2 exchange, in
 * which a send uses up one scripted reply and schedules its delivery.
 */
#include "cdisim/KeyInputNode.h"

#include "HeldKeys.h"
#include "cdi/cdi_userinput.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"

#include <cerrno>
#include <cstring>

namespace cdisim {

namespace {

std::string mode(const void* argument)
{
    return namedWordDecimal("mode", argument);
}

std::string rcmid(const void* argument)
{
    return namedWordHex("rcmid", argument);
}

std::string buttons(const void* argument)
{
    return namedWordHex("status", argument);
}

std::string xmp2(const void* argument)
{
    if (!argument)
        return "null";
    const auto* message = static_cast<const UserInputXMP2Message_cdi*>(argument);
    // The length is the caller's and may exceed the data array, so the dump stops at the array's
    // size while the text still shows the length as given.
    const size_t shown = message->length < USER_INPUT_XMP2_MAX_LENGTH ? message->length
                                                                      : USER_INPUT_XMP2_MAX_LENGTH;
    return "{length=" + std::to_string(message->length) + ", data=" + hexBytes(message->data, shown) + "}";
}

// The caller's capacity, seen before the call: the count after it is the
// driver's word and may claim more entries than the caller's array has.
thread_local uint32_t tKeyEventsCapacity = 0;

std::string keyEventsIn(const void* argument)
{
    if (!argument)
        return "null";
    tKeyEventsCapacity = static_cast<const UserInputKeyEvents_cdi*>(argument)->count;
    return "{count=" + std::to_string(tKeyEventsCapacity) + "}";
}

std::string keyEventsOut(const void* argument)
{
    const auto* batch = static_cast<const UserInputKeyEvents_cdi*>(argument);
    std::string text = "{count=" + std::to_string(batch->count) + ", keys=[";
    // With a capacity of 8 and a count of 20 after the call, the loop stops at 8. The limit of 64
    // keeps the text short for large batches.
    for (uint32_t i = 0; batch->events && i < batch->count && i < tKeyEventsCapacity && i < 64; ++i) {
        if (i)
            text += ", ";
        text += hexValue(batch->events[i].key);
    }
    return text + "]}";
}

const RequestTable kRequests{
    {USER_INPUT_CONFIGURE, "USER_INPUT_CONFIGURE", &mode, nullptr},
    {USER_INPUT_SET_FILTER, "USER_INPUT_SET_FILTER", &showValueHex, nullptr},
    {USER_INPUT_GET_RCMID, "USER_INPUT_GET_RCMID", nullptr, &rcmid},
    {USER_INPUT_RESET_RCMID, "USER_INPUT_RESET_RCMID", nullptr, nullptr},
    {USER_INPUT_GET_FP_BUTTON_STATUS, "USER_INPUT_GET_FP_BUTTON_STATUS", nullptr, &buttons},
    {USER_INPUT_SUBSCRIBE_EVENTS, "USER_INPUT_SUBSCRIBE_EVENTS", &showValueHex, nullptr},
    {USER_INPUT_GET_EVENTS, "USER_INPUT_GET_EVENTS", nullptr, &showEvents},
    {USER_INPUT_XMP2_SEND, "USER_INPUT_XMP2_SEND", &xmp2, nullptr},
    {USER_INPUT_XMP2_RECEIVE, "USER_INPUT_XMP2_RECEIVE", nullptr, &xmp2},
    {USER_INPUT_XMP2_EXIT, "USER_INPUT_XMP2_EXIT", nullptr, nullptr},
    {USER_INPUT_GET_KEY_EVENTS, "USER_INPUT_GET_KEY_EVENTS", &keyEventsIn, &keyEventsOut},
};

const NodeRegistration kNodes{
    {CDI_NODE_USERINPUT_REMOTE "0", [] { return std::make_shared<KeyInputNode>(KeyInputNode::Kind::Remote); }},
    {CDI_NODE_USERINPUT_REMOTE "1", [] { return std::make_shared<KeyInputNode>(KeyInputNode::Kind::Remote); }},
    {CDI_NODE_USERINPUT_FP, [] { return std::make_shared<KeyInputNode>(KeyInputNode::Kind::FrontPanel); }},
};

} // namespace

// The queue counts bytes, hence four for each word.
KeyInputNode::KeyInputNode(Kind kind) : InputQueueNode(kBufferWords * 4), mKind(kind) {}

bool KeyInputNode::injectKey(uint32_t code, bool pressed, uint32_t remoteId)
{
    auto guard = lock();
    // A filter of 0 lets each remote through, and a key with remote id 0 passes any filter. With
    // filter 5, ids 0 and 5 pass and 7 is refused.
    if (mFilter != 0 && remoteId != 0 && remoteId != mFilter)
        return false;
    const uint32_t word = (code & USER_INPUT_KEY_CODE_MASK) | (pressed ? USER_INPUT_KEY_PRESSED : 0u);
    if (holdWhileClosedLocked(word, remoteId))
        return true;
    return pushWordLocked(word);
}

// The word is queued as given, without the code mask or the filter. If it is held, its remote id
// of 0 lets it pass the filter at the next open too.
bool KeyInputNode::injectWord(uint32_t word)
{
    auto guard = lock();
    if (holdWhileClosedLocked(word, 0))
        return true;
    return pushWordLocked(word);
}

// False means that the caller must queue the word itself: either a file is open, or the held-keys
// file took nothing, as when there is no box root.
bool KeyInputNode::holdWhileClosedLocked(uint32_t word, uint32_t remoteId)
{
    // Another process of the box may be the one to open the node next.
    return openFiles().empty() && held_keys::add(Tolvane::getBoxRoot(), node(), {{word, remoteId}});
}

int KeyInputNode::open(OpenFile& file)
{
    // The first open in this process takes what the box's driver held while
    // no process had the node open, as the board's driver hands it on.
    if (openFiles().size() == 1) {
        for (const held_keys::Key& key : held_keys::take(Tolvane::getBoxRoot(), node())) {
            // The filter is applied again because the key may have been held by a process with a
            // different filter. take has already emptied the file, so a key skipped here is gone.
            if (mFilter != 0 && key.remoteId != 0 && key.remoteId != mFilter)
                continue;
            pushWordLocked(key.word);
        }
    }
    // Comes after the pushes, so that the new file's readable state counts the keys just taken.
    return InputQueueNode::open(file);
}

void KeyInputNode::close(OpenFile& file)
{
    // The closing file is still in the list here, so a size of 1 means that this is the last
    // close.
    if (openFiles().size() == 1)
        holdUnreadLocked();
    InputQueueNode::close(file);
}

void KeyInputNode::endOfProcessLocked()
{
    if (!openFiles().empty())
        holdUnreadLocked();
    InputQueueNode::endOfProcessLocked();
}

// Moves the unread words from the queue to the held-keys file. The queue does not store remote
// ids, so the words are held with id 0 and pass whatever filter the next opener has. One to three
// bytes at the end that make no whole word stay in the queue.
void KeyInputNode::holdUnreadLocked()
{
    const std::string root = Tolvane::getBoxRoot();
    if (held_keys::path(root, node()).empty())
        return;   // no box to hold them for: they wait here, for this process's next open
    std::vector<held_keys::Key> keys;
    uint8_t bytes[4];
    while (popRecordLocked(bytes, sizeof bytes)) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i)
            word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
        keys.push_back(held_keys::Key{word, 0});
    }
    held_keys::add(root, node(), keys);
    showInputLocked();
}

// Splits the word lowest byte first, whatever the host's byte order: 0x00010005 is queued as 05 00
// 01 00. The readers below put it together the same way. A word that does not fit is counted in
// mDropped.
bool KeyInputNode::pushWordLocked(uint32_t word)
{
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    if (!pushRecordLocked(bytes, sizeof bytes)) {
        ++mDropped;
        return false;
    }
    return true;
}

unsigned KeyInputNode::droppedWords() const
{
    return underLock(mDropped);
}

void KeyInputNode::setModelId(uint32_t id)
{
    auto guard = lock();
    mModelId = id;
    // A flag of its own, because 0 is also an id that can be reported.
    mModelIdKnown = true;
}

void KeyInputNode::forgetModelId()
{
    auto guard = lock();
    mModelIdKnown = false;
}

uint32_t KeyInputNode::filter() const
{
    return underLock(mFilter);
}

uint32_t KeyInputNode::configuredMode() const
{
    return underLock(mMode);
}

void KeyInputNode::setButtonStatus(uint32_t status)
{
    auto guard = lock();
    mButtonStatus = status;
}

void KeyInputNode::scriptXmp2(const Xmp2Reply& reply)
{
    auto guard = lock();
    // Replies queue up, and each XMP-2 send takes the oldest.
    mScript.push_back(reply);
}

std::vector<std::vector<uint8_t>> KeyInputNode::xmp2Messages() const
{
    return underLock(mSent);
}

bool KeyInputNode::inXmp2Mode() const
{
    return underLock(mXmp2Mode);
}

int KeyInputNode::ioctl(OpenFile& file, uint32_t request, void* argument)
{
    switch (request) {
    case USER_INPUT_CONFIGURE:
        if (!argument)
            return -EFAULT;
        mMode = *static_cast<const uint32_t*>(argument);
        return 0;
    case USER_INPUT_GET_KEY_EVENTS: {
        if (!argument)
            return -EFAULT;
        auto* batch = static_cast<UserInputKeyEvents_cdi*>(argument);
        // A null array is accepted with a count of 0; the request then succeeds and takes no key.
        if (batch->count > 0 && !batch->events)
            return -EFAULT;
        uint32_t filled = 0;
        uint8_t bytes[4];
        // The capacity is tested first, since popRecordLocked removes the word and a full batch
        // would lose it. An empty queue ends the loop, so this request does not wait.
        while (filled < batch->count && popRecordLocked(bytes, sizeof bytes)) {
            uint32_t word = 0;
            for (int i = 0; i < 4; ++i)
                word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
            batch->events[filled].key = word;
            batch->events[filled].info = 0;
            ++filled;
        }
        // The field carries the capacity in and the number of filled entries out. Room for 4 with
        // 2 words queued comes back as 2.
        batch->count = filled;
        showInputLocked();
        return 0;
    }
    case USER_INPUT_GET_FP_BUTTON_STATUS:
        if (mKind != Kind::FrontPanel)
            return -ENOTTY;
        return fillRecord<uint32_t>(argument, mButtonStatus);
    default:
        return mKind == Kind::Remote ? ioctlRemoteLocked(file, request, argument) : -ENOTTY;
    }
}

int KeyInputNode::ioctlRemoteLocked(OpenFile& file, uint32_t request, void* argument)
{
    switch (request) {
    case USER_INPUT_SET_FILTER:
        // Affects keys injected or taken over from now on; words already in the queue stay.
        mFilter = static_cast<uint32_t>(argumentValue(argument));
        return 0;
    case USER_INPUT_GET_RCMID:
        if (!argument)
            return -EFAULT;
        if (!mModelIdKnown)
            return -ENODATA;
        *static_cast<uint32_t*>(argument) = mModelId;
        return 0;
    // After a reset the id is known and 0, so the next query succeeds, whereas after forgetModelId
    // it returns -ENODATA.
    case USER_INPUT_RESET_RCMID:
        mModelId = 0;
        mModelIdKnown = true;
        return 0;
    case USER_INPUT_SUBSCRIBE_EVENTS:
        file.subscribed = static_cast<uint32_t>(argumentValue(argument));
        return 0;
    case USER_INPUT_GET_EVENTS:
        return giveEvents(file, argument);
    case USER_INPUT_XMP2_SEND: {
        if (!argument)
            return -EFAULT;
        const auto* message = static_cast<const UserInputXMP2Message_cdi*>(argument);
        if (message->length > USER_INPUT_XMP2_MAX_LENGTH)
            return -EINVAL;
        mSent.emplace_back(message->data, message->data + message->length);
        mXmp2Mode = true;
        // A new message discards an answer that was not fetched, so a receive cannot return it as
        // the reply to this one.
        mHasAnswer = false;
        mAnswer.clear();
        if (!mScript.empty()) {
            const Xmp2Reply reply = mScript.front();
            mScript.pop_front();
            // The number ties the reply to this send. If a second scripted send follows before the
            // first reply is due, mExchange has moved on and replyLocked drops the first.
            const unsigned exchange = ++mExchange;
            // The callback holds this pointer, so the node still exists when the delay has run
            // out.
            std::shared_ptr<NodeModel> keep = shared_from_this();
            sim().schedule(reply.delayMs, [this, keep, reply, exchange] { replyLocked(reply, exchange); });
        }
        return 0;
    }
    case USER_INPUT_XMP2_RECEIVE: {
        if (!argument)
            return -EFAULT;
        if (!mHasAnswer)
            return -ENODATA;
        auto* message = static_cast<UserInputXMP2Message_cdi*>(argument);
        // The length field tells the remote's own length, even when the
        // record cannot carry it all.
        message->length = static_cast<uint16_t>(mAnswer.size() > 0xFFFF ? 0xFFFF : mAnswer.size());
        // Copies at most what the record holds, while the length above may be larger, so a reader
        // must limit itself to USER_INPUT_XMP2_MAX_LENGTH.
        memcpy(message->data, mAnswer.data(),
               mAnswer.size() < USER_INPUT_XMP2_MAX_LENGTH ? mAnswer.size() : USER_INPUT_XMP2_MAX_LENGTH);
        // An answer can be fetched once; a second receive returns -ENODATA.
        mHasAnswer = false;
        return 0;
    }
    case USER_INPUT_XMP2_EXIT:
        mXmp2Mode = false;
        // Makes a reply that is still scheduled out of date, even if XMP-2 mode is entered again
        // before it is due.
        ++mExchange;
        return 0;
    default:
        return -ENOTTY;
    }
}

void KeyInputNode::replyLocked(const Xmp2Reply& reply, unsigned exchange)
{
    if (exchange != mExchange || !mXmp2Mode)
        return;
    switch (reply.kind) {
    case Xmp2Reply::Kind::Answer:
        // The answer is stored before the event is raised, so a caller that reacts to the event
        // can fetch it. The answer bit is set in addition to the scripted events.
        mAnswer = reply.answer;
        mHasAnswer = true;
        raiseEvents(USER_INPUT_EVENT_XMP2_ANSWER | reply.events);
        break;
    case Xmp2Reply::Kind::Events:
        raiseEvents(reply.events);
        break;
    case Xmp2Reply::Kind::Silence:
        break;
    }
}

} // namespace cdisim
