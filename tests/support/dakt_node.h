// Opening the diagnostics node of the one function a test's fake family
// claims, as the transmit and receive open leaves it: the adapter opened for
// its station address and the frame template allocated (the node's release
// frees it).
#pragma once

#include <gtest/gtest.h>

#include "dakt.h"
#include "dakt_private.h"
#include "dakt_frame.h"
#include "dakt_list.h"

namespace testing_support {

// Fails the calling test (ASSERT_NO_FATAL_FAILURE) when a step fails.
inline void OpenFirstDiagnosticsNode(DAKT_ADAPTER_NODE** list, DAKT_ADAPTER_NODE** node) {
    ASSERT_EQ(testing_support::ListDiagnosticsAdapters(DAKT_LIST_SUPPORTED_DEVICES, list), 0u);
    *node = DaktGetAdapterNode(*list, 0);
    ASSERT_NE(*node, nullptr);
    ASSERT_EQ(DaktInitializeAdapter(0x20000000u, *node), 0u);
    ASSERT_EQ(_DaktAllocatePacketTemplate(*node), 0u);
    ASSERT_NE((*node)->PacketTemplate, nullptr);
}

}  // namespace testing_support
