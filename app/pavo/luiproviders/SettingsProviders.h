#pragma once

// The settings screens' providers in their least form: each registers the
// handles of its elements with the local UI, which keeps it. Their screens
// come with the local UI's settings subsystem.

#include "CCProvider.h"
#include "ClientInfoProvider.h"
#include "DolbyProvider.h"
#include "HDTVProvider.h"
#include "LanguageOSDProvider.h"
#include "LegacyRCSProvider.h"
#include "LocalUI.h"
#include "LocalUIProvider.h"
#include "PowerSavingProvider.h"
#include "RCSProvider.h"
#include "RF4CERCSProvider.h"
#include "ResetProvider.h"

#include "WifiProvider.h"
