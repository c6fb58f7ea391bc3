#pragma once

#include "ComponentProvider.h"

#include <string>
#include <vector>

namespace pavo_localui {

class LocalUI;

// A provider whose elements show no screen yet: it runs and stops like any
// provider, so the elements can be called up, waited for and reported, and
// passes the key it was stopped with on unchanged. The parts of the box
// whose screens come later register their handles through it.
class LocalUIProvider : public ComponentProvider
{
public:
    LocalUIProvider(LocalUI* localUI, std::string name, std::vector<std::string> elements);   // borrowed

    bool Start(const std::string& element, const pavo_rendering::InputEvent& event) override;
    bool Stop(const std::string& element, const pavo_rendering::InputEvent& event) override;
    void getStopKeyEvent(pavo_rendering::InputEvent& event) override;

    const std::vector<std::string>& getElements() const { return mElements; }

protected:
    ~LocalUIProvider() override = default;   // only Release() deletes

private:
    std::vector<std::string> mElements;
};

} // namespace pavo_localui
