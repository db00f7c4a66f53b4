#pragma once

// The fixture of the service client's tests: a stand-in service on loopback as the configured base
// address, no crash log, a signed-out user. Nothing here ever reaches an address but 127.0.0.1.

#include "service/API_Adaptor.h"
#include "service/ServiceAddress.h"

#include "foundation/Shared.h"

#include "support/StandInService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vexley::test
{
/** Counts change messages (message thread). */
struct ChangeCounter : juce::ChangeListener
{
    std::atomic<int> count { 0 };
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

class ServiceClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isRunning());
        setServiceBaseAddress (service.getBaseAddress());
        crashLog().deleteRecursively();
        API_Adaptor::allowAnotherCrashLogUpload();
        userData = juce::ValueTree ("userData");
    }

    void TearDown() override
    {
        setServiceBaseAddress ({}); // nothing may reach the default address after the test
    }

    static juce::File crashLog() { return appDir.getChildFile ("crashLog"); }

    /** A loopback address on which nothing listens. */
    static juce::String unreachableBase() { return "http://127.0.0.1:" + juce::String (StandInService::unusedPort()); }

    /** The stored reply whose text names this file, if any. */
    static bool hasReplyNaming (const API_Adaptor& api, const juce::File& file)
    {
        for (const auto& r : api.getResponses())
            if (r.text == file.getFullPathName())
                return true;
        return false;
    }

    static double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    StandInService service;
};
} // namespace vexley::test
