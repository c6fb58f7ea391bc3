// kzw_render: draws a screen of a local-UI provider's description (its
// background tree, then its foreground tree over it, as the two local-UI
// windows show them) or a single widget definition, on a fresh simulated
// box through the rendering module's software blitter, with the real font
// and image modules. Writes the picture as a PNG, lists the widget trees
// and prints probed pixels:
//
//   kzw_render [--assets DIR] [--size WxH] (--provider NAME --screen NAME | --widget FILE)
//              [--out PNG] [--tree] [--probe X,Y]... [--log LEVEL]
//
// --assets DIR is searched before the application's own assets (presets,
// fonts, images, string tables), so a folder holding json/NAME.json brings
// its own provider document. Descriptions are not trusted: malformed input,
// and any error the builder logs while it makes what it can of a broken
// description, ends the run with exit code 1 and nothing printed or
// written; a malformed command line ends it with 2. Log lines go to
// stderr, the tree and the probes to stdout.

#include "Container.h"
#include "Drawable.h"
#include "Icon.h"
#include "ImageBackgroundPanel.h"
#include "KZWidgetBuilder.h"
#include "TextRenderer.h"
#include "TextRendererHelper.h"
#include "WideString.h"
#include "Widget.h"

#include "IRenderingService.h"
#include "StatusManager.h"

#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"
#include "platform/SimulatedPlatformSettings.h"

#include <json/json.h>
#include <zlib.h>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

KZ_LOG_MODULE_LEVEL(2)

using namespace pavo_rendering;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Larger than any window the box makes, small enough that a typo cannot ask
// for gigabytes.
constexpr uint32_t kMaxSide = 4096;
// Descriptions are a few tens of kilobytes; a bigger file is refused before
// it is read.
constexpr std::uintmax_t kMaxDescriptionBytes = 4u << 20;
// Well above what the builder's bound on nested definitions lets through
// (two JSON levels a definition), so that bound is the one that decides;
// far below what would exhaust the stack.
constexpr int kJsonStackLimit = 256;

struct Options {
    std::string assets;
    uint32_t width = 1920;
    uint32_t height = 1080;
    std::string provider;
    std::string screen;
    std::string widgetFile;
    std::string out;
    bool tree = false;
    std::vector<std::pair<uint32_t, uint32_t>> probes;
    int logLevel = 2;   // errors and warnings; traces (5 to 7) on request
};

void usage()
{
    fprintf(stderr,
            "usage: kzw_render [--assets DIR] [--size WxH] (--provider NAME --screen NAME | --widget FILE)\n"
            "                  [--out PNG] [--tree] [--probe X,Y]... [--log LEVEL]\n");
}

// Whole decimal number of at most 9 digits, nothing else.
bool readNumber(const std::string& text, uint32_t& out)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = uint32_t(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

bool readPair(const std::string& text, char separator, uint32_t& a, uint32_t& b)
{
    const size_t at = text.find(separator);
    return at != std::string::npos && readNumber(text.substr(0, at), a) && readNumber(text.substr(at + 1), b);
}

// A provider's document is looked up by its name, so the name may not
// reach another folder.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name.size() <= 128 && name[0] != '.' &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
               std::string::npos;
}

