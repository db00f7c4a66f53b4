// Unloading the plug-in while its service client reads a large reply. The host tool loads the bundle with a
// stand-in service on loopback as its service, and the content library asks for the product's pack list at
// once; the reply is as large as replies may be (8 MB) and the tool closes the plug-in while it is read.
// The worker must be joined, not killed: a thread killed mid-parse tears the heap, and the host unloads the
// bundle right after.

#include "ToolRun.h"

#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

#include "support/StandInService.h"

#include <gtest/gtest.h>

namespace vexley::test
{
namespace
{
juce::File hostTool() { return juce::File (VEXLEY_HOST_TOOL); }

juce::String repeatedItems (const juce::String& item, int count)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < count; ++i)
        out << (i > 0 ? "," : "") << item;
    return out.toString();
}

/** A user folder below home whose settings name base as the service. */
void prepareHome (const juce::File& home, const juce::String& base)
{
    const auto settings = home.getChildFile (".config/Orvane Software/Settings");
    ASSERT_TRUE (settings.createDirectory());

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile file (settings.getChildFile ("Vexley.settings"), options);
    file.setValue (serviceAddressSettingKey, base);
    ASSERT_TRUE (file.save());
}
} // namespace

TEST (PluginShutdown, UnloadingWhileALargeReplyIsReadJoinsTheServiceThread)
{
    const juce::File folder = juce::File::createTempFile ("shutdown");
    ASSERT_TRUE (folder.createDirectory());

    const struct
    {
        const char* name;
        juce::String reply;
    } cases[] = {
        // Refused past the limits; its reading was quadratic (hours), so the tool closed during it.
        { "one array of 4 million numbers", "[" + repeatedItems ("0", 4000 * 1000) + "]" },
        // Within the limits: read whole unless the thread is stopped first.
        { "the most values a reply may hold", "{\"packs\":[" + repeatedItems ("{\"id\":1}", 99 * 1000) + "]}" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StandInService service;
        ASSERT_TRUE (service.isRunning());
        service.setReply (endpoints::packListPath, StandInService::Reply::text (c.reply));

        const auto home = folder.getChildFile ("home-" + juce::String (&c - cases));
        prepareHome (home, service.getBaseAddress());

        // Through a shell, which reports a death by a signal as its status (128 + the signal).
        // The validation families load, restore and close the plug-in over and over for a few seconds: each
        // generation of the shared object asks for the list and closes while the reply may be in reading.
        const auto command = "HOME='" + home.getFullPathName() + "' '" + hostTool().getFullPathName() + "' --library '"
                             + juce::String (VEXLEY_AAX_LIBRARY) + "' validate; echo \"status $?\"";
        const auto run = runTool (juce::File ("/bin/sh"), { "-c", command });

        EXPECT_TRUE (run.output.contains ("status 0")) << run.output;
        EXPECT_GE (service.getRequests (endpoints::packListPath).size(), 1) << "the plug-in asked for the list while it ran";
    }

    folder.deleteRecursively();
}
} // namespace vexley::test
