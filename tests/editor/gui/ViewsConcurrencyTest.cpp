// The product's view while everything moves at once: the host's audio thread plays, a host thread prepares the
// processor again and again at alternating rates (under the callback lock, as the host wrapper does), and the
// message thread paints every graph and changes the wave and filter selectors. Run under ThreadSanitizer.

#include "editor/ADSR_UI.h"
#include "editor/AutoFilterUI.h"
#include "editor/FFTGraphView.h"
#include "editor/VexleyUI.h"
#include "editor/WaveGeneratorUI.h"

#include "ProductViewRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace vexley;
using namespace vexley::test;

TEST (ViewsConcurrency, GraphsPaintWhileAudioRunsAndTheHostPreparesAtAlternatingRates)
{
    ScopedStyle style;
    juce::SharedResourcePointer<MySharedData> shared;
    ProductRig rig;
    ASSERT_NE (rig.processor, nullptr);
    rig.prepare (48000.0, 256);
    rig.enable();
    auto& processor = rig.p();
    processor.autoFilter.getControlParameter (AutoFilterProcessor::lfoAmpIndex)->updateValue (0.7f, true);

    std::unique_ptr<VexleyUI> view (dynamic_cast<VexleyUI*> (processor.createNativeUI()));
    ASSERT_NE (view, nullptr);
    view->setSize (500, 320);

    // A fixed amount of work on each side: the audio thread's blocks, the host's prepares and the message
    // thread's frames. Each side keeps within a few steps of the message thread's frames (and it of the
    // blocks), so the three meet all along however the machine is loaded.
    constexpr int numBlocks = 300, numPrepares = 8, numFrames = 60;
    std::atomic<int> blocks { 0 }, prepares { 0 }, frames { 0 };
    const auto waitFor = [] (const std::function<bool()>& ready) {
        while (! ready())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (7);
        for (int n = 0; n < numBlocks; ++n)
        {
            waitFor ([&] { return n <= 5 * frames.load() + 20; });
            const float gain = (n / 40) % 2 == 0 ? 0.5f : 0.001f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, gain * (random.nextFloat() * 2.0f - 1.0f));
            {
                const juce::ScopedLock sl (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }
            ++blocks;
        }
    });

    std::thread host ([&] {
        for (int i = 0; i < numPrepares; ++i)
        {
            waitFor ([&] { return i <= frames.load() / 7; });
            const juce::ScopedLock sl (processor.getCallbackLock());
            processor.prepareToPlay (i % 2 == 0 ? 44100.0 : 96000.0, 256);
            ++prepares;
        }
    });

    auto& chartSelector = view->chart->selector;
    auto& waveSelector = view->waveGraph->waveSelector;
    for (int frame = 1; frame <= numFrames; ++frame)
    {
        if (! pumpUntil ([&] { return frame <= blocks.load() / 5 + 4; }))
        {
            ADD_FAILURE() << "the audio thread stopped at block " << blocks.load();
            frames = numFrames;
            break;
        }
        pumpFor (5);
        snapshotOf (*view); // every graph paints
        if (frame % 5 == 0)
            OV_IconComboBox::myMenuCallback (1 + (frame / 5) % filterTypes::numIcons, &chartSelector);
        if (frame % 7 == 0)
            OV_IconComboBox::myMenuCallback (1 + (frame / 7) % 6, &waveSelector);
        frames = frame;
    }

    EXPECT_TRUE (pumpUntil ([&] { return blocks.load() == numBlocks && prepares.load() == numPrepares; }));
    audio.join();
    host.join();

    // The last selection holds: the processor runs the design the chart's selector shows.
    pumpUntil ([&] { return filterTypes::itemForType (processor.autoFilter.getFilterType()) == chartSelector.selectedIndex; });
    EXPECT_EQ (filterTypes::itemForType (processor.autoFilter.getFilterType()), chartSelector.selectedIndex);
    view.reset();
    processor.releaseResources();
}
