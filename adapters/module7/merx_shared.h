// Everything the 100-gigabit shared code declares, for the code outside module 7 that
// drives it as a whole; the module's own files include the area headers
// whose names they use.
#pragma once

#include "merx_adminq.h"
#include "merx_controlq.h"
#include "merx_nvm.h"
#include "merx_os.h"
#include "merx_rules.h"
#include "merx_setup.h"
#include "merx_switch.h"
