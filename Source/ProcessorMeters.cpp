// What the editor reads of the engine: the meters and the window curve.
#include "PluginProcessor.h"

#include <algorithm>

bool TavrelProcessor::readGrainMeter(GrainMeterSnapshot& snapshot) const noexcept
{
    return engine.getMeters().readGrains(snapshot);
}

// An odd sequence stands for a write in progress. With the counter at 6, true moves it to 7, a
// second true leaves it there, and false moves it on to 8.
void TavrelProcessor::setGrainMeterWriteInProgressForTesting(bool inProgress) noexcept
{
    auto& sequence = engine.getMeters().grainMeterSeq;
    const bool odd = (sequence.load() & 1u) != 0;
    if (odd != inProgress)
        sequence.fetch_add(1);
}

juce::var TavrelProcessor::getGrainMeterObject()
{
    auto& meters = engine.getMeters();
    const auto status = meters.readStatus();
    // The source indexes a name table below, so an out-of-range value is pulled to the nearest
    // end: 7 reads as 3.
    const int delaySource = std::clamp(status.delaySource, 0, 3);
    const int grainSource = std::clamp(status.grainSource, 0, 4);

    auto* object = new juce::DynamicObject();
    // The var holds a counted reference to the object, which keeps the raw pointer valid until the
    // return.
    juce::var result(object);
    object->setProperty("active", status.activeGrains);
    object->setProperty("overlap", static_cast<double>(status.overlap));
    object->setProperty("delayMs", static_cast<double>(status.delayMs));
    object->setProperty("delaySource", kDelaySourceNames[delaySource]);
    object->setProperty("freezeEngaged", status.freezeEngaged);
    object->setProperty("grainMs", static_cast<double>(status.grainMs));
    object->setProperty("grainSource", kGrainSourceNames[grainSource]);
    // Reading a peak also zeroes it, so a second poller would take peaks away from the first.
    object->setProperty("peakIn", static_cast<double>(meters.peakIn.exchange(0.0f)));
    object->setProperty("peakOut", static_cast<double>(meters.peakOut.exchange(0.0f)));

    GrainMeterSnapshot snapshot;
    // A failed read leaves out both "grains" and "grainSeq"; a successful read of no grains still
    // sets them, with an empty array.
    if (readGrainMeter(snapshot))
    {
        juce::Array<juce::var> grains;
        for (int i = 0; i < snapshot.count; ++i)
        {
            const auto& entry = snapshot.entries[static_cast<size_t>(i)];
            grains.add(juce::Array<juce::var> { static_cast<double>(entry.ageMs), static_cast<double>(entry.lengthMs),
                                                static_cast<double>(entry.phase), static_cast<double>(entry.pan),
                                                static_cast<double>(entry.level), entry.forward ? 1 : 0,
                                                static_cast<double>(entry.peak) });
        }
        object->setProperty("grains", grains);
        // Keeping the low 30 bits makes the int non-negative. It wraps from 0x3FFFFFFF to 0, so
        // compare it for change, not for size.
        object->setProperty("grainSeq", static_cast<int>(snapshot.sequence & 0x3FFFFFFFu));
    }
    return result;
}

std::array<float, 128> TavrelProcessor::getWindowCurve() const
{
    // Fallbacks are in plain units, since they skip the conversion from the 0 to 1 range.
    const auto plain = [this](const char* id, float fallback) {
        if (auto* parameter = apvts.getParameter(id))
            return parameter->convertFrom0to1(std::clamp(parameter->getValue(), 0.0f, 1.0f));
        return fallback;
    };
    // Rounding keeps a converted 1.9999 at shape 2, where a cast would give 1.
    const int shape = juce::roundToInt(plain("grainShape", 0.0f));
    return computeWindowCurve(engine.getWindowTables(), shape, plain("grainTilt", 0.5f), plain("tukeyTaper", 0.5f));
}
