// The library's threads against the message thread and each other: a scan held mid-walk leaves the message
// thread free, and the scan, the reader, the replies, a plug-in's preset searcher and a reader on another
// thread run at once (this suite also runs under ThreadSanitizer).

#include "LibraryTestSupport.h"

#include "core/InternalPluginTestSupport.h"
#include "foundation/ValueTreeReader.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"
#include "support/StandInService.h"

#include <thread>

namespace vexley::test
{
namespace
{
class LibraryConcurrency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearUserFolder();
        setServiceBaseAddress ({});
    }

    void TearDown() override
    {
        AudioScanner::setFileHook ({});
        setServiceBaseAddress ({});
        clearUserFolder();
    }
};

struct CountingTimer : juce::Timer
{
    std::atomic<int> ticks { 0 };
    void timerCallback() override { ++ticks; }
};

/** Holds the audio scan at the file of that number (counted from 0) until opened, or (untilAskedToStop) until
    its thread is asked to stop. */
struct ScanGate
{
    explicit ScanGate (int at, bool untilAskedToStop = false)
    {
        AudioScanner::setFileHook ([this, at, untilAskedToStop] (const juce::File&) {
            if (hooked++ == at)
            {
                reached.signal();
                if (untilAskedToStop)
                    while (! juce::Thread::currentThreadShouldExit() && ! open.wait (1))
                    {
                    }
                else
                    open.wait (deadlockTimeoutMs);
                released = true;
            }
        });
    }

    ~ScanGate()
    {
        open.signal();
        AudioScanner::setFileHook ({});
    }

    juce::WaitableEvent open, reached;
    std::atomic<int> hooked { 0 };
    std::atomic<bool> released { false };
};

/** Records every progress the library announces (message thread). */
struct ProgressRecorder : juce::ChangeListener
{
    explicit ProgressRecorder (LibraryManager& l) : library (l) { library.progressBroadcaster.addChangeListener (this); }
    ~ProgressRecorder() override { library.progressBroadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { seen.push_back (library.getScanProgress()); }

    LibraryManager& library;
    std::vector<ScanProgress> seen;
};
} // namespace

TEST_F (LibraryConcurrency, AScanHeldMidWalkLeavesTheMessageThreadFree)
{
    constexpr int files = 12;
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE (writeAudio (scanFolder().getChildFile ("s" + juce::String (i) + ".wav"), 0.1));

    ScanGate gate (files / 2);

    LibraryManager library;
    ProgressRecorder recorder (library);
    ASSERT_TRUE (pumpUntil ([&] { return gate.reached.wait (0); }));

    // The walk is held: the message thread still answers, and its timers tick, before the walk goes on.
    auto list = library.getPresetsListFor ("Vexley");
    EXPECT_TRUE (list.isValid());

    CountingTimer timer;
    timer.startTimer (10);
    EXPECT_TRUE (pumpUntil ([&] { return timer.ticks >= 3; }));
    timer.stopTimer();
    EXPECT_FALSE (gate.released.load()) << "the message thread waited for the walk";

    EXPECT_TRUE (library.getScanProgress().running);
    EXPECT_LT (library.getScanProgress().filesSeen, files);

    gate.open.signal();
    ASSERT_TRUE (pumpUntil ([&] { return ! library.getScanProgress().running; }));

    ASSERT_FALSE (recorder.seen.empty());
    for (size_t i = 1; i < recorder.seen.size(); ++i)
        EXPECT_GE (recorder.seen[i].filesSeen, recorder.seen[i - 1].filesSeen);
    EXPECT_EQ (recorder.seen.back().filesSeen, files);
    EXPECT_EQ (recorder.seen.back().filesEntered, files);
    EXPECT_FALSE (recorder.seen.back().running);
    EXPECT_EQ (library.samples.getNumChildren(), files);
}

