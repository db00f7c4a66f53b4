/*
 * Tests one process-wide object from the outside: commands go in through its command manager,
 * changes through its change-listener callback, and results are read from captured URLs, its
 * public fields and two files. Each test reaches the object through a juce::SharedResourcePointer,
 * so it lives only as long as someone holds it. Change messages from the plug-in list and the
 * device manager arrive asynchronously, so those tests pump the message loop before they check.
 * The last test adds a fake audio device and lets the object die, because the device state is
 * checked in the settings file only after that.
 */
#include "foundation/Shared.h"
#include "foundation/UrlLauncher.h"
#include "foundation/globals.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

// The shared object as command target and change listener, without a display: the commands' table, the
// products-page command, the known-plug-in list file and following an audio device manager.

namespace
{
using namespace vexley;

// Swaps the process-wide URL launcher for one that records, so a command that opens a page starts
// no browser during the tests.
class PluginListCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lambda captures this, so the launcher must not outlive the fixture; TearDown puts
        // the previous one back. Returning true reports the URL as opened.
        previousLauncher = platform::setUrlLauncher ([this] (const juce::URL& url) {
            opened.push_back (url);
            return true;
        });
    }

    void TearDown() override { platform::setUrlLauncher (std::move (previousLauncher)); }

    std::vector<juce::URL> opened;
    platform::UrlLauncher previousLauncher;
};

TEST_F (PluginListCommands, OffersBothCommandsThroughItsOwnCommandManager)
{
    juce::SharedResourcePointer<MySharedData> shared;

    EXPECT_EQ (shared->getCommandManager().getFirstCommandTarget (204), static_cast<juce::ApplicationCommandTarget*> (&shared.getObject()));
    EXPECT_EQ (shared->getNextCommandTarget(), nullptr);

    // The list starts with 204 already in it to show that getAllCommands appends without looking
    // for duplicates: { 1, 204 } becomes { 1, 204, 204, 208 }.
    juce::Array<juce::CommandID> ids { 1, 204 };
    shared->getAllCommands (ids);
    EXPECT_EQ (ids, (juce::Array<juce::CommandID> { 1, 204, 204, 208 })) << "appended even when present";

    struct Expected
    {
        juce::CommandID id;
        const char* shortName;
        const char* description;
    };

    for (const auto& e : { Expected { 204, "Manage Plugins", "Manage the plugin list" },
                           Expected { 208, "Download Plugins", "" } })
    {
        SCOPED_TRACE (e.id);
        juce::ApplicationCommandInfo info (e.id);
        // Filled with stale values first, so a field that getCommandInfo fails to set shows up.
        // For 208 the description must turn from "old description" into an empty string, and the
        // disabled flag must be cleared to 0.
        info.setInfo ("old", "old description", "Old", juce::ApplicationCommandInfo::isDisabled);
        shared->getCommandInfo (e.id, info);
        EXPECT_EQ (info.shortName, e.shortName);
        EXPECT_EQ (info.description, e.description);
        EXPECT_EQ (info.categoryName, "General");
        EXPECT_EQ (info.flags, 0);

        // The manager's own registered copy is checked as well: asking the target directly would
        // not show that the command was ever registered.
        const auto* registered = shared->getCommandManager().getCommandForID (e.id);
        ASSERT_NE (registered, nullptr);
        EXPECT_EQ (registered->shortName, e.shortName);
        EXPECT_TRUE (registered->defaultKeypresses.isEmpty());
    }

    // 205 lies between the two real ids and belongs to neither; the info must come back with all
    // four fields as they were, the ticked flag included.
    juce::ApplicationCommandInfo other (205);
    other.setInfo ("untouched", "kept", "Mine", juce::ApplicationCommandInfo::isTicked);
    shared->getCommandInfo (205, other);
    EXPECT_EQ (other.shortName, "untouched");
    EXPECT_EQ (other.description, "kept");
    EXPECT_EQ (other.categoryName, "Mine");
    EXPECT_EQ (other.flags, juce::ApplicationCommandInfo::isTicked);
}

TEST_F (PluginListCommands, DownloadCommandOpensTheProductsPageAndUnknownIdsDoNothing)
{
    juce::SharedResourcePointer<MySharedData> shared;

    // False means not asynchronous: the command has run by the time this returns, so the captured
    // URL can be checked without pumping messages.
    EXPECT_TRUE (shared->getCommandManager().invokeDirectly (208, false));
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0].getScheme(), "https");
    // toString (false) leaves out the query parameters, so the ending is compared with the path
    // alone; the failure message prints the URL with them.
    EXPECT_TRUE (opened[0].toString (false).endsWith ("/products/")) << opened[0].toString (true);
    EXPECT_TRUE (platform::isBrowserUrl (opened[0])) << "the default launcher would open it";

    // Calls perform directly, past the manager. False says the command was not handled, and the
    // count of opened URLs must stay at 1.
    EXPECT_FALSE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (205)));
    EXPECT_EQ (opened.size(), 1u);
}

