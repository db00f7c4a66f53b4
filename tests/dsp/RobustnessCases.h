#pragma once

// The sample rates and block sizes every processor of the product must survive, shared by the processor
// tests: each rate with blocks of 1, 7, 64, 512 and 4096 samples, and a block larger than prepared.

#include <ostream>
#include <vector>

namespace vexley::test
{
struct RobustnessCase
{
    double sampleRate;
    int preparedBlock;
    int blockSize;
};

inline void PrintTo (const RobustnessCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, prepared " << c.preparedBlock << ", blocks of " << c.blockSize;
}

inline std::vector<RobustnessCase> robustnessCases()
{
    std::vector<RobustnessCase> cases;
    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (int block : { 1, 7, 64, 512, 4096 })
            cases.push_back ({ rate, block, block });
        cases.push_back ({ rate, 256, 4096 + 7 }); // larger than prepared
    }
    return cases;
}
} // namespace vexley::test
