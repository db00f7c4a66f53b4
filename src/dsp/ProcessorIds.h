#pragma once

// Named numbers of the product's processors and of the auto filter's designs. The numbers are stored in
// scenes, presets and host sessions and registered with hosts: they never change.

namespace vexley
{
/** Each processor's id, as its plug-in description carries it. */
enum class ProcessorId : int
{
    autoFilter = 2,
    lfo = 9,
    spectrum = 12,
    product = 20
};

constexpr int idOf (ProcessorId id) noexcept { return static_cast<int> (id); }

/** The auto filter's designs, by the number a scene stores as "filterType". 0 keeps the current design. */
enum class FilterDesign : int
{
    keepCurrent = 0,
    lowPass = 1,
    highPass = 2,
    bandPass1 = 3,
    bandPass2 = 4,
    bandStop = 5,
    lowShelf = 6,
    highShelf = 7,
    bandShelf = 8,
    allPass = 9
};

constexpr int numberOf (FilterDesign design) noexcept { return static_cast<int> (design); }
constexpr bool isFilterDesign (int number) noexcept
{
    return number >= numberOf (FilterDesign::lowPass) && number <= numberOf (FilterDesign::allPass);
}
} // namespace vexley
