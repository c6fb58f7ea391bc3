#pragma once

#include "SearchPanelScreen.h"
#include "XMPScreen.h"

namespace pavo_localui {

// The brand and model screens' search panel over the XMP screen base.
extern template class SearchPanelScreen<XMPScreen>;
using XMPSearchPanelScreen = SearchPanelScreen<XMPScreen>;

} // namespace pavo_localui
