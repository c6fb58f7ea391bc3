/*
 * Holds the one explicit instantiation of the search panel over XMPScreen, which the header
 * declares extern.
 */
#include "XMPSearchPanelScreen.h"

#include "SearchPanelScreenDefs.h"

namespace pavo_localui {

template class SearchPanelScreen<XMPScreen>;

} // namespace pavo_localui
