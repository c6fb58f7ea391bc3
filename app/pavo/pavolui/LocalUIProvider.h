#pragma once

#include "kz/RefCount.h"

#include <string>
#include <vector>

namespace pavo_localui {

// One provider of local-UI elements (screens and notices), registered with
// the local UI, which keeps it; the elements are named by their handles.
class LocalUIProvider : public virtual Tolvane::RefCount
{
public:
    LocalUIProvider(std::string name, std::vector<std::string> elements)
        : mName(std::move(name)), mElements(std::move(elements))
    {
    }

    const std::string& getName() const { return mName; }
    const std::vector<std::string>& getElements() const { return mElements; }

protected:
    ~LocalUIProvider() override = default;   // only Release() deletes

private:
    std::string mName;
    std::vector<std::string> mElements;
};

} // namespace pavo_localui