TEST_F (PluginListCommands, KnownPluginListChangesRewriteTheListFile)
{
    const auto listFile = appDir.getChildFile ("plugins_nonNative.xml");
    juce::SharedResourcePointer<MySharedData> shared;

    // An older, longer file is replaced, not overwritten in part.
    ASSERT_TRUE (listFile.create());
    // About 40,000 characters, far more than one plug-in and one blacklist entry need, so a write
    // that did not truncate the file would leave a tail and fail the comparison below.
    ASSERT_TRUE (listFile.replaceWithText (juce::String::repeatedString ("stale plug-in entry\n", 2000)));

    juce::PluginDescription plugin;
    plugin.name = "Echo Box";
    plugin.descriptiveName = "Echo Box Stereo";
    plugin.pluginFormatName = "VST3";
    plugin.category = "Fx";
    plugin.manufacturerName = "Someone";
    plugin.version = "1.2.3";
    plugin.fileOrIdentifier = "/usr/lib/vst3/EchoBox.vst3";
    plugin.uniqueId = 0x1234abcd;
    plugin.numInputChannels = 2;
    plugin.numOutputChannels = 2;
    ASSERT_TRUE (shared->knownPluginList.addType (plugin));
    // Both edits are made before messages are pumped, and the expected text is taken after them,
    // so the file has to reach the state holding the plug-in and the blacklisted path.
    shared->knownPluginList.addToBlacklist ("/usr/lib/vst3/Crashy.vst3");

    // The reference: the framework's XML form of the list in its default text format.
    const auto expected = shared->knownPluginList.createXml()->toString();
    // These two checks pin the reference itself: the whole-text comparison then also proves that
    // the file has the XML header and CRLF line ends.
    ASSERT_TRUE (expected.startsWith ("<?xml"));
    ASSERT_TRUE (expected.contains ("\r\n"));

    // The list announces changes through the message loop, so the file is polled until its full
    // text matches; on a timeout the message shows what it held.
    EXPECT_TRUE (test::pumpUntil ([&] { return listFile.loadFileAsString() == expected; }))
        << listFile.loadFileAsString();

    const auto xml = juce::parseXML (listFile);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("KNOWNPLUGINS"));
    const auto* entry = xml->getChildByName ("PLUGIN");
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->getStringAttribute ("name"), "Echo Box");
    // The id is stored as hexadecimal text without a prefix: 0x1234abcd is written as "1234abcd".
    EXPECT_EQ (entry->getStringAttribute ("uniqueId"), "1234abcd");
    ASSERT_NE (xml->getChildByName ("BLACKLISTED"), nullptr);
    EXPECT_EQ (xml->getChildByName ("BLACKLISTED")->getStringAttribute ("id"), "/usr/lib/vst3/Crashy.vst3");
}

TEST_F (PluginListCommands, OtherBroadcastersAndSilentDeviceManagersChangeNothing)
{
    juce::SharedResourcePointer<MySharedData> shared;
    const auto listFile = appDir.getChildFile ("plugins_nonNative.xml");
    // Removes any list file left from before, so that its existence after the callback can only
    // mean the callback wrote it.
    listFile.deleteFile();

    juce::ChangeBroadcaster stranger;
    shared->changeListenerCallback (&stranger);
    EXPECT_FALSE (listFile.exists());

    // A device manager without an open device reports a sample rate of 0.
    shared->deviceManager = std::make_unique<juce::AudioDeviceManager>();
    // Here the sender is the object's own manager, yet with a rate of 0 the setup must keep 44100
    // Hz, 512 samples and no device name rather than take over zeros.
    shared->changeListenerCallback (shared->deviceManager.get());
    EXPECT_EQ (shared->deviceSetup.sampleRate, 44100.0);
    EXPECT_EQ (shared->deviceSetup.bufferSize, 512);
    EXPECT_TRUE (shared->deviceSetup.outputDeviceName.isEmpty());
    // Dropped before the shared object ends, so this silent manager's state cannot be stored the
    // way the last test expects of a live one.
    shared->deviceManager.reset();
}

//==============================================================================
// A device that opens at 48 kHz with 256-sample blocks and plays nothing.
class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice() : juce::AudioIODevice ("Fake Out", "Fake") {}

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }

    // Ignores the requested rate and block size and keeps only the two channels the device has: a
    // request for bits 0 to 3 leaves 0 and 1 active. The empty string returned means success;
    // other text would be an error message.
    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double, int) override
    {
        activeOutputs = outputs;
        activeOutputs.setRange (2, activeOutputs.getHighestBit() + 1, false);
        isOpenNow = true;
        return {};
    }

    void close() override { isOpenNow = false; }
    bool isOpen() override { return isOpenNow; }
    // The callback is not kept or called, so no audio thread runs and no block is ever requested.
    void start (juce::AudioIODeviceCallback*) override { playing = true; }
    void stop() override { playing = false; }
    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::BigInteger activeOutputs;
    bool isOpenNow = false, playing = false;
};

