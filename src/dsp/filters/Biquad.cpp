#include "dsp/filters/Biquad.h"

namespace vexley::Dsp
{
namespace
{
constexpr double twoPi = 6.283185307179586;
}

void BiquadBase::assignCoefficients (double a0, double a1, double a2, double b0, double b1, double b2) noexcept
{
    m_a0 = a0;
    m_a1 = a1 / a0;
    m_a2 = a2 / a0;
    m_b0 = b0 / a0;
    m_b1 = b1 / a0;
    m_b2 = b2 / a0;
}

std::complex<double> BiquadBase::response (double normalisedFrequency) const noexcept
{
    const double w = twoPi * normalisedFrequency;
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = std::polar (1.0, -2.0 * w);

    const auto numerator = m_b0 + m_b1 * z1 + m_b2 * z2;
    const auto denominator = 1.0 + m_a1 * z1 + m_a2 * z2;
    return numerator / denominator;
}

BiquadRoots BiquadBase::getPoleZeros() const noexcept
{
    const double a0 = m_a0, a1 = getA1(), a2 = getA2();
    const double b0 = getB0(), b1 = getB1(), b2 = getB2();
    BiquadRoots roots;

    if (a2 == 0.0 && b2 == 0.0)
    {
        // First order: (b0 + b1 z^-1) / (a0 + a1 z^-1) has its pole at -a1/a0 and its zero at -b1/b0.
        roots.pole1 = -a1 / a0;
        roots.zero1 = -b1 / b0;
        return roots;
    }

    // Complex square roots, so that conjugate pairs come out.
    const auto rootA = std::sqrt (std::complex<double> (a1 * a1 - 4.0 * a0 * a2, 0.0));
    roots.pole1 = -(a1 + rootA) / (2.0 * a0);
    roots.pole2 = (rootA - a1) / (2.0 * a0);

    const auto rootB = std::sqrt (std::complex<double> (b1 * b1 - 4.0 * b0 * b2, 0.0));
    roots.zero1 = -(b1 + rootB) / (2.0 * b0);
    roots.zero2 = (rootB - b1) / (2.0 * b0);
    return roots;
}
} // namespace vexley::Dsp
