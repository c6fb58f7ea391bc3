// The module as the client application uses it: loaded by file name through
// the component manager, the control obtained by service name and interface.

#include <gtest/gtest.h>

#include "kz/KZCOM.h"
#include "mediarenderer/IRvuUPnPControl.h"

using namespace pavo_rvu_upnp;

namespace {

// Each test registers the control anew after the last one let it go, so the
// second test also shows that a new registration gets a live object.
class RvuModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_upnp_common.so"));
        void* out = nullptr;
        ASSERT_EQ(KZCOM::kOk,
                  KZCOM::getComponentManager()->getService(kRvuUPnPControlService, kRvuUPnPControlIid, &out));
        mControl = static_cast<IRvuUPnPControl*>(out);
        ASSERT_NE(nullptr, mControl);
    }
    void TearDown() override
    {
        if (mControl)
            mControl->Release();
        EXPECT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->unregisterService(kRvuUPnPControlService));
    }

    IRvuUPnPControl* mControl = nullptr;
};

TEST_F(RvuModule, AnswersItsOwnInterfaceAndISupportsOnly)
{
    const int before = mControl->AddRef() - 1;
    mControl->Release();

    for (const char* iid : {"RVU_UPnP_Control", "ISupports"}) {
        KZCOM::ErrorCode error = -1;
        void* object = mControl->QueryInterface(iid, &error);
        EXPECT_EQ(KZCOM::kOk, error) << iid;
        EXPECT_EQ(static_cast<KZCOM::ISupports*>(mControl), static_cast<KZCOM::ISupports*>(object)) << iid;
        EXPECT_EQ(before, mControl->Release()) << iid;   // the query took exactly one reference
    }
    KZCOM::ErrorCode error = -1;
    EXPECT_EQ(nullptr, mControl->QueryInterface("IModule", &error));
    EXPECT_EQ(KZCOM::kNoInterface, error);
}

TEST_F(RvuModule, StartsWithNothingCachedOrRemembered)
{
    EXPECT_EQ(0u, mControl->getRvuServers().size());
    EXPECT_FALSE(mControl->updateUPnPServiceParam("AVTransport", "k", "v", false));
    mControl->removeMediaRenderer();
    mControl->resetTransportState();
    RvuServer nobody;
    mControl->removeFromCache(&nobody);
    EXPECT_EQ(0u, mControl->getRvuServers().size());
}

} // namespace
