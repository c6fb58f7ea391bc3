#pragma once

// An image decoder registered under the image module's class id
// ("KZImageDecoder") for the toolkit's tests: it follows a script of
// outcomes, counts what it is asked, and checks that every load reads the
// file from its start. Decoded pictures are plain-coloured buffers of the
// display service at the size the test chooses.

#include "IDisplayService.h"
#include "IImageDecoder.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/IReaderWriter.h"
#include "kz/KZCOM.h"
#include "kz/SmartPtr.h"
#include "kz/Supports.h"

#include <cstring>
#include <deque>
#include <string>

namespace kz_widgets_test {

class CountingDecoder final : public KZCOM::Supports<pavo_rendering::IImageDecoder>
{
public:
    enum class Outcome { Picture, NoPicture, LoadFails };

    // What every decoder made meanwhile shares.
    struct Script {
        std::deque<Outcome> outcomes;   // taken one per load; Picture when empty
        int loads = 0;
        int decodes = 0;
        int loadsNotAtStart = 0;        // a load that did not see the file's first bytes
        std::string expectedStart;      // the file's first bytes, when checked
        pavo_rendering::RectSize size{32, 16};
        pavo_rendering::Color color{255, 200, 40, 40};
        pavo_rendering::IImageDecoder::ImageType lastType = kImageTypeUnknown;
    };
    static Script& script()
    {
        static Script s;
        return s;
    }

    // Registered under the image class id until unregister().
    static void install()
    {
        script() = Script();
        KZCOM::getComponentManager()->unregisterClass("KZImageDecoder");
        KZCOM::getComponentManager()->registerClass("KZImageDecoder", new Factory());
    }
    static void unregister() { KZCOM::getComponentManager()->unregisterClass("KZImageDecoder"); }

    bool loadImage(Tolvane::IReaderWriter* reader) override
    {
        Script& s = script();
        ++s.loads;
        mOutcome = Outcome::Picture;
        if (!s.outcomes.empty()) {
            mOutcome = s.outcomes.front();
            s.outcomes.pop_front();
        }
        // Read a little, as a decoder does, without rewinding first.
        char start[8] = {};
        const int n = reader ? reader->read(start, sizeof start) : -1;
        if (!s.expectedStart.empty() &&
            (n < int(s.expectedStart.size()) || memcmp(start, s.expectedStart.data(), s.expectedStart.size()) != 0))
            ++s.loadsNotAtStart;
        return mOutcome != Outcome::LoadFails;
    }

    pavo_rendering::IGraphicsBuffer* decode(pavo_rendering::IDisplayService* display, ImageType type) override
    {
        Script& s = script();
        ++s.decodes;
        s.lastType = type;
        if (mOutcome != Outcome::Picture || !display)
            return nullptr;
        mPicture = display->allocateGfxBuffer(s.size, pavo_rendering::PixelFormatEnum::kPixelFormatARGB32);
        if (mPicture) {
            uint8_t* pixels = nullptr;
            uint32_t pitch = 0;
            if (mPicture->lockBuffer(pixels, pitch)) {
                for (uint32_t y = 0; y < s.size.height; ++y)
                    for (uint32_t x = 0; x < s.size.width; ++x) {
                        uint8_t* p = pixels + size_t(y) * pitch + x * 4;
                        p[0] = s.color.alpha, p[1] = s.color.red, p[2] = s.color.green, p[3] = s.color.blue;
                    }
                mPicture->unlockBuffer();
            }
        }
        return mPicture.get();
    }

    ImageType getImageType() override { return kImageTypePNG; }

private:
    class Factory final : public KZCOM::Supports<KZCOM::IClassFactory>
    {
    public:
        KZCOM::ErrorCode createInstance(KZCOM::ComId iid, void** out) override
        {
            Tolvane::SmartPtr<CountingDecoder> decoder(new CountingDecoder());
            KZCOM::ErrorCode error = KZCOM::kOk;
            *out = decoder->QueryInterface(iid, &error);
            return error;
        }
    };

    ~CountingDecoder() override {}

    Outcome mOutcome = Outcome::Picture;
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mPicture;
};

} // namespace kz_widgets_test
