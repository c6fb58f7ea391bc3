/*
 * Instantiates the search panel screen for its two bases, matching the extern template
 * declarations that keep other files from doing so.
 */
#include "SearchPanelScreenDefs.h"

namespace pavo_localui {

template class SearchPanelScreen<LegacyRCSScreen>;
template class SearchPanelScreen<RF4CEScreen>;

} // namespace pavo_localui