bool parseArguments(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--tree") {
            o.tree = true;
            continue;
        }
        if (!hasValue) {
            KZ_LOG(0, "argument %s: unknown, or its value is missing", arg.c_str());
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--assets") {
            o.assets = value;
        } else if (arg == "--size") {
            if (!readPair(value, 'x', o.width, o.height) || o.width == 0 || o.height == 0 || o.width > kMaxSide ||
                o.height > kMaxSide) {
                KZ_LOG(0, "--size %s: expected WxH, each 1 to %u", value.c_str(), kMaxSide);
                return false;
            }
        } else if (arg == "--provider") {
            o.provider = value;
        } else if (arg == "--screen") {
            o.screen = value;
        } else if (arg == "--widget") {
            o.widgetFile = value;
        } else if (arg == "--out") {
            o.out = value;
        } else if (arg == "--probe") {
            uint32_t x = 0, y = 0;
            if (!readPair(value, ',', x, y)) {
                KZ_LOG(0, "--probe %s: expected X,Y in pixels", value.c_str());
                return false;
            }
            o.probes.emplace_back(x, y);
        } else if (arg == "--log") {
            uint32_t level = 0;
            if (!readNumber(value, level) || level > 7) {
                KZ_LOG(0, "--log %s: expected a level 0 to 7", value.c_str());
                return false;
            }
            o.logLevel = int(level);
        } else {
            KZ_LOG(0, "argument %s: unknown", arg.c_str());
            return false;
        }
    }
    const bool byScreen = !o.provider.empty() || !o.screen.empty();
    if (byScreen == !o.widgetFile.empty()) {
        KZ_LOG(0, "give either --provider and --screen, or --widget");
        return false;
    }
    if (byScreen && (!isPlainName(o.provider) || o.screen.empty())) {
        KZ_LOG(0, "--provider [%s] --screen [%s]: both needed, the provider a plain file name", o.provider.c_str(),
               o.screen.c_str());
        return false;
    }
    for (const auto& probe : o.probes) {
        if (probe.first >= o.width || probe.second >= o.height) {
            KZ_LOG(0, "--probe %u,%u lies outside the %ux%u picture", probe.first, probe.second, o.width, o.height);
            return false;
        }
    }
    return true;
}

bool readJsonFile(const std::string& path, Json::Value& root)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || !std::filesystem::is_regular_file(path, error)) {
        KZ_LOG(0, "%s: no readable file", path.c_str());
        return false;
    }
    if (size > kMaxDescriptionBytes) {
        KZ_LOG(0, "%s: %ju bytes, more than the %ju a description may have", path.c_str(), size,
               kMaxDescriptionBytes);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    Json::CharReaderBuilder reader;
    reader["stackLimit"] = kJsonStackLimit;
    std::string why;
    try {
        // The reader reports nesting beyond its limit by throwing.
        if (!Json::parseFromStream(reader, in, &root, &why)) {
            KZ_LOG(0, "%s is no JSON: %s", path.c_str(), why.c_str());
            return false;
        }
    } catch (const std::exception& e) {
        KZ_LOG(0, "%s is no usable JSON: %s", path.c_str(), e.what());
        return false;
    }
    return true;
}

