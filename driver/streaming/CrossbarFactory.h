// Creation of a path's crossbar from its board settings block (kind 0x20:
// the block header copy with its connector table), or with the default
// connector list when the board gives none. A crossbar that does not come
// up is deleted here: the caller gets null and the path has no crossbar of
// its own (Start then gives it the default one).
#pragma once

#include "platform/nt.h"

class CCrossbar;
struct ComponentBlockHeader;

typedef CCrossbar* (*CrossbarCreate)(const ComponentBlockHeader* block);
extern const CrossbarCreate CROSSBAR_CREATOR;

// block may be null (default connector list).
CCrossbar* Crossbar_Create(const ComponentBlockHeader* block);
