// The filter ocqsim's application options act on, chosen among the card's
// filters (FilterListing.h) by --filter or, for a digital tune without one,
// by the tune's standard.
#pragma once

#include "tools/ocqsim/ApplicationOptions.h"
#include "tools/ocqsim/FilterListing.h"

#include <string>
#include <vector>

namespace ocq::tools {

bool HasCategory(const CardFilter& filter, const GUID& category);

// The index of the filter the options name: by list number, or by friendly
// name; for a digital tune without --filter the card's first network tuner
// of the standard. -1 with a one-line message in *error when there is none,
// or when a friendly name belongs to more than one filter (the message
// lists their numbers).
int ChooseFilter(const ApplicationOptions& options, const std::vector<CardFilter>& filters, std::string* error);

} // namespace ocq::tools
