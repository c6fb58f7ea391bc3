#pragma once

namespace pavo_boot {

class ImageManager;

class ImageManagerFactory
{
public:
    // The manager of this platform's model, compared exactly: "Q500" and
    // "Q610", "Q600" and "Q620", "Q630"; any other model gets the null
    // manager. The caller deletes it.
    static ImageManager* createImageManager();
};

} // namespace pavo_boot
