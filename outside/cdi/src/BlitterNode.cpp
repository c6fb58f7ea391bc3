/*
 * Answers a simulated blitter's ioctl requests: it reports what the blitter can do and runs lists
 * of drawing operations on pixel buffers. ioctl sends capability queries to capsRequest and
 * handles operation lists itself: it records the list, turns each entry into a checked Job through
 * check and resolve, then hands the jobs to BlitterDrawing in list order. No drawing starts until
 * the whole list has passed, so a refused list leaves the pixels untouched. The recorded list and
 * the counters are kept in the node for the accessors to read back. Separate helpers turn request
 * arguments into text and are reached through kRequests.
 */
#include "cdisim/BlitterNode.h"

#include "cdi/cdi_surface.h"
#include "cdisim/BlitterDrawing.h"
#include "cdisim/GraphicsPixels.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"
#include "cdisim/SurfaceNode.h"

#include <cerrno>
#include <vector>

namespace cdisim {

namespace {

// Matches the whole value, so an unknown type or several type bits combined gives nullptr.
// operation() depends on that to tell when the parameters can't be interpreted.
const char* typeName(uint32_t type)
{
    switch (type) {
    case BLITTER_OP_FILL_AREA: return "FillArea";
    case BLITTER_OP_COPY_AREA: return "CopyArea";
    case BLITTER_OP_RESIZE_AREA: return "ResizeArea";
    case BLITTER_OP_SHADE_AREA: return "ShadeArea";
    case BLITTER_OP_BLEND_AREA: return "BlendArea";
    case BLITTER_OP_RESIZE_AND_BLEND_AREA: return "ResizeAndBlendArea";
    case BLITTER_OP_MULTI_SOURCE_BLEND: return "MultiSourceBlend";
    case BLITTER_OP_COLOR_KEY: return "ColorKey";
    default: return nullptr;
    }
}

std::string buffer(const BlitterBuffer_cdi& b)
{
    if (b.kind == BLITTER_BUFFER_SURFACE)
        return "surface " + std::to_string(b.u.surface.id);
    if (b.kind == BLITTER_BUFFER_MEMORY)
        return "memory " + hexValue(b.u.memory.format) + " " + std::to_string(b.u.memory.width) + "x" +
               std::to_string(b.u.memory.height) + " pitch " + std::to_string(b.u.memory.pitch);
    // No validation has happened at this point, so an unknown kind is shown as its number instead
    // of reading either descriptor.
    return "kind " + std::to_string(b.kind);
}

std::string rect(const BlitterRectangle_cdi& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

std::string operation(uint32_t type, const BlitterParams_cdi* p)
{
    const char* name = typeName(type);
    std::string text = name ? name : "type " + hexValue(type);
    // Without a known type there is no telling which parameter struct applies, so only the type is
    // printed. Missing parameters add " null", as in "FillArea null".
    if (!p || !name)
        return text + (p ? "" : " null");
    switch (type) {
    case BLITTER_OP_FILL_AREA:
        return text + " " + buffer(p->fill.dst) + " " + rect(p->fill.rect) + " " + hexValue(p->fill.colour);
    case BLITTER_OP_COPY_AREA:
        return text + " " + buffer(p->copy.src) + " " + rect(p->copy.srcRect) + " -> " +
               buffer(p->copy.dst) + " " + std::to_string(p->copy.dstX) + "," + std::to_string(p->copy.dstY);
    case BLITTER_OP_RESIZE_AREA:
        return text + " " + buffer(p->resize.src) + " " + rect(p->resize.srcRect) + " -> " +
               buffer(p->resize.dst) + " " + rect(p->resize.dstRect);
    case BLITTER_OP_SHADE_AREA:
        return text + " " + buffer(p->shade.dst) + " " + rect(p->shade.rect) + " " +
               hexValue(p->shade.colour) + " rule " + std::to_string(p->shade.rule);
    case BLITTER_OP_BLEND_AREA:
        return text + " " + buffer(p->blend.src) + " " + rect(p->blend.srcRect) + " -> " +
               buffer(p->blend.dst) + " " + std::to_string(p->blend.dstX) + "," +
               std::to_string(p->blend.dstY) + " rule " + std::to_string(p->blend.rule);
    case BLITTER_OP_RESIZE_AND_BLEND_AREA:
        return text + " " + buffer(p->resizeAndBlend.src) + " " + rect(p->resizeAndBlend.srcRect) +
               " -> " + buffer(p->resizeAndBlend.dst) + " " + rect(p->resizeAndBlend.dstRect) + " rule " +
               std::to_string(p->resizeAndBlend.rule) + " alpha " +
               std::to_string(p->resizeAndBlend.globalBlending);
    case BLITTER_OP_MULTI_SOURCE_BLEND:
        return text + " " + buffer(p->multiSource.src1) + " " + rect(p->multiSource.rect1) + " + " +
               buffer(p->multiSource.src2) + " " + rect(p->multiSource.rect2) + " -> " +
               buffer(p->multiSource.dst) + " " + std::to_string(p->multiSource.dstX) + "," +
               std::to_string(p->multiSource.dstY) + " " + hexValue(p->multiSource.colour) + " select " +
               std::to_string(p->multiSource.selection) + " rule " + std::to_string(p->multiSource.rule);
    case BLITTER_OP_COLOR_KEY:
        return text + " " + buffer(p->colorKey.src) + " " + rect(p->colorKey.srcRect) + " -> " +
               buffer(p->colorKey.dst) + " " + rect(p->colorKey.dstRect) + " key " +
               hexValue(p->colorKey.colourKey) + " " + hexValue(p->colorKey.colour) + " action " +
               std::to_string(p->colorKey.action);
    }
    // typeName and the switch above know the same types, so this line is reached only if a type is
    // added to typeName alone.
    return text;
}

// "{count=2: FillArea surface 1 0,0 10x10 0xff00ff00; ...}"
std::string listIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* list = static_cast<const BlitterOperationList_cdi*>(argument);
    std::string text = "{count=" + std::to_string(list->count);
    // A null array is normal for an empty list, which gives "{count=0}". With a count above zero
    // it is spelled out, and the loop below, which would dereference it, is skipped.
    if (!list->operations)
        return text + (list->count ? ", operations=null}" : "}");
    // At most eight operations are printed, to bound the text whatever count the caller gives.
    // With count 9, operations 0 to 7 appear and "; ...}" closes the text.
    for (uint32_t i = 0; i < list->count && i < 8; ++i)
        text += (i ? "; " : ": ") + operation(list->operations[i].type, list->operations[i].params);
    return text + (list->count > 8 ? "; ...}" : "}");
}

std::string capsExIn(const void* argument)
{
    if (!argument)
        return "null";
    const auto* r = static_cast<const BlitterCapsExRequest_cdi*>(argument);
    return "{version=" + std::to_string(r->version) + ", size=" + std::to_string(r->size) + "}";
}

std::string operationCapsIn(const void* argument)
{
    if (!argument)
        return "null";
    return "{operation=" + hexValue(static_cast<const BlitterOperationCaps_cdi*>(argument)->operation) + "}";
}

// Each row holds the request code, its name and two optional formatters. Those in the first slot
// show what the caller filled in; the versions query takes no input and has only the second.
const RequestTable kRequests{
    {BLITTER_GET_FORMAT_CONSTRAINTS, "BLITTER_GET_FORMAT_CONSTRAINTS", nullptr, nullptr},
    {BLITTER_GET_CAPS_EX_VERSIONS, "BLITTER_GET_CAPS_EX_VERSIONS", nullptr, &showWordHex},
    {BLITTER_GET_CAPS_EX, "BLITTER_GET_CAPS_EX", &capsExIn, nullptr},
    {BLITTER_GET_OPERATION_CAPS, "BLITTER_GET_OPERATION_CAPS", &operationCapsIn, nullptr},
    {BLITTER_RUN_OPERATIONS, "BLITTER_RUN_OPERATIONS", &listIn, nullptr},
};

// What the blitter reports of itself: the operations it runs on the
// formats its surfaces take.
constexpr uint32_t kOperations = BLITTER_OP_FILL_AREA | BLITTER_OP_COPY_AREA | BLITTER_OP_RESIZE_AREA |
                                 BLITTER_OP_SHADE_AREA | BLITTER_OP_BLEND_AREA |
                                 BLITTER_OP_RESIZE_AND_BLEND_AREA | BLITTER_OP_MULTI_SOURCE_BLEND |
                                 BLITTER_OP_COLOR_KEY;
// Used both to filter the format constraints query and as the answer to the operation caps query.
// resolve does not consult it: it accepts a memory buffer by what formatBytes returns.
constexpr uint32_t kFormats = CDI_FORMAT_CLUT8 | CDI_FORMAT_ARGB32_NPM | CDI_FORMAT_RGB24 | CDI_FORMAT_ARGB32 |
                              CDI_FORMAT_BGRA32_NPM | CDI_FORMAT_BGRA32;

// Returns 0 or a negative errno value. The null test comes before the switch, so an unknown
// request with a null argument gives -EFAULT, not -ENOTTY.
int capsRequest(uint32_t request, void* argument)
{
    if (!argument)
        return -EFAULT;
    switch (request) {
    case BLITTER_GET_FORMAT_CONSTRAINTS: {
        auto* c = static_cast<BlitterFormatConstraints_cdi*>(argument);
        // Exactly one known format bit must be set. x & (x - 1) clears the lowest set bit: 4 & 3
        // is 0 and passes, while 6 & 5 is 4 and is refused. Zero would pass that half, so the
        // first half is what rejects it.
        if ((c->format & kFormats) == 0 || (c->format & (c->format - 1)) != 0)
            return -EINVAL;
        for (uint32_t& word : c->words)
            word = 0;   // no constraints
        return 0;
    }
    case BLITTER_GET_CAPS_EX_VERSIONS:
        *static_cast<uint32_t*>(argument) = BLITTER_CAPS_EX_VERSION_2;
        return 0;
    case BLITTER_GET_CAPS_EX: {
        const auto* r = static_cast<const BlitterCapsExRequest_cdi*>(argument);
        // The size must cover the whole struct, since all of it is written below. A larger buffer
        // is accepted and its tail is left as it was.
        if (r->version != 2 || r->size < sizeof(BlitterCapsEx2_cdi))
            return -EINVAL;
        if (!r->buffer)
            return -EFAULT;
        *static_cast<BlitterCapsEx2_cdi*>(r->buffer) = BlitterCapsEx2_cdi{kOperations, {0, 0, 0, 0, 0}};
        return 0;
    }
    case BLITTER_GET_OPERATION_CAPS: {
        const auto* c = static_cast<const BlitterOperationCaps_cdi*>(argument);
        // One known operation per query, by the same single-bit test as for formats. The answer is
        // the same pair of format masks whichever operation is asked about.
        if ((c->operation & kOperations) == 0 || (c->operation & (c->operation - 1)) != 0)
            return -EINVAL;
        if (!c->result)
            return -EFAULT;
        *c->result = BlitterOperationCapsResult_cdi{kFormats, kFormats};
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

// Nothing here uses this object by name; constructing it at start-up is what ties the blitter's
// node name to a factory for BlitterNode.
const NodeRegistration kNodes{
    {CDI_NODE_BLITTER, [] { return std::make_shared<BlitterNode>(); }},
};

using Rect = BlitterRectangle_cdi;

bool isRule(uint32_t rule)
{
    return rule == BLITTER_RULE_SRC_OVER || rule == BLITTER_RULE_SRC_IN || rule == BLITTER_RULE_SRC_OUT ||
           rule == BLITTER_RULE_DST_OVER || rule == BLITTER_RULE_DST_IN || rule == BLITTER_RULE_DST_OUT;
}

// One operation, checked and with its buffers resolved.
struct Job {
    uint32_t type = 0;
    // Borrowed from the caller's list, not copied, so a Job must not outlive the ioctl call that
    // built it.
    const BlitterParams_cdi* params = nullptr;
    PixelBuffer src;
    PixelBuffer src2;
    PixelBuffer dst;
};

// Fills out from a surface or from a plain memory descriptor. Returns -EINVAL for a descriptor
// that makes no sense and -EFAULT for a missing palette or unmapped memory; in the memory case out
// is written only after every test has passed.
int resolve(const BlitterBuffer_cdi& descriptor, PixelBuffer& out)
{
    Simulator& sim = Simulator::instance();
    if (descriptor.kind == BLITTER_BUFFER_SURFACE) {
        // The surface is looked up by node name, the common prefix plus the id. The cast gives
        // null both when no model is found and when the model is not a surface, so one test covers
        // both.
        auto* surface = dynamic_cast<SurfaceNode*>(
            sim.findModelLocked(CDI_NODE_SURFACE + std::to_string(descriptor.u.surface.id)));
        if (!surface || !surface->bufferLocked(out))
            return -EINVAL;
        return 0;
    }
    if (descriptor.kind != BLITTER_BUFFER_MEMORY)
        return -EINVAL;
    const auto& m = descriptor.u.memory;
    const unsigned bpp = formatBytes(m.format);
    // A row must fit in the pitch. The product is taken in 64 bits because a large width times the
    // pixel size could wrap in 32 bits and look small enough.
    if (bpp == 0 || m.width == 0 || m.height == 0 || uint64_t(m.width) * bpp > m.pitch)
        return -EINVAL;
    if (m.format == CDI_FORMAT_CLUT8 && !m.clut)
        return -EFAULT;
    // The last row counts only its pixels, not its padding, so a buffer may end right after them.
    // At 4 bytes per pixel, 10x3 with pitch 64 needs 64 * 2 + 40 = 168 bytes, not 192. The height
    // test above keeps m.height - 1 from wrapping.
    const uint64_t span = uint64_t(m.pitch) * (m.height - 1) + uint64_t(m.width) * bpp;
    // The SIZE_MAX test makes the cast lossless where size_t is narrower than 64 bits.
    if (span > SIZE_MAX || !sim.isMappedLocked(m.address, static_cast<size_t>(span)))
        return -EFAULT;
    out.data = static_cast<uint8_t*>(m.address);
    out.pitch = m.pitch;
    out.width = m.width;
    out.height = m.height;
    out.format = m.format;
    // A palette pointer given with any other format is dropped, so it never reaches the drawing
    // code.
    out.clut = m.format == CDI_FORMAT_CLUT8 ? m.clut : nullptr;
    out.clutFormat = m.clutFormat;
    return 0;
}

bool inside(const PixelBuffer& b, const Rect& r)
{
    return b.contains(r.x, r.y, r.width, r.height);
}

// For operations that give only a destination corner and take the size from a source rectangle.
bool insideAt(const PixelBuffer& b, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return b.contains(x, y, w, h);
}

// Resolves the buffers that the operation uses, then tests its rectangles and its rule, selection
// or action. Buffers an operation lacks stay default-constructed in the Job. job.params must not
// be null.
int check(Job& job)
{
    const BlitterParams_cdi& p = *job.params;
    int err = 0;
    switch (job.type) {
    case BLITTER_OP_FILL_AREA:
        if ((err = resolve(p.fill.dst, job.dst)) != 0)
            return err;
        return inside(job.dst, p.fill.rect) ? 0 : -EINVAL;
    case BLITTER_OP_SHADE_AREA:
        if ((err = resolve(p.shade.dst, job.dst)) != 0)
            return err;
        return inside(job.dst, p.shade.rect) && isRule(p.shade.rule) ? 0 : -EINVAL;
    case BLITTER_OP_COPY_AREA:
        // || stops at the first failure, so err holds the source's error when both buffers are
        // bad, and the destination is then not resolved.
        if ((err = resolve(p.copy.src, job.src)) != 0 || (err = resolve(p.copy.dst, job.dst)) != 0)
            return err;
        // A copy doesn't scale, so the destination area has the source's size. A 10x10 source at
        // 95,0 in a destination 100 wide would end at column 105 and is refused.
        return inside(job.src, p.copy.srcRect) &&
                       insideAt(job.dst, p.copy.dstX, p.copy.dstY, p.copy.srcRect.width,
                                p.copy.srcRect.height)
                   ? 0
                   : -EINVAL;
    case BLITTER_OP_RESIZE_AREA:
        if ((err = resolve(p.resize.src, job.src)) != 0 || (err = resolve(p.resize.dst, job.dst)) != 0)
            return err;
        return inside(job.src, p.resize.srcRect) && inside(job.dst, p.resize.dstRect) ? 0 : -EINVAL;
    case BLITTER_OP_BLEND_AREA:
        if ((err = resolve(p.blend.src, job.src)) != 0 || (err = resolve(p.blend.dst, job.dst)) != 0)
            return err;
        return inside(job.src, p.blend.srcRect) &&
                       insideAt(job.dst, p.blend.dstX, p.blend.dstY, p.blend.srcRect.width,
                                p.blend.srcRect.height) &&
                       isRule(p.blend.rule)
                   ? 0
                   : -EINVAL;
    case BLITTER_OP_RESIZE_AND_BLEND_AREA:
        if ((err = resolve(p.resizeAndBlend.src, job.src)) != 0 ||
            (err = resolve(p.resizeAndBlend.dst, job.dst)) != 0)
            return err;
        return inside(job.src, p.resizeAndBlend.srcRect) && inside(job.dst, p.resizeAndBlend.dstRect) &&
                       isRule(p.resizeAndBlend.rule)
                   ? 0
                   : -EINVAL;
    case BLITTER_OP_MULTI_SOURCE_BLEND: {
        const BlitterMultiSourceBlend_cdi& m = p.multiSource;
        if ((err = resolve(m.src1, job.src)) != 0 || (err = resolve(m.src2, job.src2)) != 0 ||
            (err = resolve(m.dst, job.dst)) != 0)
            return err;
        const bool selection = m.selection == BLITTER_SELECT_SOURCE ||
                               m.selection == BLITTER_SELECT_COLOR_ALPHA ||
                               m.selection == BLITTER_SELECT_COLOR_RGB || m.selection == BLITTER_SELECT_COLOR;
        // The destination area takes its size from rect2, not rect1. The sizes of the two source
        // rectangles are not compared; each only has to lie inside its own buffer.
        return inside(job.src, m.rect1) && inside(job.src2, m.rect2) &&
                       insideAt(job.dst, m.dstX, m.dstY, m.rect2.width, m.rect2.height) &&
                       isRule(m.rule) && selection
                   ? 0
                   : -EINVAL;
    }
    case BLITTER_OP_COLOR_KEY: {
        const BlitterColorKey_cdi& k = p.colorKey;
        if ((err = resolve(k.src, job.src)) != 0 || (err = resolve(k.dst, job.dst)) != 0)
            return err;
        const bool action = k.action == BLITTER_COLOR_KEY_SKIP || k.action == BLITTER_COLOR_KEY_REPLACE ||
                            k.action == BLITTER_COLOR_KEY_PAINT_OTHERS;
        return inside(job.src, k.srcRect) && inside(job.dst, k.dstRect) && action ? 0 : -EINVAL;
    }
    // Also catches several type bits combined, so only the single types listed above reach the
    // drawing loop and the per-type counters.
    default:
        return -EINVAL;
    }
}

} // namespace

unsigned BlitterNode::requests() const
{
    return underLock(mRequests);
}

// Returned by value, so the caller's copy survives when the next request clears the list.
std::vector<BlitterNode::Received> BlitterNode::lastList() const
{
    return underLock(mLastList);
}

unsigned BlitterNode::operations(uint32_t type) const
{
    auto guard = lock();
    // Looks the type up without inserting it, so asking about a type that never ran gives 0 and
    // leaves the map alone.
    const auto it = mOperations.find(type);
    return it == mOperations.end() ? 0 : it->second;
}

int BlitterNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    // Capability queries leave the recorded list and the counters unchanged.
    if (request != BLITTER_RUN_OPERATIONS)
        return capsRequest(request, argument);
    if (!argument)
        return -EFAULT;
    const auto* list = static_cast<const BlitterOperationList_cdi*>(argument);
    // The count is bounded before it is used to size anything or to walk the caller's array.
    if (list->count > BLITTER_MAX_OPERATIONS)
        return -EINVAL;
    if (list->count > 0 && !list->operations)
        return -EFAULT;
    // The list is recorded before its operations are checked, so lastList also shows one that is
    // then refused. A request rejected by the tests above leaves the previous record in place.
    mLastList.clear();
    for (uint32_t i = 0; i < list->count; ++i) {
        const BlitterOperation_cdi& op = list->operations[i];
        // The parameters are copied because the caller's memory need not outlive the call. A null
        // pointer is recorded as such, with empty parameters in its place.
        mLastList.push_back(Received{op.type, op.params != nullptr, op.params ? *op.params : BlitterParams_cdi{}});
    }
    std::vector<Job> jobs(list->count);
    // Checking is a pass of its own so that a list runs whole or not at all. If the third of three
    // operations lies outside its surface, the first two are not drawn either.
    for (uint32_t i = 0; i < list->count; ++i) {
        Job& job = jobs[i];
        job.type = list->operations[i].type;
        job.params = list->operations[i].params;
        if (!job.params)
            return -EFAULT;
        const int err = check(job);
        if (err != 0)
            return err;
    }
    // Counts accepted lists only. An empty list is accepted: it adds one here, draws nothing and
    // returns 0.
    ++mRequests;
    // List order matters, since a later operation may read pixels that an earlier one wrote.
    for (const Job& job : jobs) {
        BlitterDrawing::run(job.type, *job.params, job.src, job.src2, job.dst);
        ++mOperations[job.type];
    }
    return 0;
}

} // namespace cdisim
