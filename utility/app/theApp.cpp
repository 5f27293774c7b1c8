// The program's application object, constructed before the framework starts
// (AfxWinMain). Only the program links it: tests make their own copies.
#include "utility/app/kvDrvMgrApp.h"

CkvDrvMgrApp theApp;
