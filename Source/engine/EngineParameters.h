#pragma once

// What the engine reads of the plug-in's parameters in one block: each value
// in the parameter's plain units, as the parameter state stores it (a choice
// is its index held in a float, a switch 0 or 1). The engine clamps and maps
// them itself, so a host can hand it anything.
struct GrainEngineParameters
{
    float delayTime = 0.0f; // ms
    float syncMode = 0.0f;
    float noteDivision = 0.0f;
    float grainSize = 0.0f; // ms
    float grainLink = 0.0f;
    float grainDivision = 0.0f;
    float density = 0.0f; // %
    float feedback = 0.0f; // %
    float lowCut = 0.0f;  // Hz
    float highCut = 0.0f; // Hz
    float width = 0.0f;   // %
    float mix = 0.0f;     // %
    float jitter = 0.0f;  // %
    float delayScatter = 0.0f; // ms
    float sizeRandom = 0.0f;   // %
    float gainRandom = 0.0f;   // %
    float grainTilt = 0.0f;    // 0 to 1
    float grainShape = 0.0f;
    float grainCount = 0.0f;
    float tukeyTaper = 0.0f;
    float freeze = 0.0f;
    float direction = 0.0f;   // %
    float regenMakeup = 0.0f; // dB
    float freezeLength = 0.0f;
    float sourceMode = 0.0f;
    float duck = 0.0f;       // %
    float driftRate = 0.0f;  // Hz
    float driftDepth = 0.0f; // %
    float diffusion = 0.0f;  // %
    float drive = 0.0f;      // %
};

// The host's transport as far as the engine follows it.
struct HostTempo
{
    bool known = false; // the host gave a finite tempo
    double bpm = 0.0;
    int numerator = 0; // time signature; 0 when the host gives none
    int denominator = 0;
};
