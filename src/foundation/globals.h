#pragma once

// The one process-wide object of the plug-in, reached through juce::SharedResourcePointer<MySharedData>:
// the signed-in user's tree and its file, the shared settings file, the shared play head and host values,
// the MIDI history, the lazily created content library and the update checker.

#include "core/CustomPlayHead.h"
#include "core/MidiHistory.h"
#include "foundation/ExitWatch.h"
#include "foundation/SharedFiles.h"
#include "foundation/Version.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <optional>

namespace vexley
{
class AutoUpdater;
class LibraryManager;

/** What MySharedData::getEmail answers while nobody is signed in; everyone who asks whether a user is
    signed in compares against it. */
inline const juce::String signedOutEmail { "not.signed.in@orvane.invalid" };

/** The maker's products page; a product's own page is this followed by its name reduced to identifier
    characters. */
inline const juce::String productsPageAddress { "https://www.orvanesoftware.com/products/" };

/** The administrators' accounts unless the shared settings file names others (key "adminAccounts"). */
inline const juce::StringArray builtInAdminAccounts { "admin@orvanesoftware.com", "support@orvanesoftware.com",
                                                      "presets@orvanesoftware.com", "content@orvanesoftware.com",
                                                      "dev@orvanesoftware.com" };

/** The user tree keeps what the service last said of the user apart from what the program writes there: its
    child servicepart::node holds the record of who is signed in (a sign-in's or sign-up's reply, under
    servicepart::account) and the last user-info reply (servicepart::info), each replaced whole by the next of its
    kind; signing out removes the child, and with it the few keys the program keeps of the person (MySharedData::
    signOut). Everything else in the tree is the program's own, which no reply and no sign-out touches. The
    service client reads its own reference to the same tree, hence free functions. */
namespace servicepart
{
inline const juce::Identifier node { "service" }, account { "account" }, info { "info" };

/** Whether the service said key of the user: in the last user-info reply or in the account's record. */
bool has (const juce::ValueTree& user, const juce::Identifier& key);

/** What the service last said of key: the user-info reply's value, else the account's; void when neither says. */
juce::var get (const juce::ValueTree& user, const juce::Identifier& key);

/** The account's record with the user-info reply's properties over it (a copy, for showing). */
juce::ValueTree flattened (const juce::ValueTree& user);
} // namespace servicepart

/** The shared object. The first holder builds it (inside the shared-resource pointer's spin lock, so
    nothing it builds may create a holder), the last holder's release destroys it, and a later holder
    builds a new generation.

    Threads: getLibrary on any thread (it takes libraryLock). The getters, update_OV_UserData and
    saveUserData on the message thread, or on a worker while the message thread leaves the tree alone: the
    user tree has no lock. playHead and midiHistory are written on the host's audio thread and read on the
    message thread. deviceSetup is the message thread's; the rate and block size that every thread reads are
    its atomic mirrors (getDeviceSampleRate, getDeviceBlockSize), which the hosts' preparing threads (one per
    instance, at once) and the device manager's messages write. The constructor and destructor run on the
    thread that creates the first or releases the last holder. */
class MySharedData : public juce::ChangeListener,
                     public juce::ApplicationCommandTarget
{
public:
    MySharedData();
    ~MySharedData() override;

    /** "Vexley": the product label without its leading "OV ". */
    juce::String getCurrentProductName() const;

    /** The user tree's child named after the product (reduced to nodeNameCharacters), appended when missing. */
    juce::ValueTree getProductNode();

    /** The service's "email" of the user when it said one (even empty), else signedOutEmail. */
    juce::String getEmail() const;

    /** The service's "id" of the user as an int, -1 when absent. */
    int getUserId() const;

    /** The service's "name" when present (even empty), else its "user_name", else empty. */
    juce::String getUserName() const;

    /** Which of the service's records of the user a reply is. */
    enum class UserRecord
    {
        info,   // a user-info reply: replaces the last one
        account // a sign-in's or sign-up's reply: who is signed in now, replacing all the service said before
    };

    /** Keeps a record of the user from the service in the user tree's service part, in place of the last of its
        kind, never a "password" property (in any letter case, at any depth). The program's own nodes and keys
        stay as they are. A record that would make the user file more than its reader takes is refused: the user
        is told, the tree stays as it was and the result is false. */
    bool update_OV_UserData (juce::ValueTree record, UserRecord kind = UserRecord::info);

    /** Forgets what the service said of the user and what the person typed for the account or bought with it
        (the name, headline and website, the credits): nobody is signed in then. The program's own keys stay. A
        Logout written to the user file wins over what another copy of the plug-in heard of the account before
        it (that copy is signed out at its next write), not over a sign-in there after it. */
    void signOut();

    /** True when the signed-in e-mail is one of the administrators' accounts, compared as whole addresses
        ignoring case. This only shows the administrator's menus; the service checks its own rights. */
    bool isUserAdmin() const;

    /** The administrators' accounts: the shared settings' "adminAccounts" (separated by commas, semicolons
        or white space), or builtInAdminAccounts when the setting is absent. */
    juce::StringArray getAdminAccounts() const;

    /** The content library, created on first use; the same object for every caller of one generation. */
    LibraryManager* getLibrary();

    /** Writes the user file (atomically) unless the framework's millisecond counter reads below 10000.
        Returns whether the file now holds the tree. */
    bool saveUserData();

    /** saveUserData with the counter reading given. */
    bool saveUserDataAt (juce::uint32 millisecondCounter);

    /** The device's (or the last preparing host's) sample rate and block size. Any thread. */
    double getDeviceSampleRate() const noexcept { return deviceSampleRate.load (std::memory_order_relaxed); }
    int getDeviceBlockSize() const noexcept { return deviceBlockSize.load (std::memory_order_relaxed); }

    /** Sets both mirrors; deviceSetup is left to the message thread. Any thread. */
    void setDeviceRateAndBlockSize (double sampleRate, int blockSize) noexcept;

    /** settingsDir/"user". */
    static juce::File getUserDataFile();

    /** settingsDir/"Vexley.settings". */
    static juce::File getSettingsFile();

    //==============================================================================
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    enum CommandIDs
    {
        managePluginsCommand = 204,
        downloadPluginsCommand = 208
    };

    static constexpr const char* productLabel = "OV Vexley";
    static constexpr float productVersion = version::productNumber;
    static constexpr const char* nodeNameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    static constexpr const char* adminAccountsKey = "adminAccounts";
    static constexpr juce::int64 maxUserFileSize = 16 * 1024 * 1024;

    //==============================================================================
    juce::ValueTree userData { "userData" };
    bool debugMode = false;
    /** Whether the service is taken as reachable; nothing in the program clears it (the search panel draws
        its offline overlay while it is false). Any thread. */
    std::atomic<bool> online { true };
    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;
    MidiHistory midiHistory;
    std::unique_ptr<juce::PropertiesFile> propertiesFile;
    CustomPlayHead playHead;
    juce::AudioDeviceManager::AudioDeviceSetup deviceSetup;
    juce::Array<juce::MidiDeviceInfo> midiInputs, midiOutputs;
    juce::OwnedArray<juce::MidiBuffer> midiInputBuffers, midiOutputBuffers;
    juce::File lastDirectory;
    std::unique_ptr<juce::AudioSource> audioSource;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    /** The plug-in list commands' manager with this object as their target, made on first use: it starts
        the framework's desktop (and the default look and feel with it), which a process that only processes
        audio never needs. Message thread. */
    juce::ApplicationCommandManager& getCommandManager();
    std::unique_ptr<AutoUpdater> updater;
    std::unique_ptr<LibraryManager> library;
    juce::CriticalSection libraryLock;

    /** Whether the archives that were waiting in the user folder at construction are installed: they
        install on a thread of their own, so that a large one does not hold the plug-in's load (refusals are
        announced from there, so a message thread that waits for this keeps dispatching). Any thread. */
    bool areWaitingArchivesInstalled() const;

private:
    void readUserData();

    std::unique_ptr<juce::Thread> waitingArchives;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;

    std::atomic<double> deviceSampleRate { 44100.0 };
    std::atomic<int> deviceBlockSize { 512 };

    /** Writes the user file and the shared settings, as the destructor does. */
    void saveFiles();
    /** Takes into the shared settings what the file gained from others since this object read or saved it. */
    void takeOthersSettings();
    /** Writes the plug-in list (plugins_nonNative.xml); one whose link leads to no file is tried again by the
        rounds. Message thread. */
    void savePluginList();
    bool pluginListWaitsForAFile = false;
    juce::StringPairArray settingsAsSaved; // message thread: the shared settings as last read or saved

    /** Tells the writer of any change to the user tree (on whichever thread makes it). */
    struct UserTreeWatch final : juce::ValueTree::Listener
    {
        explicit UserTreeWatch (WriteSoon& w) : writer (w) {}
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { writer.changed(); }
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { writer.changed(); }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { writer.changed(); }
        void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { writer.changed(); }
        void valueTreeRedirected (juce::ValueTree&) override { writer.changed(); }
        WriteSoon& writer;
    };

    // The user file merges with what other copies of the plug-in wrote to it (message thread), a sign-in or a
    // Logout whole. No write leaves a password in it, not even one an older version stored there.
    SharedTreeFile userFile;
    // The user file's merge found that another copy signed in or out since this one last wrote: the file as it was
    // then, whose person's part this copy takes once the write is done.
    juce::ValueTree accountFromElsewhere;
    // The user file and the shared settings are written a moment after they change; the exit writes what is
    // still pending. Let go first thing in the destructor.
    std::optional<WriteSoon> writesSoon { std::in_place, [this] { saveFiles(); } };
    UserTreeWatch userTreeWatch { *writesSoon };
    std::optional<exitwatch::SaveAtExit> savesAtExit { std::in_place, [this] { writesSoon->writeNow(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MySharedData)
};
} // namespace vexley