std::string typeName(const kz_widgets::Widget& widget)
{
    const char* mangled = typeid(widget).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Quoted, with quotes, backslashes and control characters escaped, so that
// one widget is always one line.
std::string lineQuoted(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

void printTree(const char* layer, kz_widgets::Widget& widget, unsigned depth)
{
    const PointI origin = widget.getAbsoluteOrigin();
    std::string state;
    const auto flag = [&state](bool on, const char* name) {
        if (on)
            state += state.empty() ? name : std::string(",") + name;
    };
    flag(!widget.isExposed(), "hidden");
    flag(!widget.isEnabled(), "disabled");
    flag(widget.isSelected(), "selected");
    flag(widget.isFocused(), "focused");
    std::string text;
    if (const auto* renderer = dynamic_cast<const kz_widgets::TextRenderer*>(&widget)) {
        std::wstring wide;
        renderer->getText(wide);
        text = kz_widgets::fromWideString(wide);
    }
    printf("%s %*sdepth=%u name=%s type=%s rect=%d,%d,%d,%d state=%s text=%s\n", layer, int(depth * 2), "", depth,
           lineQuoted(widget.getName()).c_str(), typeName(widget).c_str(), origin.x, origin.y, widget.getWidth(),
           widget.getHeight(), state.empty() ? "-" : state.c_str(), lineQuoted(text).c_str());
    if (auto* container = dynamic_cast<kz_widgets::Container*>(&widget)) {
        for (uint32_t i = 0; kz_widgets::Widget* child = container->getWidgetAtIndex(i); ++i)
            printTree(layer, *child, depth + 1);
    }
}

void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    putBe32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBe32(out, uint32_t(crc32(0L, out.data() + start, uInt(out.size() - start))));
}

// The buffer's pixels as straight (not premultiplied) colours, row after
// row; empty when the buffer cannot be read.
std::vector<Color> straightPixels(IGraphicsBuffer* buffer)
{
    std::vector<Color> pixels;
    const PixelFormatEnum::PixelFormat format = buffer->getPixelFormat();
    uint8_t* memory = nullptr;
    uint32_t pitch = 0;
    const RectSize size = buffer->getSize();
    if (format != PixelFormatEnum::kPixelFormatARGB32 || !buffer->lockBuffer(memory, pitch) || !memory ||
        pitch < size.width * 4) {
        KZ_LOG(0, "the %ux%u window buffer (format %d) cannot be read", size.width, size.height, int(format));
        return pixels;
    }
    pixels.reserve(size_t(size.width) * size.height);
    const auto straight = [](uint8_t v, uint8_t a) {
        return a == 0 ? uint8_t(0) : uint8_t(std::min(255u, (v * 255u + a / 2u) / a));
    };
    for (uint32_t y = 0; y < size.height; ++y) {
        const uint8_t* p = memory + size_t(y) * pitch;
        for (uint32_t x = 0; x < size.width; ++x, p += 4)
            pixels.push_back(Color{p[0], straight(p[1], p[0]), straight(p[2], p[0]), straight(p[3], p[0])});
    }
    buffer->unlockBuffer();
    return pixels;
}

// 8-bit RGBA, not interlaced.
bool writePng(const std::string& path, const std::vector<Color>& pixels, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> raw;
    raw.reserve((size_t(width) * 4 + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);   // no filter
        for (uint32_t x = 0; x < width; ++x) {
            const Color& c = pixels[size_t(y) * width + x];
            raw.insert(raw.end(), {c.red, c.green, c.blue, c.alpha});
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK) {
        KZ_LOG(0, "%s: zlib could not compress the picture", path.c_str());
        return false;
    }
    packed.resize(packedSize);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBe32(header, width);
    putBe32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});   // 8 bits, RGBA, deflate, no filter kinds, not interlaced
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", packed);
    putChunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    out.close();
    if (!out) {
        KZ_LOG(0, "%s: cannot be written: %s", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// The simulated box the run draws on: a root folder of its own, the
// rendering module with its blitter and display service handed to the
// toolkit as the local UI's start-up does, the font and image modules, the
// application's assets and its English texts.
class RenderBox
{
public:
    ~RenderBox() { close(); }

    bool open(const Options& o)
    {
        std::string root = (std::filesystem::temp_directory_path() / "kzw_render.XXXXXX").string();
        if (!mkdtemp(root.data())) {
            KZ_LOG(0, "no box folder under %s: %s", root.c_str(), strerror(errno));
            return false;
        }
        mRoot = root;
        std::ofstream(mRoot + "/platform.json")
            << "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367, \"hasWidgetsHDUI\": "
            << (o.width >= 1920 ? "true" : "false") << "}";
        Tolvane::setBoxRoot(mRoot);
        Tolvane::SimulatedPlatformSettings::reload();
        StatusManager::getInstance(true);

        pavo_common::PavoAssets* assets = pavo_common::PavoAssets::getSingleton();
        assets->addSearchPath(PAVO_ASSETS_SOURCE);
        if (!o.assets.empty()) {
            std::error_code error;
            if (!std::filesystem::is_directory(o.assets, error)) {
                KZ_LOG(0, "--assets %s: no folder", o.assets.c_str());
                return false;
            }
            assets->addSearchPath(o.assets);   // the last added is searched first
        }
        Tolvane::Path strings;
        pavo_common::StringManager* texts = pavo_common::StringManager::getSingleton();
        if (!assets->findStrings("english_lui.xml", strings) ||
            !texts->addStringFile(strings.getString(), "english") ||
            !texts->setStringLibrary("english", pavo_common::StringParser::getStringsFromXML))
            KZ_LOG(2, "no English texts: labels are drawn as their keys");

        KZCOM::IComponentManager* components = KZCOM::getComponentManager();
        components->setModuleDirectory(MODULE_DIR);
        if (components->loadLibrary("libpavo_rendering.so") != KZCOM::kOk ||
            components->loadLibrary(KZFONT_MODULE) != KZCOM::kOk ||
            components->loadLibrary(KZIMAGE_MODULE) != KZCOM::kOk) {
            KZ_LOG(0, "the rendering, font or image module did not load from %s", MODULE_DIR);
            return false;
        }
        mModules = true;
        // The modules' files registered their logging just now.
        logging_set_level("all", o.logLevel);
        mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        if (!mRendering || !mRendering->init() || !mRendering->getBlitter() || !mRendering->getDisplayService()) {
            KZ_LOG(0, "the rendering service did not start");
            return false;
        }
        kz_widgets::Drawable::setBlitterInterface(mRendering->getBlitter());
        kz_widgets::Drawable::setDisplayServiceInterface(mRendering->getDisplayService());
        kz_widgets::Drawable::setDefaultCanvasSize(RectSizeI{1920, 1080});
        kz_widgets::TextRenderer::setTextRendererHelper(&mHelper);
        return true;
    }

    // A transparent window buffer, as the window manager hands the screens.
    Tolvane::SmartPtr<IGraphicsBuffer> newWindow(uint32_t width, uint32_t height)
    {
        Tolvane::SmartPtr<IGraphicsBuffer> buffer(mRendering->getDisplayService()->allocateGfxBuffer(
            RectSize{width, height}, PixelFormatEnum::kPixelFormatARGB32));
        if (!buffer || !buffer->clear()) {
            KZ_LOG(0, "no %ux%u window buffer", width, height);
            return nullptr;
        }
        return buffer;
    }

    IBlitter* blitter() { return mRendering->getBlitter(); }

private:
    void close()
    {
        kz_widgets::TextRenderer::setTextRendererHelper(nullptr);
        kz_widgets::Icon::clearAllCachedImages();
        kz_widgets::ImageBackgroundPanel::clearAllCachedImages();
        kz_widgets::Drawable::setBlitterInterface(nullptr);
        kz_widgets::Drawable::setDisplayServiceInterface(nullptr);
        if (mRendering)
            mRendering->shutdown();
        mRendering = nullptr;
        if (mModules) {
            KZCOM::IComponentManager* components = KZCOM::getComponentManager();
            components->unregisterClass("KZFontManager");
            components->unregisterService("KZFontManager");
            components->unregisterClass("KZImageDecoder");
            components->unregisterService("RenderingService");
        }
        if (!mRoot.empty()) {
            Tolvane::setBoxRoot("");
            std::error_code ignored;
            std::filesystem::remove_all(mRoot, ignored);
        }
    }

    std::string mRoot;
    bool mModules = false;
    kz_widgets::TextRendererHelper mHelper;
    Tolvane::SmartPtr<IRenderingService> mRendering;
};

// The tree of one definition, drawn into the buffer; null (logged) when
// the definition builds nothing.
Tolvane::SmartPtr<kz_widgets::Widget> buildAndDraw(pavo_localui::KZWidgetBuilder& builder,
                                                   const Json::Value& definition, const char* what,
                                                   IGraphicsBuffer* buffer)
{
    Tolvane::SmartPtr<kz_widgets::Widget> tree(builder.parseWidget(definition));
    if (!tree) {
        KZ_LOG(0, "the %s definition builds no widget", what);
        return nullptr;
    }
    tree->setBuffer(buffer);
    tree->draw();
    return tree;
}

// Counts the error lines logged while the description is built and drawn:
// the builder builds what it can of a broken description, and a run over
// one must not pass for a good picture.
void countErrors(int level, const char*, const char*, int, const char*, void* count)
{
    if (level == 0)
        ++*static_cast<unsigned*>(count);
}

int run(const Options& o)
{
    RenderBox box;
    if (!box.open(o))
        return kExitFailed;
    unsigned errors = 0;
    logging_set_sink(&countErrors, &errors);
    struct SinkOff {
        ~SinkOff() { logging_set_sink(nullptr, nullptr); }
    } sinkOff;
    pavo_localui::KZWidgetBuilder* builder = pavo_localui::KZWidgetBuilder::getInstance();

    // Both layers as the local-UI windows hold them: the background drawn
    // once, the foreground tree over it in a window of its own.
    Tolvane::SmartPtr<IGraphicsBuffer> background = box.newWindow(o.width, o.height);
    Tolvane::SmartPtr<IGraphicsBuffer> foreground = box.newWindow(o.width, o.height);
    if (!background || !foreground)
        return kExitFailed;
    std::vector<std::pair<const char*, Tolvane::SmartPtr<kz_widgets::Widget>>> trees;
    if (!o.widgetFile.empty()) {
        Json::Value definition;
        if (!readJsonFile(o.widgetFile, definition))
            return kExitFailed;
        if (!definition.isObject()) {
            KZ_LOG(0, "%s holds no widget definition object", o.widgetFile.c_str());
            return kExitFailed;
        }
        Tolvane::SmartPtr<kz_widgets::Widget> widget = buildAndDraw(*builder, definition, "widget", foreground);
        if (!widget)
            return kExitFailed;
        trees.emplace_back("widget", widget);
    } else {
        Tolvane::Path path;
        Json::Value document;
        if (!pavo_common::PavoAssets::getSingleton()->findLUIJSON(o.provider + ".json", path) ||
            !readJsonFile(path.getString(), document))
            return kExitFailed;
        if (!builder->registerProvider(o.provider, document))
            return kExitFailed;
        const Json::Value screen = builder->getScreenDefinition(o.provider, o.screen);
        if (!screen.isObject()) {
            KZ_LOG(0, "provider [%s] describes no screen [%s]", o.provider.c_str(), o.screen.c_str());
            return kExitFailed;
        }
        bool drewSomething = false;
        for (const auto& layer : {std::make_pair("background", background.get()),
                                  std::make_pair("foreground", foreground.get())}) {
            const char* member = layer.first == std::string("background") ? "Background" : "Foreground";
            const Json::Value& definition = screen[member];
            if (definition.isNull())
                continue;
            Tolvane::SmartPtr<kz_widgets::Widget> tree = buildAndDraw(*builder, definition, layer.first, layer.second);
            if (!tree)
                return kExitFailed;
            if (!dynamic_cast<kz_widgets::Container*>(tree.get())) {
                KZ_LOG(0, "screen [%s] of [%s]: the %s is no container", o.screen.c_str(), o.provider.c_str(),
                       layer.first);
                return kExitFailed;
            }
            trees.emplace_back(layer.first, tree);
            drewSomething = true;
        }
        if (!drewSomething) {
            KZ_LOG(0, "screen [%s] of [%s] has neither background nor foreground", o.screen.c_str(),
                   o.provider.c_str());
            return kExitFailed;
        }
    }
    // The windows composed as the display shows them.
    if (!box.blitter()->blendBlit(background, Point{0, 0}, foreground, Rect{0, 0, o.width, o.height},
                                  kBlitSourceOver)) {
        KZ_LOG(0, "the foreground could not be blended over the background");
        return kExitFailed;
    }
    const std::vector<Color> pixels = straightPixels(background);
    if (pixels.empty())
        return kExitFailed;
    if (errors) {
        KZ_LOG(0, "%u errors while the description was built and drawn: no picture, tree or probe", errors);
        return kExitFailed;
    }

    if (o.tree) {
        for (auto& tree : trees)
            printTree(tree.first, *tree.second, 0);
    }
    for (const auto& probe : o.probes) {
        const Color& c = pixels[size_t(probe.second) * o.width + probe.first];
        printf("probe %u,%u %02X%02X%02X%02X\n", probe.first, probe.second, c.alpha, c.red, c.green, c.blue);
    }
    fflush(stdout);
    if (!o.out.empty() && !writePng(o.out, pixels, o.width, o.height))
        return kExitFailed;
    // The trees let their buffers go while the display service is there.
    for (auto& tree : trees)
        tree.second->setBuffer(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseArguments(argc, argv, options)) {
        usage();
        return kExitUsage;
    }
    logging_set_level("all", options.logLevel);
    return run(options);
}