class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    FakeDeviceType() : juce::AudioIODeviceType ("Fake") {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray ("Fake Out");
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // The only output has index 0; a null device or a question about inputs gives -1, in line with
    // the empty input list above.
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device != nullptr && ! asInput ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // Ownership of the new device passes to the caller. Any output name but "Fake Out" gives null,
    // meaning that no device could be made.
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        return output == "Fake Out" ? new FakeDevice() : nullptr;
    }
};

// Reports the values it was prepared with through references, because the shared object owns the
// source and destroys it; the referenced variables must outlive that object.
struct PreparedSource : public juce::AudioSource
{
    PreparedSource (int& blockOut, double& rateOut) : block (blockOut), rate (rateOut) {}

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override
    {
        block = samplesPerBlockExpected;
        rate = sampleRate;
    }
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override { info.clearActiveBufferRegion(); }

    int& block;
    double& rate;
};

TEST_F (PluginListCommands, DeviceManagerChangesReachTheSharedSetupAndAreStoredAtTheEnd)
{
    int preparedBlock = 0;
    double preparedRate = 0.0;
    // Declared outside the inner scope because it is compared after the shared object is gone.
    juce::String expectedState;

    {
        juce::SharedResourcePointer<MySharedData> shared;
        // With another holder left, the closing brace would not destroy the object and nothing
        // would have been stored for the checks at the end.
        ASSERT_EQ (shared.getReferenceCount(), 1) << "this test must end the generation";

        shared->audioSource = std::make_unique<PreparedSource> (preparedBlock, preparedRate);
        shared->deviceManager = std::make_unique<juce::AudioDeviceManager>();
        auto& devices = *shared->deviceManager;
        // The test registers the listener itself, since it also created the manager; without this
        // no device change would reach the shared setup.
        devices.addChangeListener (&shared.getObject());
        devices.addAudioDeviceType (std::make_unique<FakeDeviceType>());
        devices.setCurrentAudioDeviceType ("Fake", true);

        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = "Fake Out";
        setup.sampleRate = 48000.0;
        setup.bufferSize = 256;
        // Leaves the choice of channels to the manager, which is why the shared setup is compared
        // below with the manager's current setup and not with this request.
        setup.useDefaultOutputChannels = true;
        // An empty result means no error. The true marks the device as explicitly chosen; without
        // such a choice createStateXml may return null and there would be no state to store.
        ASSERT_TRUE (devices.setAudioDeviceSetup (setup, true).isEmpty());

        // The manager's change message is asynchronous; the 48000 appears in the shared setup only
        // once the callback has run, replacing the initial 44100.
        ASSERT_TRUE (test::pumpUntil ([&] { return shared->deviceSetup.sampleRate == 48000.0; }));

        const auto current = devices.getAudioDeviceSetup();
        EXPECT_EQ (shared->deviceSetup.outputDeviceName, "Fake Out");
        EXPECT_EQ (shared->deviceSetup.bufferSize, 256);
        EXPECT_EQ (shared->deviceSetup.outputChannels, current.outputChannels);
        EXPECT_EQ (shared->deviceSetup.useDefaultOutputChannels, current.useDefaultOutputChannels);
        // Compared with the machine's own device count, so the test also holds where there are no
        // MIDI inputs and both sizes are 0.
        EXPECT_EQ (shared->midiInputs.size(), juce::MidiInput::getAvailableDevices().size());
        EXPECT_EQ (shared->midiInputBuffers.size(), shared->midiInputs.size());
        EXPECT_EQ (shared->midiOutputBuffers.size(), shared->midiOutputs.size());
        EXPECT_EQ (preparedBlock, 256);
        EXPECT_EQ (preparedRate, 48000.0);

        const auto state = devices.createStateXml();
        ASSERT_NE (state, nullptr);
        // One line without a header is the form in which a properties file hands back a stored XML
        // value, so the strings can be compared exactly.
        expectedState = state->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    // The last holder is gone: the device manager's state went into the shared settings file.
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Opened only after the scope has ended, because the file is read on construction and would
    // otherwise miss the state written at the object's end.
    juce::PropertiesFile settings (settingsDir.getChildFile ("Vexley.settings"), options);
    EXPECT_EQ (settings.getValue ("DEVICESETUP"), expectedState);
    EXPECT_FALSE (expectedState.startsWith ("<?xml"));
}
} // namespace
