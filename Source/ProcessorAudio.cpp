// The processor's audio side: glue between the host and the grain engine.
#include "PluginProcessor.h"

// The parameters go in with the rate and block size, so the engine has the current settings before
// the first block arrives.
void TavrelProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare(sampleRate, maximumExpectedSamplesPerBlock, readEngineParameters());
}

// Called between audio calls: allocates nothing and takes no lock.
void TavrelProcessor::reset()
{
    engine.reset(readEngineParameters());
}

// Audio thread: allocates nothing and takes no lock.
void TavrelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Denormal floats are flushed to zero until this call returns; a fading feedback tail would
    // otherwise reach them and slow the arithmetic sharply.
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0 || numChannels == 0)
        return;

    // The buffer may hold more or fewer channels than the bus layout, so both counts are capped by
    // what is there: mono in and stereo out on a two-channel buffer give 1 and 2.
    const int numInputs = juce::jmin(numChannels, getTotalNumInputChannels());
    const int numOutputs = juce::jmin(numChannels, getTotalNumOutputChannels());

    if (!engine.isPrepared())
    {
        // Not prepared: a mono input feeds every output channel, nothing is recorded.
        for (int channel = numInputs; channel < numOutputs; ++channel)
            buffer.copyFrom(channel, 0, buffer, 0, 0, numSamples);
        return;
    }

    const int preparedSize = engine.getPreparedBlockSize();
    // A host may send more than it announced: with 512 prepared, 1200 samples run as 512, 512 and
    // 176. No piece exceeds preparedSize, so the recursion goes one level deep.
    if (numSamples > preparedSize)
    {
        // Each sub-block refers to the caller's memory and is a complete block of its own.
        for (int start = 0; start < numSamples; start += preparedSize)
        {
            juce::AudioBuffer<float> subBlock(buffer.getArrayOfWritePointers(), numChannels, start,
                                              juce::jmin(preparedSize, numSamples - start));
            processBlock(subBlock, midiMessages);
        }
        return;
    }

    // One snapshot answers the tempo question and drives the engine, so a parameter moved
    // meanwhile cannot make the two disagree.
    const auto parameters = readEngineParameters();
    const auto tempo = engine.followsHostTempo(parameters) ? readHostTempo() : HostTempo {};
    engine.process(buffer, numInputs, numOutputs, parameters, tempo);
}

// The pointers are dereferenced unchecked, so they must be set before the first call. Relaxed
// loads order nothing between parameters: two changed together may arrive one block apart.
GrainEngineParameters TavrelProcessor::readEngineParameters() const noexcept
{
    const auto value = [](const std::atomic<float>* parameter) {
        return parameter->load(std::memory_order_relaxed);
    };
    GrainEngineParameters p;
    p.delayTime = value(delayTimeParam);
    p.syncMode = value(syncModeParam);
    p.noteDivision = value(noteDivisionParam);
    p.grainSize = value(grainSizeParam);
    p.grainLink = value(grainLinkParam);
    p.grainDivision = value(grainDivisionParam);
    p.density = value(densityParam);
    p.feedback = value(feedbackParam);
    p.lowCut = value(lowCutParam);
    p.highCut = value(highCutParam);
    p.width = value(widthParam);
    p.mix = value(mixParam);
    p.jitter = value(jitterParam);
    p.delayScatter = value(delayScatterParam);
    p.sizeRandom = value(sizeRandomParam);
    p.gainRandom = value(gainRandomParam);
    p.grainTilt = value(grainTiltParam);
    p.grainShape = value(grainShapeParam);
    p.grainCount = value(grainCountParam);
    p.tukeyTaper = value(tukeyTaperParam);
    p.freeze = value(freezeParam);
    p.direction = value(directionParam);
    p.regenMakeup = value(regenMakeupParam);
    p.freezeLength = value(freezeLengthParam);
    p.sourceMode = value(sourceModeParam);
    p.duck = value(duckParam);
    p.driftRate = value(driftRateParam);
    p.driftDepth = value(driftDepthParam);
    p.diffusion = value(diffusionParam);
    p.drive = value(driveParam);
    return p;
}

HostTempo TavrelProcessor::readHostTempo() const
{
    HostTempo tempo;
    auto* transport = getPlayHead();
    if (transport == nullptr)
        return tempo;
    const auto position = transport->getPosition();
    if (!position.hasValue())
        return tempo;
    const auto bpm = position->getBpm();
    // Rejects NaN and infinity only; a zero or negative tempo still counts as known.
    if (!bpm.hasValue() || !std::isfinite(*bpm))
        return tempo;
    tempo.known = true;
    tempo.bpm = *bpm;
    // Without a signature the tempo stays known and HostTempo keeps its default numerator and
    // denominator.
    if (const auto signature = position->getTimeSignature())
    {
        tempo.numerator = signature->numerator;
        tempo.denominator = signature->denominator;
    }
    return tempo;
}
