#pragma once

// The administrator's preset scanner: one maintenance task on the presets of one plug-in, run once on a
// thread of its own ("OV Content RESCANNER"): refresh the current preset's record, re-save and re-upload
// every preset written by a product version below 8, load (and so download) every preset the service lists
// per pack, export the current preset, or export every pack into folders and zip archives on the Desktop.
//
// The scanner holds the plug-in by a weak reference and runs every plug-in operation on the message thread
// (it waits there without blocking a stop). The plug-in's destructor stops and joins the scanners working
// on it (stopScannersFor); a scanner that finishes deletes itself on the message thread. The administrator's
// rights are only checked by the menu that offers the tasks: the service must authorise every upload.

#include "service/API_Adaptor.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace vexley
{
class InternalPlugin;

/** Threads: launch, stopScannersFor, isRunningFor and countRunning on the message thread (stopScannersFor
    also on the thread that destroys a plug-in); run, loadSync, saveSync, exportPreset and exportAllPacks on
    the scanner's own thread (tests may call them on another worker thread, never on the message thread). */
class Preset_Scanner : public juce::Thread
{
public:
    enum Task
    {
        refreshCurrentPreset = 0,
        refreshAllPresets = 1,
        downloadAllPackPresets = 2,
        exportCurrent = 3,
        exportAllPacksTask = 4
    };

    /** Empties the report file at once. pollStepMs is the waiting step of loadSync and saveSync (100 ms in the
        program; tests give less). */
    Preset_Scanner (InternalPlugin& plugin, int task, int pollStepMs = defaultPollStepMs);
    ~Preset_Scanner() override;

    /** Creates a scanner, starts it at background priority and keeps it until it finishes (it then deletes
        itself on the message thread) or its plug-in goes. Returns it, or null when the thread did not start. */
    static Preset_Scanner* launch (InternalPlugin& plugin, int task, int pollStepMs = defaultPollStepMs);

    /** Stops every launched scanner working on the plug-in, waiting for each up to timeoutMs, and deletes it. */
    static void stopScannersFor (const InternalPlugin* plugin, int timeoutMs = 10000);

    /** Whether a launched scanner still works on the plug-in. */
    static bool isRunningFor (const InternalPlugin* plugin);

    /** Launched scanners not yet deleted. Any thread. */
    static int countRunning();

    /** Performs the task once. */
    void run() override;

    /** Loads the preset and waits until the load, and any download it caused, is over: up to startPolls polls
        for the load (or its download) to start, returning early when it does not; then while it runs; then
        until settlePolls + 1 polls in a row find the plug-in quiet. Returns whether the named preset is then
        the plug-in's current one. */
    bool loadSync (const juce::String& name);

    /** Asks the service for the current preset's record and waits for the reply (or its time-out) on this
        thread, then merges it into the plug-in's metadata on the message thread. False, with nothing
        merged, when no record came. */
    bool refreshRecordSync();

    /** The same for the current preset's audio clip: asks for the clip's record (by its id, else by its sample
        bank) and waits, then merges it. True when the preset has no clip to ask about or its record came and
        was merged; false, with nothing merged, when no record came. */
    bool refreshClipRecordSync();

    /** What the last loadSync saw (tests). */
    struct LoadWait
    {
        int startPolls = 0;
        bool started = false;
        int quietPolls = 0;
    };
    LoadWait lastLoadWait;

    /** Saves the current preset, waits for the save and uploads the saved file. The flag is not read. */
    void saveSync (bool unused = false);

    /** Exports one preset (and its audio clip) into the pack folders of the export folder. */
    void exportPreset (const juce::String& name);

    /** Exports every pack and writes one archive per pack folder. */
    void exportAllPacks();

    /** Desktop / "broken clip list.txt". */
    const juce::File reportFile;

    /** Desktop / "pack_installers" followed by U+2069. */
    const juce::File exportFolder;

    const int task;

    /** The scanner's own service client (task 2). */
    API_Adaptor api;

    static constexpr int defaultPollStepMs = 100;
    static constexpr int startPolls = 31;
    static constexpr int settlePolls = 24;
    static juce::String exportFolderName();

private:
    /** Runs fn with the plug-in on the message thread and waits for it; false when the plug-in has gone, the
        thread was asked to stop, or the message thread is not running. */
    bool onMessageThread (const std::function<void (InternalPlugin&)>& fn);

    bool pluginIsBusy (bool countDownloads);
    void appendReportLine (const juce::String& line);
    void showProgress (const juce::String& text);
    juce::File exportRoot();
    void refreshAll();
    void loadAllPackPresets();

    juce::WeakReference<InternalPlugin> plugin;
    const int pollStepMs;
    exitwatch::StopAtExit stopsAtExit { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Preset_Scanner)
};
} // namespace vexley
