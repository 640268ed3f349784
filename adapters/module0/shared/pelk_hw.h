// Everything the gigabit shared code declares, for code outside module 0 that
// drives it as a whole; the module's own files include the area headers
// whose names they use.
#pragma once

#include "pelk_common.h"
#include "pelk_mac.h"
#include "pelk_manage.h"
#include "pelk_mbx.h"
#include "pelk_nvm.h"
#include "pelk_parts_early.h"
#include "pelk_parts_q315.h"
#include "pelk_parts_sov8lan.h"
#include "pelk_phy.h"
#include "pelk_setup.h"
#include "pelk_type.h"
