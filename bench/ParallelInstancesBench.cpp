// Instances side by side: the product's processor (the factory's, each call inside a host call as the bundle
// makes it) run by one thread alone, then by four threads at once, each on a core of its own with an instance
// of its own, in turns within the same run. The host's position moves every block. Beside them, in the same
// turns, the reference: a bare filter per thread (repeated to cost about what an instance's call costs), which
// shares nothing, so that what the machine itself does to four busy cores (other load, a shared clock) shows
// in it as well. Counters: "one_ns" and "four_ns" (processor time per call of one thread alone and of each of
// the four at once), "x_one" (their ratio, the median over the turns), "bare_x_one" (the same for the bare
// filter) and "x_bare" (the median of the instances' ratio over the bare filter's): instances that share
// nothing written on the audio path stay near 1 there.
// The main program (ProcessorBench.cpp) isolates the user folders.

#include "dsp/ModFilter.h"
#include "dsp/PluginFactory.h"
#include "foundation/ExitWatch.h"

#include "BareFilter.h"
#include "BenchTiming.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <vector>

namespace
{
using namespace vexley::bench;
constexpr double rate = 48000.0;
constexpr int instanceCount = 4;

/** A host's play head whose position moves with every block it is asked for. */
struct MovingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        info.setPpqPosition ((double) samples / rate * 2.0);
        info.setPpqPositionOfLastBarStart (0.0);
        return info;
    }
    void advance (int numSamples) noexcept { samples += numSamples; }
    juce::int64 samples = 0;
};

/** The calling thread's processor time: on a shared machine, time it spent preempted would swamp what the
    instances cost each other (a line that bounces between cores stalls the thread on the processor). */
double threadSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

struct Player
{
    std::unique_ptr<juce::AudioProcessor> processor; // none: the bare reference
    BareStereoLowPass bare;
    int bareRounds = 1;
    MovingPlayHead playHead;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    double nsPerCall = 0.0;

    void run (int calls)
    {
        const int n = block.getNumSamples();
        const double start = threadSeconds();
        for (int i = 0; i < calls; ++i)
        {
            for (int c = 0; c < 2; ++c)
                block.setSample (c, 0, (i & 64) != 0 ? 0.25f : -0.25f);
            if (processor != nullptr)
            {
                const vexley::exitwatch::HostCall call;
                processor->processBlock (block, midi);
            }
            else
            {
                for (int r = 0; r < bareRounds; ++r)
                    bare.process (block);
            }
            playHead.advance (n);
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }
        nsPerCall = (threadSeconds() - start) * 1.0e9 / calls;
    }
};

/** Threads each pinned to a core, each running its player when told; the caller waits for all. */
class Crew
{
public:
    explicit Crew (std::array<Player, instanceCount>& p) : players (p)
    {
        const int cores = (int) std::thread::hardware_concurrency();
        for (int i = 0; i < instanceCount; ++i)
            threads.emplace_back ([this, i, cores] {
                if (cores > i)
                {
                    cpu_set_t set;
                    CPU_ZERO (&set);
                    CPU_SET (i, &set);
                    pthread_setaffinity_np (pthread_self(), sizeof (set), &set);
                }
                work (i);
            });
    }

    ~Crew()
    {
        {
            const std::lock_guard<std::mutex> g (lock);
            quitting = true;
        }
        wake.notify_all();
        for (auto& t : threads)
            t.join();
    }

    /** The first `count` players run `calls` each, starting together. */
    void run (int count, int calls)
    {
        {
            const std::lock_guard<std::mutex> g (lock);
            active = count;
            callsEach = calls;
            arrived = 0;
            finished = 0;
            ++round;
        }
        wake.notify_all();
        std::unique_lock<std::mutex> g (lock);
        done.wait (g, [this, count] { return finished == count; });
    }

private:
    void work (int index)
    {
        int seen = 0;
        for (;;)
        {
            int calls = 0, count = 0;
            {
                std::unique_lock<std::mutex> g (lock);
                wake.wait (g, [&] { return quitting || round != seen; });
                if (quitting)
                    return;
                seen = round;
                if (index >= active)
                    continue;
                calls = callsEach;
                count = active;
                ++arrived;
            }
            while (startedTogether (count))
                ; // the others of the round are on their way
            players[(size_t) index].run (calls);
            {
                const std::lock_guard<std::mutex> g (lock);
                ++finished;
            }
            done.notify_all();
        }
    }

