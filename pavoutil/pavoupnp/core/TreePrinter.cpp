/*
 * Writes the description of a device or a service to the log at level 5, with one call operator
 * for each kind, so that the same object can be applied to both while a device tree is walked.
 * Each call logs a short identification first and adds the remaining properties only when mVerbose
 * is set. Neither operator descends into child devices or services itself.
 */
#include "DevIcon.h"
#include "IDevice.h"
#include "IFunctor.h"
#include "IService.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

void TreePrinter::operator()(IDevice* device)
{
    // Leaves before any getter is called when level 5 is off, so a walk over a large tree costs
    // little then.
    if (!KZ_LOG_ON(5))
        return;
    KZ_LOG(5, "friendlyName: %s (type %s)", device->getFriendlyName().c_str(),
           device->getDevTypeIDString().c_str());
    if (!mVerbose)
        return;
    KZ_LOG(5, "xmlns: %s", device->getXmlns().c_str());
    KZ_LOG(5, "configId: %d", static_cast<int>(device->getConfigId()));
    // A value of -1 stands for a version that is not set, so no line is written for it; a version
    // of 0 is logged.
    if (device->getMajorSpec() != -1)
        KZ_LOG(5, "major: %d", device->getMajorSpec());
    if (device->getMinorSpec() != -1)
        KZ_LOG(5, "minor: %d", device->getMinorSpec());
    KZ_LOG(5, "manufacturer: %s", device->getManufacturer().c_str());
    KZ_LOG(5, "modelDescription: %s", device->getModelDescription().c_str());
    KZ_LOG(5, "modelName: %s", device->getModelName().c_str());
    KZ_LOG(5, "modelNumber: %s", device->getModelNumber().c_str());
    KZ_LOG(5, "serialNumber: %s", device->getSerialNumber().c_str());
    KZ_LOG(5, "UDN: %s", device->getUDN().c_str());
    KZ_LOG(5, "UPC: %s", device->getUPC().c_str());
    KZ_LOG(5, "modelURL: %s", device->getModelURL().getString().c_str());
    KZ_LOG(5, "descriptionURL: %s", device->getDescriptionURL().getString().c_str());
    KZ_LOG(5, "manufacturerURL: %s", device->getManufacturerURL().getString().c_str());
    KZ_LOG(5, "URLBase: %s", device->getBaseURL().getString().c_str());
    KZ_LOG(5, "presentationURL: %s", device->getPresentationURL().getString().c_str());
    // A device without icons adds no lines here.
    for (const DevIcon* icon : device->getIconList()) {
        KZ_LOG(5, "mimetype: %s", icon->getMimetype().c_str());
        KZ_LOG(5, "width: %d", static_cast<int>(icon->getWidth()));
        KZ_LOG(5, "height: %d", static_cast<int>(icon->getHeight()));
        KZ_LOG(5, "depth: %d", static_cast<int>(icon->getDepth()));
        KZ_LOG(5, "url: %s", icon->getURL().getString().c_str());
    }
}

void TreePrinter::operator()(IService* service)
{
    if (!KZ_LOG_ON(5))
        return;
    KZ_LOG(5, "serviceType: %s", service->getServiceTypeIDString().c_str());
    if (!mVerbose)
        return;
    KZ_LOG(5, "xmlns: %s", service->getXmlns().c_str());
    // The service's configId is a text, while the device's is logged as a number; the format has
    // to follow the type.
    KZ_LOG(5, "configId: %s", service->getConfigId().c_str());
    // Logged without the -1 test that the device's version numbers get.
    KZ_LOG(5, "major: %d", static_cast<int>(service->getServiceMajorSpec()));
    KZ_LOG(5, "minor: %d", static_cast<int>(service->getServiceMinorSpec()));
    KZ_LOG(5, "serviceId: %s", service->getServiceID().c_str());
    KZ_LOG(5, "SCPDURL: %s", service->getSCPDURL().getString().c_str());
    KZ_LOG(5, "controlURL: %s", service->getControlURL().getString().c_str());
    KZ_LOG(5, "eventSubURL: %s", service->getEventURL().getString().c_str());
}

} // namespace pavo_upnp
