/*
 * Logs the missing media transfer and builds the shared "Action Failed" answer, code 501.
 */
#include "RendererServiceSupport.h"

#include "kz/Log.h"

KZ_LOG_MODULE();

namespace pavo_rvu_upnp {

pavo_upnp::UPnPReturn noMediaTransfer()
{
    KZ_LOG(1, "Media Transfer is NULL");
    return pavo_upnp::UPnPReturn(1, "Action Failed", 501);
}

} // namespace pavo_rvu_upnp