TEST_F (LibraryConcurrency, FirstUseFromAWorkerWhileTheMessageThreadAsksToo)
{
    juce::SharedResourcePointer<MySharedData> shared;
    std::atomic<LibraryManager*> fromWorker { nullptr };

    // The worker creates the library while holding the preset lock, as a plug-in's preset searcher does.
    std::thread worker ([&] {
        const juce::ScopedLock sl (LibraryManager::getPresetLock());
        fromWorker = shared->getLibrary();
    });

    LibraryManager* fromMessageThread = nullptr;
    const bool answered = pumpUntil ([&] {
        fromMessageThread = shared->getLibrary();
        return fromWorker.load() != nullptr;
    });
    worker.join();

    ASSERT_TRUE (answered) << "neither side waits for the other";
    EXPECT_EQ (fromWorker.load(), fromMessageThread);
    EXPECT_TRUE (waitForLoadAndScan (*fromMessageThread));
}

TEST_F (LibraryConcurrency, DestroyingTheLibraryMidScanJoinsTheScanAndWritesTheFiles)
{
    constexpr int files = 10;
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE (writeAudio (scanFolder().getChildFile ("d" + juce::String (i) + ".wav"), 0.1));

    ScanGate gate (files / 2, true);

    auto library = std::make_unique<LibraryManager>();
    ASSERT_TRUE (pumpUntil ([&] { return gate.reached.wait (0); }));
    pumpFor (50); // the batches before the gate land

    library.reset(); // asks the walk to stop (which opens the gate), joins it, then writes

    const auto samples = readValueTreeSafely (libraryDir.getChildFile ("Samples"));
    ASSERT_TRUE (samples.isValid());
    EXPECT_LT (samples.getNumChildren(), files) << "the walk stopped";
    EXPECT_GE ((int) samples.getProperty ("UID"), LibraryManager::firstUID);
}

TEST_F (LibraryConcurrency, ScanReaderRepliesAndPresetSearcherRunAtOnce)
{
    // A previous generation's files for the reader, fresh audio for the scanner.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE (writeAudio (scanFolder().getChildFile ("a" + juce::String (i) + ".wav"), 0.05));
    {
        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        for (int i = 0; i < 50; ++i)
            library.getClip (1000 + i);
    }
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE (writeAudio (downloadDirectory.getChildFile ("b" + juce::String (i) + ".flac"), 0.05));

    StandInService service;
    ASSERT_TRUE (service.isRunning());
    service.setReply (endpoints::packListPath, StandInService::Reply::text (R"({"packs":[{"id":1,"name":"A"},{"id":2,"name":"B"}]})"));
    setServiceBaseAddress (service.getBaseAddress());

    juce::SharedResourcePointer<MySharedData> shared;
    auto& library = *shared->getLibrary();

    TestProcessor plugin ("Vexley");
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    for (int i = 0; i < 30; ++i)
        addPresetFile (plugin, "P" + juce::String (i), state, i % 2 == 0 ? "Core" : "User");
    plugin.refreshPresetsTree (false); // the preset searcher, on its own thread

    // A search thread reading the lists as the browser does: briefly under the lock, or by snapshot.
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::thread reader ([&] {
        // On until the others are done, and at least a few times however late it starts.
        for (int round = 0; ! stop || round < 20; ++round)
        {
            {
                const juce::ScopedLock sl (LibraryManager::getListLock());
                int n = 0;
                for (const auto& node : library.samples)
                    n += node.getProperty ("title").toString().length();
                juce::ignoreUnused (n);
            }
            const auto copy = library.snapshotOf ("Presets");
            reads += copy.isValid() ? 1 : 0;
            std::this_thread::yield();
        }
    });

    const bool done = waitForLoadAndScan (library)
                      && pumpUntil ([&] { return library.packs.getChildWithName ("Vexley").getNumChildren() == 2; })
                      && pumpUntil ([&] {
                             const juce::ScopedLock sl (LibraryManager::getListLock());
                             return plugin.bindPresetListForTests().getNumChildren() >= 30;
                         });
    stop = true;
    reader.join();

    ASSERT_TRUE (done);
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (library.samples.getNumChildren(), 40 + 40 + 50);
    EXPECT_TRUE (library.samples.getChildWithProperty ("id", 1049).isValid()) << "the reader's load landed";
}
} // namespace vexley::test
