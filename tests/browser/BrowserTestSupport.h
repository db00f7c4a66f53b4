#pragma once

// The fixture of the search panel's tests: the stand-in service on 127.0.0.1 as the service's base address,
// a signed-out user, the style sheet, a processor named after the product, and small makers of preset
// entries and service replies.

#include "browser/SearchLayout.h"
#include "core/InternalPluginTestSupport.h"
#include "foundation/MessageSink.h"
#include "foundation/Shared.h"
#include "library/libraryManager.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "support/SignedIn.h"
#include "support/StandInService.h"
#include "support/TestSupport.h"
#include "widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace vexley::test
{
/** A preset list entry. An id of 0 leaves "id" out; an empty path leaves "path" out. */
inline juce::ValueTree entry (const juce::String& name, const juce::String& pack, int id = 0,
                              const juce::String& path = {})
{
    juce::ValueTree e ("Preset");
    e.setProperty ("name", name, nullptr);
    e.setProperty ("pack", pack, nullptr);
    if (id != 0)
        e.setProperty ("id", id, nullptr);
    if (path.isNotEmpty())
        e.setProperty ("path", path, nullptr);
    return e;
}

/** A search reply's JSON: items given as JSON objects, and the pagination. */
inline juce::String searchReply (const juce::StringArray& items, int page = 1, int pages = 1)
{
    return "{\"presets\":[" + items.joinIntoString (",") + "],\"pagination\":{\"page\":" + juce::String (page)
           + ",\"pages\":" + juce::String (pages) + "}}";
}

/** The names in a list node, in order. */
inline juce::StringArray namesIn (const juce::ValueTree& list)
{
    juce::StringArray names;
    for (const auto& item : list)
        names.add (item["name"].toString());
    return names;
}

/** A results pack's list by name, or an invalid tree. */
inline juce::ValueTree listOfPack (const juce::ValueTree& results, const juce::String& pack)
{
    return results.getChildWithName ("packs").getChildWithProperty ("name", pack).getChildWithName ("presets");
}

inline StandInService::Reply jsonReply (const juce::String& body)
{
    return StandInService::Reply::text (body);
}

class BrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.isRunning());
        setServiceBaseAddress (service.getBaseAddress());
        messages::clearRecent();
        shared->userData.removeAllProperties (nullptr);
        shared->userData.removeAllChildren (nullptr);
        userData = shared->userData;
        shared->online = true;
        for (const auto* path : { endpoints::presetSearchPath, endpoints::clipSearchPath })
            service.setReply (path, jsonReply (searchReply ({})));
        auto& record = library().api.searchParameters;
        record = SearchParameters();
        presetList().removeAllChildren (nullptr);
        presetDir.deleteRecursively();
        downloadDirectory.deleteRecursively();
        InternalPlugin::lastDownloadAttempt.clear();
    }

    void TearDown() override
    {
        presetList().removeAllChildren (nullptr);
        library().api.stopWorker (deadlockTimeoutMs);
        pumpFor (20);
        setServiceBaseAddress ({});
    }

    LibraryManager& library() { return *shared->getLibrary(); }
    API_Adaptor& api() { return library().api; }

    /** The library's preset list of the test processor. */
    juce::ValueTree presetList() { return library().getPresetsListFor (pluginName); }

    void addEntries (std::initializer_list<juce::ValueTree> entries)
    {
        const juce::ScopedLock sl (LibraryManager::getListLock());
        auto list = presetList();
        for (const auto& e : entries)
            list.appendChild (e, nullptr);
    }

    /** Waits for the panel's local walk to land in its results. */
    static bool settle (SearchLayout& panel)
    {
        const bool done = pumpUntil ([&] { return ! panel.isSearchingLocally(); });
        pumpFor (30);
        return done;
    }

    void signInAs (int id, const juce::String& email = "ann@example.com")
    {
        auto account = accountRecordOf (shared->userData);
        account.setProperty ("id", id, nullptr);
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

    /** Stores a reply on the library's adaptor as its worker would, and lets the change message arrive. */
    void deliver (const juce::URL& url, const juce::String& json)
    {
        api().saveResponse (url, json);
        pumpFor (30);
    }

    static constexpr const char* pluginName = "Vexley";

    StandInService service;
    juce::SharedResourcePointer<MySharedData> shared;
    ScopedStyle style;
};
} // namespace vexley::test
