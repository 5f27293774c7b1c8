// Creation of a path's crossbar from its board settings block (kind 0x20:
// the block header copy with its connector table), or with the default
// connector list when the board gives none. The concrete crossbar is not here
// yet: Crossbar_Create gives null until its creator is listed in
// CrossbarFactory.cpp, and the path then has no crossbar.
#pragma once

#include "platform/nt.h"

class CCrossbar;
struct ComponentBlockHeader;

typedef CCrossbar* (*CrossbarCreate)(const ComponentBlockHeader* block);
extern const CrossbarCreate CROSSBAR_CREATOR;

// block may be null (default connector list).
CCrossbar* Crossbar_Create(const ComponentBlockHeader* block);
