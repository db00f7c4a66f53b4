#pragma once

// The fixture of the account tests: the stand-in service on 127.0.0.1 as the service's base address, the
// shared object's user tree joined to the service client's (as every plug-in instance joins them), a
// signed-out user, an empty message record, and the link launcher and folder opener replaced by recorders.
// Nothing here reaches an address but 127.0.0.1, and no test opens a real browser or file manager.

#include "foundation/MessageSink.h"
#include "foundation/Shared.h"
#include "foundation/UrlLauncher.h"
#include "foundation/globals.h"
#include "service/API_Adaptor.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

#include "support/SignedIn.h"
#include "support/StandInService.h"
#include "support/TestSupport.h"
#include "support/TreeChecks.h"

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

/** A JSON reply. */
inline StandInService::Reply json (const juce::String& body, int status = 200)
{
    return StandInService::Reply::text (body, status);
}

/** A picture made of vertical bands of the given colours over the given widths. */
inline juce::Image bands (int h, std::initializer_list<std::pair<int, juce::Colour>> parts)
{
    int w = 0;
    for (const auto& p : parts)
        w += p.first;
    juce::Image image (juce::Image::RGB, w, h, false);
    juce::Graphics g (image);
    int x = 0;
    for (const auto& [width, colour] : parts)
    {
        g.setColour (colour);
        g.fillRect (x, 0, width, h);
        x += width;
    }
    return image;
}


class AccountTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isRunning());
        setServiceBaseAddress (service.getBaseAddress());
        API_Adaptor::allowAnotherCrashLogUpload();
        appDir.getChildFile ("crashLog").deleteFile();

        user().removeAllChildren (nullptr);
        user().removeAllProperties (nullptr);
        userData = shared->userData;
        messages::clearRecent();

        previousLauncher = platform::setUrlLauncher ([this] (const juce::URL& url) {
            launched.add (url.toString (true));
            return true;
        });
        previousOpener = platform::setFolderOpener ([this] (const juce::File& folder) {
            opened.add (folder);
            return openerSucceeds;
        });
    }

    void TearDown() override
    {
        platform::setUrlLauncher (previousLauncher);
        platform::setFolderOpener (previousOpener);
        pumpFor (20);
        setServiceBaseAddress ({}); // nothing may reach the default address after the test
    }

    juce::ValueTree& user() { return shared->userData; }

    /** A signed-in user as a sign-in leaves one. */
    void signInAs (int id, const juce::String& email = "ann@example.com")
    {
        auto account = accountRecordOf (user());
        account.setProperty ("id", id, nullptr);
        account.setProperty ("userId", id, nullptr);
        account.setProperty ("email", email, nullptr);
    }

    /** The paths the stand-in was asked for, in order. */
    juce::StringArray requestedPaths() const
    {
        juce::StringArray paths;
        for (const auto& r : service.getRequests())
            paths.add (r.path);
        return paths;
    }

    StandInService service;
    juce::SharedResourcePointer<MySharedData> shared;
    juce::StringArray launched;
    juce::Array<juce::File> opened;
    bool openerSucceeds = true;

private:
    platform::UrlLauncher previousLauncher;
    platform::FolderOpener previousOpener;
};
} // namespace vexley::test
