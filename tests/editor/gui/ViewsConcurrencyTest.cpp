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

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, prepares { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (7);
        int n = 0;
        while (running.load())
        {
            const float gain = (n++ / 40) % 2 == 0 ? 0.5f : 0.001f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, gain * (random.nextFloat() * 2.0f - 1.0f));
            {
                const juce::ScopedLock sl (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::thread host ([&] {
        int i = 0;
        while (running.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (60));
            const juce::ScopedLock sl (processor.getCallbackLock());
            processor.prepareToPlay (i++ % 2 == 0 ? 44100.0 : 96000.0, 256);
            ++prepares;
        }
    });

    auto& chartSelector = view->chart->selector;
    auto& waveSelector = view->waveGraph->waveSelector;
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    int frame = 0;
    while (juce::Time::getMillisecondCounter() < end || blocks.load() < 100 || prepares.load() < 6)
    {
        pumpFor (20);
        snapshotOf (*view); // every graph paints
        ++frame;
        if (frame % 5 == 0)
            OV_IconComboBox::myMenuCallback (1 + (frame / 5) % filterTypes::numIcons, &chartSelector);
        if (frame % 7 == 0)
            OV_IconComboBox::myMenuCallback (1 + (frame / 7) % 6, &waveSelector);
        if (juce::Time::getMillisecondCounter() > end + 30000)
            break;
    }

    running = false;
    audio.join();
    host.join();
    pumpFor (100);

    EXPECT_GE (blocks.load(), 100);
    EXPECT_GE (prepares.load(), 6);
    // The last selection holds: the processor runs the design the chart's selector shows.
    EXPECT_EQ (filterTypes::itemForType (processor.autoFilter.getFilterType()), chartSelector.selectedIndex);
    view.reset();
    processor.releaseResources();
}
