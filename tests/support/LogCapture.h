/*
 * Installs itself as JUCE's current logger and puts the previous one back on destruction, so
 * nested captures must end in the reverse order of their creation.
 */
#pragma once

#include <juce_core/juce_core.h>

// Collects every line written through juce::Logger while it lives.
class LogCapture final : public juce::Logger
{
public:
    LogCapture() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(previous); }

    juce::StringArray lines;

private:
    void logMessage(const juce::String& message) override { lines.add(message); }

    juce::Logger* previous;

    JUCE_DECLARE_NON_COPYABLE(LogCapture)
};
