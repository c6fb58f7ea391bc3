#pragma once

// The ISDB-Tb caption decoder on a caption renderer that draws into a window
// of plain memory, started as the rendering handler starts it, with its
// noise and debug lines collected. Helpers wrap statement bodies in data
// units, statements, data groups and PES packets, built from the field
// layouts of the caption coding rather than from the decoder.

#include "FixedFonts.h"
#include "MemoryWindow.h"
#include "RenderingBox.h"
#include "ScreenText.h"

#include "CCRenderer.h"
#include "SBTVD.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"

#include <algorithm>
#include <string>
#include <vector>

namespace cc_test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline void put24(Bytes& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// A data unit: separator 0x1F, the parameter, a 24-bit size, the data.
inline Bytes dataUnit(const Bytes& data, uint8_t parameter = 0x20)
{
    Bytes unit{0x1F, parameter};
    put24(unit, uint32_t(data.size()));
    return unit + data;
}

// Caption statement data of time mode 0 around data units.
inline Bytes statement(const Bytes& units)
{
    Bytes s{0x3F};
    put24(s, uint32_t(units.size()));
    return s + units;
}

// A data group: id and version, link numbers, 16-bit size, the data, and
// a CRC the decoder does not check.
inline Bytes dataGroup(const Bytes& data, uint8_t id = 0x01)
{
    Bytes g{uint8_t(id << 2), 0x00, 0x00, uint8_t(data.size() >> 8), uint8_t(data.size())};
    return g + data + Bytes{0x12, 0x34};
}

// A PES packet of private stream 1 with the fixed header of caption PES
// data: PTS, private data, one stuffing byte, data identifier 0x80,
// private stream id 0xFF and an empty data header.
inline Bytes pes(const Bytes& group)
{
    const size_t length = group.size() + 29;
    Bytes p{0x00, 0x00, 0x01, 0xBD, uint8_t(length >> 8), uint8_t(length), 0x80, 0x81, 0x17,
            0x21, 0x00, 0x01, 0x00, 0x01,   // PTS 0
            0x8E};
    p.resize(31, 0x00);   // PES private data
    p.push_back(0xFF);
    p.push_back(0x80);
    p.push_back(0xFF);
    p.push_back(0xF0);
    return p + group;
}

// A whole packet around one statement body.
inline Bytes bodyPacket(const Bytes& body)
{
    return pes(dataGroup(statement(dataUnit(body))));
}

class SBTVDBox : public RenderingBox
{
protected:
    void SetUp() override
    {
        RenderingBox::SetUp();
        logging_set_level("SBTVD", 7);
        logging_set_level("SBTVDControlFunctions", 7);
        mFonts = new FixedFontManager(mFontLog);
        mFonts->anyPath = true;
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->registerService("KZFontManager", mFonts.get()));
        mWindow = new MemoryWindow(1280, 720);
        mRendering = new MemoryRendering();
        mRenderer = new pavo_cc::CCRenderer(mRendering.get(), nullptr);
        mDecoder = new pavo_cc::SBTVD(false);
        ASSERT_TRUE(mDecoder->init(mRenderer.get()));
        mDecoder->setWindow(mWindow.get());
        mRenderer->setResolution(1280, 720);   // the memory box has no output to ask
        startDecoder();
    }

    void TearDown() override
    {
        if (mDecoder)
            mDecoder->shutdown();
        mDecoder = nullptr;
        mRenderer = nullptr;
        KZCOM::getComponentManager()->unregisterService("KZFontManager");
        mFonts = nullptr;
        logging_set_level("SBTVD", 5);
        logging_set_level("SBTVDControlFunctions", 5);
        RenderingBox::TearDown();
    }

    // As the rendering handler starts caption type 8.
    void startDecoder()
    {
        mDecoder->setWindow(mWindow.get());
        mDecoder->reset();
        mDecoder->start();
    }

    int send(Bytes block) { return mDecoder->handleData(block.data(), int(block.size())); }
    void body(const Bytes& b) { send(bodyPacket(b)); }

    std::vector<std::string> screen(bool markItalics = true) { return screenRows(*mRenderer, markItalics); }

    pavo_cc::GridPoint cursor() { return mRenderer->getCursorPosition(); }
    void moveTo(int32_t column, int32_t row) { mRenderer->setCursorPosition(pavo_cc::GridPoint{column, row}, 0, 0); }

    // The character in a cell of buffer 0 (0 for none).
    uint32_t cell(int32_t column, int32_t row)
    {
        Tolvane::AutoLock hold(mRenderer->getLock());
        return mRenderer->rowBuffer(0).get(column, row).character;
    }

    size_t count(int level, const std::string& message)
    {
        const std::vector<std::string> lines = loggedAt(level);
        return size_t(std::count(lines.begin(), lines.end(), message));
    }

    FontLog mFontLog;
    Tolvane::SmartPtr<FixedFontManager> mFonts;
    Tolvane::SmartPtr<MemoryWindow> mWindow;
    Tolvane::SmartPtr<MemoryRendering> mRendering;
    Tolvane::SmartPtr<pavo_cc::CCRenderer> mRenderer;
    Tolvane::SmartPtr<pavo_cc::SBTVD> mDecoder;
};

} // namespace cc_test
