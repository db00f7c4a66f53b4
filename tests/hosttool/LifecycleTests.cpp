#include "support/HostTestSupport.h"

#include <dirent.h>
#include <dlfcn.h>
#include <chrono>
#include <thread>

namespace vexley::test
{
using namespace host;
using namespace audiofile;

namespace
{
int threadCount()
{
    int n = 0;
    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (const dirent* entry = readdir (tasks))
            n += entry->d_name[0] != '.' ? 1 : 0;
        closedir (tasks);
    }
    return n;
}
} // namespace

TEST (Lifecycle, CanUnloadNowCountsEffectAndGuiObjects)
{
    PluginLibrary library;
    std::string error;
    ASSERT_TRUE (library.load (VEXLEY_AAX_LIBRARY, error)) << error;
    const auto& reg = library.registration();
    EXPECT_EQ (library.canUnloadNow(), 0);

    IACFUnknown* effect = reg.createEffect();
    IACFUnknown* gui = reg.createGUI();
    ASSERT_NE (effect, nullptr);
    ASSERT_NE (gui, nullptr);
    AAX_IACFEffectParameters* parameters = nullptr;
    AAX_IACFEffectGUI* view = nullptr;
    ASSERT_EQ (effect->QueryInterface (IID_IAAXEffectParametersV1, reinterpret_cast<void**> (&parameters)), ACF_OK);
    ASSERT_EQ (gui->QueryInterface (IID_IAAXEffectGUIV1, reinterpret_cast<void**> (&view)), ACF_OK);
    EXPECT_EQ (library.canUnloadNow(), 2);
    EXPECT_FALSE (library.unload (error)); // refused while objects live

    view->Release();
    EXPECT_EQ (library.canUnloadNow(), 1);
    parameters->Release();
    EXPECT_EQ (library.canUnloadNow(), 0);
    EXPECT_TRUE (library.unload (error)) << error;
}

TEST (Lifecycle, ShutdownJoinsEveryThreadAndTheBundleUnloads)
{
    std::thread ([] {}).join(); // a sanitizer's own helper thread starts with the first thread
    const int before = threadCount();
    {
        PluginLibrary library;
        std::string error;
        ASSERT_TRUE (library.load (VEXLEY_AAX_LIBRARY, error)) << error;
        {
            HostedEffect effect (library, 2, 48000.0);
            ASSERT_TRUE (effect.isValid()) << effect.errorText();
            std::vector<Chunk> state;
            EXPECT_EQ (effect.saveState (state), AAX_SUCCESS);
            EXPECT_EQ (effect.restoreState (state), std::vector<AAX_Result> (state.size(), AAX_SUCCESS));
            AudioData silence;
            silence.sampleRate = 48000.0;
            silence.channels.assign (2, std::vector<float> (4800, 0.0f));
            effect.processFile (silence, 480);
            EXPECT_GT (threadCount(), before); // the bundle's message thread at least
        }
        ASSERT_TRUE (library.unload (error)) << error;
    }
    // JUCE's threads are detached: one that has ended (its owner waited for it) leaves /proc/self/task a
    // moment later, so give the kernel time to reap it; a thread still running never leaves (only that reaches
    // the bound, however loaded the machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (threadCount() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (threadCount(), before);
    // Nothing keeps the bundle mapped after the host let it go.
    EXPECT_EQ (dlopen (VEXLEY_AAX_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST (Lifecycle, StartupAndShutdownFollowTheHostServices)
{
    PluginLibrary library;
    std::string error;
    ASSERT_TRUE (library.load (VEXLEY_AAX_LIBRARY, error)) << error;
    auto log = std::make_shared<CallLog>();
    auto other = fakehost::makeFake<fakehost::FakeHost> (log);
    // A second start with a host keeps the first services; a start without one ends them like a shut-down.
    EXPECT_EQ (library.startup (other->unknown()), ACF_OK);
    EXPECT_TRUE (other->hostServices.empty());
    EXPECT_EQ (library.startup (nullptr), ACF_OK);
    EXPECT_EQ (library.startup (nullptr), ACF_OK);
    EXPECT_EQ (library.startup (other->unknown()), ACF_OK);
    EXPECT_EQ (other->hostServices.size(), 3u);
    EXPECT_TRUE (library.unload (error)) << error;
}
} // namespace vexley::test
