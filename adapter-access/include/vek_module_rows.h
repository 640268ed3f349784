// The family modules' registration rows, alone, so that the registry's size
// (VEK_MODULE_COUNT in vek_device.h) follows them without every user of the
// device API seeing the modules' entry functions (vek_modules.h declares
// those).
#pragma once

// The family modules, one row each: the name its entry functions carry
// (_Vek<Name>GetApiVersion, ...), its index in the registry and the validity
// signature it answers. The row is the whole registration: the entry
// functions and VEK_MODULE<index>_SIGNATURE are declared from it
// (vek_modules.h), the registry's entry and signature tables are built from
// it (adapter-access/src/device_i.cpp, which checks at compile time that the
// indexes are dense and the signatures distinct) and VEK_MODULE_COUNT counts
// it. A new family is a row here and its own folder under adapters/.
#define VEK_MODULES(X)       \
    X(Hapt, 0, 0x56D0A11Cu)  \
    X(Fesk, 1, 0x56D1F35Au)  \
    X(Brel, 2, 0x56D2B497u)  \
    X(Varn, 3, 0x56D37E2Du)  \
    X(Quib, 4, 0x56D4C6E1u)  \
    X(Tosk, 5, 0x56D5093Fu)  \
    X(Drell, 6, 0x56D6D27Bu) \
    X(Merx, 7, 0x56D71AC4u)  \
    X(Solk, 8, 0x56D8E50Du)  \
    X(Zaff, 9, 0x56D96F88u)

#define VEK_MODULE_ROW_COUNTS_ONE(Name, index, signature) +1u
#define VEK_MODULE_ROW_COUNT (0u VEK_MODULES(VEK_MODULE_ROW_COUNTS_ONE))
