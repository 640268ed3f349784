// An open adapter for the settings, branding and NVM tests: a zeroed adapter
// structure entered in the table of open adapters, as the core's open leaves it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "pending_stubs_branding.h"
#include "vek_adapter.h"

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        pending_stubs::Reset();
        adapter_ = static_cast<VEK_ADAPTER_STRUCTURE*>(std::calloc(1, sizeof(VEK_ADAPTER_STRUCTURE)));
        ASSERT_NE(adapter_, nullptr);
        adapter_->Signature = 1;
        Global_VekAdapters[0] = adapter_;
    }
    void TearDown() override {
        Global_VekAdapters[0] = nullptr;
        // The library keeps the tables its settings made for the life of the
        // process; the structure goes here, so they go with it.
        VEK_FREE(adapter_->TupleFilterConfiguration.Entries);
        VEK_FREE(adapter_->TrafsortConfiguration.Entries);
        VEK_FREE(adapter_->IpsecConfiguration.SaTable);
        std::free(adapter_);
    }

    VEK_ADAPTER_HANDLE handle() const { return adapter_; }

    // A handle that is not in the table of open adapters.
    VEK_ADAPTER_HANDLE stranger() { return &stranger_storage_; }

    VEK_ADAPTER_STRUCTURE* adapter_ = nullptr;

private:
    VEK_ADAPTER_STRUCTURE stranger_storage_ = {};
};