    bool startedTogether (int count)
    {
        const std::lock_guard<std::mutex> g (lock);
        return arrived < count;
    }

    std::array<Player, instanceCount>& players;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable wake, done;
    int round = 0, active = 0, callsEach = 0, arrived = 0, finished = 0;
    bool quitting = false;
};

void FourInstancesOnFourCores (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    std::array<Player, instanceCount> players;
    for (auto& p : players)
    {
        p.processor.reset (createPluginFilter());
        if (dynamic_cast<vexley::VexleyProcessor*> (p.processor.get()) == nullptr)
        {
            state.SkipWithError ("the factory made no VexleyProcessor");
            return;
        }
        p.processor->setPlayHead (&p.playHead);
        p.processor->prepareToPlay (rate, blockSize);
        p.block.setSize (2, blockSize);
        p.block.clear();
    }
    auto* messages = juce::MessageManager::getInstance();
    for (auto& p : players)
    {
        auto* v = dynamic_cast<vexley::VexleyProcessor*> (p.processor.get());
        for (int i = 0; i < 200 && (v->isLoading() || v->envFollower.isLoading()); ++i)
            messages->runDispatchLoopUntil (10);
    }
    messages->runDispatchLoopUntil (50);

    // About 20 ms of work per thread and turn.
    const int calls = juce::jmax (200, 960000 / juce::jmax (1, blockSize) / 50);
    Crew crew (players);
    crew.run (instanceCount, calls); // warm-up

    // The reference costs about what an instance's call costs, measured alone here.
    std::array<Player, instanceCount> bares;
    for (auto& b : bares)
    {
        b.block.setSize (2, blockSize);
        b.block.clear();
    }
    Crew bareCrew (bares);
    crew.run (1, calls);
    bareCrew.run (1, calls);
    const int rounds = juce::jlimit (1, 1000, (int) std::lround (players[0].nsPerCall / juce::jmax (1.0, bares[0].nsPerCall)));
    for (auto& b : bares)
        b.bareRounds = rounds;
    bareCrew.run (instanceCount, calls); // warm-up

    const auto eachOfFour = [] (const std::array<Player, instanceCount>& ps) {
        double sum = 0.0;
        for (auto& p : ps)
            sum += p.nsPerCall / instanceCount;
        return sum;
    };

    std::vector<double> ratios, bareRatios, overBare;
    double one = 0.0, four = 0.0;
    for (auto _ : state)
    {
        crew.run (1, calls);
        const double alone = players[0].nsPerCall;
        crew.run (instanceCount, calls);
        const double together = eachOfFour (players);
        bareCrew.run (1, calls);
        const double bareAlone = bares[0].nsPerCall;
        bareCrew.run (instanceCount, calls);
        const double bareTogether = eachOfFour (bares);

        one += alone;
        four += together;
        ratios.push_back (together / alone);
        bareRatios.push_back (bareTogether / bareAlone);
        overBare.push_back (ratios.back() / bareRatios.back());
    }
    const auto turns = (double) juce::jmax ((size_t) 1, ratios.size());
    state.counters["one_ns"] = one / turns;
    state.counters["four_ns"] = four / turns;
    state.counters["x_one"] = medianOf (ratios);
    state.counters["bare_x_one"] = medianOf (bareRatios);
    state.counters["x_bare"] = medianOf (overBare);
}

BENCHMARK (FourInstancesOnFourCores)->Arg (1)->Arg (32)->Arg (512)->Iterations (25)->Unit (benchmark::kMillisecond);
} // namespace
