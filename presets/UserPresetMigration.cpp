/*
 * Turns a preset's stored 0 to 1 positions into milliseconds on the range they were saved with,
 * then back into positions on the parameter's current range. The preset's version, compared as a
 * single integer, decides which of the two times is converted. migrateUserPresets runs this over
 * the JSON files in the User folder, stamps each changed one with the current version and writes
 * it back. A marker file beside that folder, written last and only if no rewrite failed, lets
 * later calls for the same version return at once.
 */
#include "UserPresetMigration.h"
#include "FenwardePresetManager.h"
#include "PluginProcessor.h"
#include "PresetFiles.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// Reads a number as std::atoi does (blanks, a sign, digits up to the first
// other character) but saturates instead of overflowing.
std::int64_t readVersionPart(const juce::String& part)
{
    constexpr std::int64_t limit = std::numeric_limits<int>::max();

    auto p = part.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    std::int64_t value = 0;
    // Capping after each digit keeps value * 10 far inside 64 bits however many digits follow.
    // "12b" gives 12, and a part without digits gives 0.
    for (; *p >= '0' && *p <= '9'; ++p)
        value = juce::jmin(limit, value * 10 + (*p - '0'));

    return negative ? -value : value;
}

juce::NormalisableRange<float> rangeWithCentre(float start, float end, float interval, float centre)
{
    juce::NormalisableRange<float> range(start, end, interval);
    // Puts centre at position 0.5: with 50, 2000 and 316, a stored 0.5 reads as 316 ms, not the
    // linear 1025.
    range.setSkewForCentre(centre);
    return range;
}
} // namespace

bool migrateParameterValue(juce::DynamicObject* parameters, const juce::String& id,
                           const juce::NormalisableRange<float>& oldRange, juce::RangedAudioParameter* parameter)
{
    if (parameters == nullptr || parameter == nullptr)
        return false;

    const juce::Identifier key(id);
    if (! parameters->hasProperty(key))
        return false;

    // A stored NaN would otherwise pass through both conversions untouched.
    auto position = (float) static_cast<double>(parameters->getProperty(key));
    if (std::isnan(position))
        return false;

    position = juce::jlimit(0.0f, 1.0f, position);
    const auto milliseconds = oldRange.convertFrom0to1(position);
    // Overwrites the old position, and nothing here can tell a converted one from an old one:
    // callers must check the version first.
    parameters->setProperty(key, (double) parameter->getNormalisableRange().convertTo0to1(milliseconds));
    return true;
}

int parseVersionNumber(const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens(text.trim(), ".", "");
    const auto part = [&parts](int index) { return index < parts.size() ? readVersionPart(parts[index]) : 0; };

    // Parts capped at the int maximum keep this below 2.2e13, so it cannot overflow before the
    // clamp. "1.5" gives 10500.
    const auto number = (part(0) * 100 + part(1)) * 100 + part(2);
    return (int) juce::jlimit<std::int64_t>(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), number);
}

bool migratePresetTimes(juce::DynamicObject& root, const juce::AudioProcessorValueTreeState& parameterState)
{
    // The ranges "delayTime" (before 1.0.1) and "grainSize" (before 1.5.0) used to have.
    const auto oldDelayRange = rangeWithCentre(50.0f, 2000.0f, 0.01f, 316.0f);
    const auto oldGrainRange = rangeWithCentre(50.0f, 500.0f, 0.01f, 158.0f);

    // The first versions wrote no "version" at all.
    const auto fileVersion = root.hasProperty("version") ? root.getProperty("version").toString()
                                                         : juce::String("1.0.0");
    const int versionNumber = parseVersionNumber(fileVersion);
    auto* parameters = root.getProperty("parameters").getDynamicObject();

    bool changed = false;
    // A preset at 1.0.0 (10000) is below both limits and has both times converted; one at 1.2.0
    // (10200) only its grain size.
    if (versionNumber < parseVersionNumber("1.0.1"))
        changed = migrateParameterValue(parameters, "delayTime", oldDelayRange, parameterState.getParameter("delayTime"));
    // The call stands left of the || so that it still runs when the delay time has changed.
    if (versionNumber < parseVersionNumber("1.5.0"))
        changed = migrateParameterValue(parameters, "grainSize", oldGrainRange, parameterState.getParameter("grainSize"))
                  || changed;
    return changed;
}

void TavrelProcessor::migrateUserPresets()
{
    const auto presetsFolder = presetManager.getPresetsFolder();
    const auto userFolder = presetsFolder.getChildFile("User");
    const auto marker = presetsFolder.getChildFile(FenwardePresetManager::migrationMarkerName);
    const juce::String currentVersion = FenwardePresetManager::version;

    if (PresetFiles::isMarkerCurrent(marker, currentVersion))
        return;

    presetsFolder.createDirectory();

    bool everyRewriteSucceeded = true;

    if (userFolder.isDirectory())
    {
        for (const auto& file : userFolder.findChildFiles(juce::File::findFiles, false, "*.json"))
        {
            const auto state = PresetFiles::read(file);
            auto* root = state.getDynamicObject();
            if (root != nullptr && migratePresetTimes(*root, apvts))
            {
                // Without the new version, the next pass would convert the converted positions
                // again. root belongs to state, so the write below includes it.
                root->setProperty("version", currentVersion);
                // The write comes first in the &&, so one failure does not skip the files after
                // it.
                everyRewriteSucceeded = PresetFiles::write(file, state) && everyRewriteSucceeded;
            }
        }
    }

    // A preset that could not be rewritten keeps its old text; with the marker
    // still stale, the next instance tries it again.
    if (everyRewriteSucceeded)
        PresetFiles::writeText(marker, currentVersion);
}
