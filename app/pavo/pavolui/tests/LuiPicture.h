#pragma once

// The picture the television gets (the blender's output) for the local-UI
// tests of the settings screens, against references kept beside the tests,
// and the shipped English strings loaded so that the pictures show texts.

#include "Picture.h"

#include "cdisim/Simulator.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"

#include <gtest/gtest.h>

#include <string>

namespace lui_test {

inline void loadEnglishStrings()
{
    pavo_common::StringManager* strings = pavo_common::StringManager::getSingleton();
    ASSERT_TRUE(strings->addStringFile(std::string(PAVO_ASSETS_DIR) + "/lang/english_lui.xml", "LUITEST.ENGLISH"));
    ASSERT_TRUE(strings->setStringLibrary("LUITEST.ENGLISH", pavo_common::StringParser::getStringsFromXML));
}

// The blender's output now, written under `folder` as `name` first.
inline kz_widgets_test::Picture screenPicture(const std::string& folder, const std::string& name)
{
    kz_widgets_test::Picture picture;
    std::string out, why;
    const std::string file = folder + "/" + name;
    EXPECT_TRUE(cdisim::Simulator::instance().runCommand("blenderdump 1 " + file, out)) << out;
    EXPECT_TRUE(picture.readPng(file, why)) << why;
    return picture;
}

inline std::string luiReference(const std::string& name)
{
    return std::string(LUI_REFERENCES) + "/" + name;
}

} // namespace lui_test
