// English glosses of the utility's own texts for kvdrvmgr's report. The
// dialogs speak Japanese; a text is traced back to the string resource it
// was formatted from (its "%s" and "%x" parts may hold anything), and the
// report names the string's id with an English gloss beside the text.
#pragma once

#include <string>
#include <vector>

namespace ocq::tools {

// The ids of the utility's strings a text was made from, in the order of
// the text's lines (each id once); a line no string made adds none.
std::vector<unsigned> StringIdsOf(const std::u16string& text);

// "[134: Please connect the %s. ...]": the id and its gloss; empty for an
// id without one.
std::string Gloss(unsigned id);

} // namespace ocq::tools
