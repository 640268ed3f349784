// NVM ownership and shadow-RAM word reads as the admin-queue start-up needs
// them. The NVM layer of the family provides them; until it is there, the
// stand-ins refuse ownership, so start-up skips its NVM-version reads.
#pragma once

#include <cstdint>

#include "tosk_type.h"

#define TOSK_NVM_RESOURCE_ID 1u
#define TOSK_RESOURCE_READ 1u
#define TOSK_RESOURCE_WRITE 2u

extern "C" {

int32_t tosk_acquire_nvm(tosk_hw* hw, uint32_t access);
int32_t __tosk_read_nvm_word(tosk_hw* hw, uint32_t offset, uint16_t* data);
void tosk_release_nvm(tosk_hw* hw);

}  // extern "C"
