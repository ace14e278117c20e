// Renders a short demo through the bundle: a few plucked notes, then the tail.
#include "PluginHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// The last pluck starts at 2.35 s and ends at 3.85 s, which leaves over four seconds for the tail.
constexpr double seconds = 8.0;

// A plucked string (Karplus-Strong): a burst of noise in a damped delay loop.
void addPluck(juce::AudioBuffer<float>& input, int start, double frequency, float level, juce::Random& random)
{
    // The loop's length sets the pitch: 220 Hz gives 218 samples. At least two are needed for a
    // sample to have a distinct neighbour.
    const int period = juce::jmax(2, static_cast<int>(std::lround(sampleRate / frequency)));
    std::vector<float> loop(static_cast<size_t>(period));
    for (auto& sample : loop)
        sample = (random.nextFloat() * 2.0f - 1.0f) * level;

    // A pluck ends after 1.5 s or at the buffer's end; a start past the end gives a negative
    // length and adds nothing.
    const int length = juce::jmin(input.getNumSamples() - start, static_cast<int>(sampleRate * 1.5));
    for (int i = 0; i < length; ++i)
    {
        const auto index = static_cast<size_t>(i % period);
        const auto next = static_cast<size_t>((i + 1) % period);
        const float sample = loop[index];
        // Averaging neighbours dulls the noise on each pass, and twice 0.498 is 0.996, so even the
        // lowest partials die away.
        loop[index] = 0.498f * (loop[index] + loop[next]);
        // Notes start 0.45 s apart and last 1.5 s, so up to four overlap and must be added, not
        // written over.
        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            input.addSample(channel, start + i, sample * (channel == 0 ? 1.0f : 0.9f));
    }
}
} // namespace

int renderDemo(const juce::File& bundle, const juce::File& output)
{
    juce::String error;
    auto plugin = PluginHost::load(bundle, sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        std::fprintf(stderr, "tavrel-host: %s\n", error.toRawUTF8());
        return 1;
    }

    const int length = static_cast<int>(sampleRate * seconds);
    juce::AudioBuffer<float> audio(2, length);
    audio.clear();
    juce::Random random(7);
    const double notes[] = { 220.0, 277.18, 329.63, 440.0, 329.63, 246.94 };
    for (int n = 0; n < 6; ++n)
        addPluck(audio, static_cast<int>(sampleRate * (0.1 + 0.45 * n)), notes[n], 0.5f, random);

    // A plug-in without this parameter is still rendered, at its own settings.
    if (auto* mix = PluginHost::findParameter(*plugin, "Mix"))
        mix->setValueNotifyingHost(0.5f);

    plugin->prepareToPlay(sampleRate, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        const int size = juce::jmin(blockSize, length - start);
        // The block refers to the audio's own memory, so the output replaces the input in place.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, start, size);
        plugin->processBlock(block, midi);
    }
    plugin->releaseResources();

    // JUCE's file stream appends to an existing file, so the old one must go first.
    output.deleteFile();
    output.getParentDirectory().createDirectory();
    auto stream = output.createOutputStream();
    if (stream == nullptr)
    {
        std::fprintf(stderr, "tavrel-host: cannot write %s\n", output.getFullPathName().toRawUTF8());
        return 1;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
    // On failure the stream still belongs to its unique_ptr, so it may be released only after this
    // check.
    if (writer == nullptr)
        return 1;
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer(audio, 0, length);
    // Destroying the writer finishes the file before success is reported.
    writer.reset();

    std::printf("rendered %.1f s through %s to %s\n", seconds, bundle.getFullPathName().toRawUTF8(),
                output.getFullPathName().toRawUTF8());
    return 0;
}
