// Everything the 10-gigabit shared code declares, for code outside module 3 that
// drives it as a whole; the module's own files include the area headers
// whose names they use.
#pragma once

#include "varn_mac.h"
#include "varn_manage.h"
#include "varn_mbx.h"
#include "varn_nvm.h"
#include "varn_parts_early.h"
#include "varn_parts_q503.h"
#include "varn_phy.h"
#include "varn_slot_api.h"
#include "varn_status.h"
#include "varn_type.h"
